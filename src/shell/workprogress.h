#pragma once

// Slow work (a backup, a long PDF) on a worker thread while a small window shows what it
// is doing. The window's thread keeps serving its events meanwhile, so the alarm panel,
// the grid and the receipts go on.

#include <QString>

#include <functional>

class QWidget;

namespace vask::reports {

using ProgressReport = std::function<void(const QString &stage)>;

// Returns when `work` has ended; `work` runs on another thread and may call the report
// from there as often as it likes.
void runWithProgress(QWidget *parent, const QString &title, const std::function<void(const ProgressReport &)> &work);

} // namespace vask::reports
