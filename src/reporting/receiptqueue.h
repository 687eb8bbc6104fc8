#pragma once

// Receipts of weapons taken and returned: queued by the transaction hand-off and printed
// on the UI thread, in order and one at a time, once the main-window mutex is free, so
// no poll thread ever waits for a printer.

#include "core/datadir.h"
#include "reporting/dmreport.h"

#include <QObject>
#include <QQueue>

#include <functional>

namespace vask::reports {

class ReceiptQueue : public QObject
{
    Q_OBJECT
public:
    explicit ReceiptQueue(DataDir dataDir, QObject *parent = nullptr);

    // True while printing must wait (the main-window mutex is held).
    void setBusyCheck(std::function<bool()> busy) { m_busy = std::move(busy); }
    void enqueue(const ReportParams &params);
    int pending() const { return static_cast<int>(m_queue.size()); }

    // "ReceiptPrinter" of System.ini; empty: the system's default printer.
    QString printerSetting() const { return printerSetting(m_dir); }
    static QString printerSetting(const DataDir &dir);

signals:
    // The printer's name, or the PDF file when there is no printer.
    void printed(const QString &where);
    // Also after printed(): the receipt went to this PDF file because there is no printer.
    void savedAsPdf(const QString &path);
    void failed(const QString &error);

private:
    void printNext();
    void schedule(int delayMs);

    DataDir m_dir;
    TdmReport m_report;
    QQueue<ReportParams> m_queue;
    std::function<bool()> m_busy;
    bool m_scheduled = false;
    int m_sequence = 0;
};

} // namespace vask::reports
