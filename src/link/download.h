#pragma once

// A download: what the chosen racks must hold, built from the database as queue entries for
// a send run and reader operations for the racks' readers. The window and vaskctl share it.

#include "core/audit.h"
#include "core/rack.h"
#include "link/commands.h"
#include "link/reader.h"
#include "link/sendrun.h"

#include <QList>
#include <QSqlDatabase>
#include <QStringList>

namespace vask::download {

// In the order the racks receive them.
enum class Action
{
    SlotConfiguration,
    TimeSet,
    TimeZone,
    Holiday,
    DateTime,
    User
};
QList<Action> allActions();
QString actionCaption(Action a); // "Slot Configuration", ... as the window lists them

enum class Fingerprint
{
    None,
    Install,
    Bypass,
    Delete,
    ClearAll
};

struct Request
{
    QList<RackRow> racks; // in list order
    QList<Action> actions;
    QStringList cards;    // card numbers, in list order
    Fingerprint fingerprint = Fingerprint::None;
    QString pin;          // the PIN of card records
};

struct Command
{
    QString entry;
    QString caption;
    SendTarget target;
};

// One operation on one rack's reader.
struct ReaderOp
{
    QString caption;
    ReaderEndpoint reader;
    Fingerprint op = Fingerprint::None;
    qint64 userId = 0;
    QString template1; // hex, for an install
    QString template2;
    QString failureLine;
};

struct Plan
{
    QList<Command> commands;
    QList<ReaderOp> readerOps; // run before the commands are sent
    QStringList failures;      // lines for what could not even be queued
};

// The longest trimmed tag a slot configuration entry carries whole: its data is "9", the
// slot (2), the tag and the release time (2), within the entry's data limit.
constexpr int kMaxSlotTag = queue::kMaxData - 5;
// Why a stored slot row cannot be sent as it is ("release time 150 is not 0 to 99", ...);
// empty when it can.
QString slotConfigurationProblem(const QString &tag, int releaseTime);

// The slot configuration of one rack, as the slot window and the download send it: an
// entry per slot with a tag, and a line for each slot that cannot go (`unreachable`: why
// the rack cannot be reached, empty when it can; or a stored value the command cannot
// carry). False with the database's error.
struct SlotSend
{
    QList<Command> commands;
    QStringList failures;
};
bool planSlotConfiguration(const QSqlDatabase &db, const QString &rackName, bool longGun, const Endpoint &ctrl,
                           const QString &unreachable, SlotSend *out, QString *error);

// Builds the plan; false with the database's error.
bool build(const QSqlDatabase &db, const Request &request, Plan *plan, QString *error);
// The clock command's date and time taken as it is sent, not as it was queued: readers
// and earlier racks can take minutes.
Exchanger withFreshClock(Exchanger inner);

// Runs the reader operations and returns the failure lines, in the operations' order. In
// parallel the readers are served at once, each reader's operations in their order.
QStringList run(const QList<ReaderOp> &ops, bool parallel, const ReaderTiming &timing = {});

// Runs one reader operation (on the calling thread; a worker's, in a window).
ReaderResult run(const ReaderOp &op, const ReaderTiming &timing = {});

// The audit row of a download with its failure lines; who asked is the caller's to fill in.
audit::Entry auditEntry(const Request &request, const QStringList &failureLines);

} // namespace vask::download
