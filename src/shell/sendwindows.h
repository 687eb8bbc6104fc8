#pragma once

#include "shell/frmreaderjob.h"
#include "core/dbconnection.h"
#include "link/sendrun.h"

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vask {

class FailureList;
class StaffSync;
class TdmCommon;
class TfrmFail;
class TfrmSend;

// Where every window gets its send window, its failure window and its reader jobs: the
// failure list, the served racks and the exchanger come from here, never from the window.
class SendWindows
{
public:
    using TargetSource = std::function<QList<RackTarget>()>;
    SendWindows(TdmCommon &common, TargetSource targets);

    // A ready send window; creating it empties the failure list.
    std::unique_ptr<TfrmSend> create(QWidget *parent) const;
    // The target of a served rack, by its index: controller address and port.
    std::optional<SendTarget> targetOf(int rack) const;

    FailureList &failureList() const;
    // The failure list's lines: modally, or without waiting (a window that goes on).
    void showFailures(QWidget *parent) const;
    TfrmFail *showFailuresWithoutWaiting(QWidget *parent) const;

    // Reader operations in a worker while a progress window shows; failure lines go to the list.
    ReaderJobOutcome runReaderJob(QWidget *parent, QList<ReaderStep> steps) const;

    // What a staff change sends: a send window (which empties the failure list), the
    // refusals, the reader steps with progress, the card records, then the failure lines:
    // modally, or without waiting for a window that goes on.
    void runStaffChange(const StaffSync &sync, QWidget *parent, bool waitForFailures) const;

    // On a console that does not poll, a send window writes its entries to the command
    // table for the poller and shows their outcome from there. `viaPoller` is asked as
    // each window is created; `operatorId` names who asked in the rows.
    void setViaPoller(std::function<bool()> viaPoller, DbConfig config, std::function<QString()> operatorId);
    bool sendsViaPoller() const { return m_viaPoller && m_viaPoller(); }

    // Tests put a recording exchanger in place of the wire.
    void setExchanger(Exchanger exchanger) { m_exchanger = std::move(exchanger); }

private:
    TdmCommon &m_common;
    TargetSource m_targets;
    Exchanger m_exchanger;
    std::function<bool()> m_viaPoller;
    DbConfig m_dbConfig;
    std::function<QString()> m_operatorId;
};

} // namespace vask
