#pragma once

#include "core/rack.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <optional>

namespace vask {

struct StaffEntry
{
    QString staffId;
    QString staffName;
};

// The staff list the journal consults: card number -> staff, first row in StaffId order.
using StaffList = QHash<QString, StaffEntry>;

// Reads of the standing data. Each returns false with a message on a database error.
namespace standing {
bool loadStaffList(const QSqlDatabase &db, StaffList *out, QString *error);
bool loadRackRegister(const QSqlDatabase &db, RackRegister *out, QString *error);
// Every TCtrl row with its endpoints, in CtrlName order, the 17th and later included.
bool loadAllRacks(const QSqlDatabase &db, QList<RackRow> *out, QString *error);
} // namespace standing

// One row of TTrans. A null staff id or name stays null in the table.
struct JournalRow
{
    qint64 transDtNo = 0;
    QString transDt;
    QVariant staffId;
    QVariant staffName;
    QString cardNo;
    QString ctrlId;
    QString assetId;
    QString transCode;
    QString transDecs;
    QString batchKey; // empty for rows outside a rack batch
};

enum class BatchClaim
{
    Claimed,       // the key is recorded: store the batch's rows in the same transaction
    AlreadyStored, // recorded before, by this console or another one on the same journal
    Failed,
};

// Appends journal rows through prepared statements. Each row gets the next TransSeq.
class JournalAppender
{
public:
    // The channel on which PostgreSQL tells followers the highest TransSeq committed.
    static constexpr const char *kNotifyChannel = "vask_journal";

    explicit JournalAppender(QSqlDatabase db);
    // Inside a transaction, before its first append: TransSeq then follows commit order
    // across connections (PostgreSQL: an advisory lock held to the end of the transaction;
    // SQLite has one writer at a time anyway).
    bool lockSequence(QString *error = nullptr);
    bool append(const JournalRow &row, QString *error = nullptr);
    // Inside the transaction, after its appends: followers hear of the rows at its commit.
    // `lastSeq`, when asked, gets the highest TransSeq, which is the transaction's last row.
    bool notifyFollowers(QString *error = nullptr, qint64 *lastSeq = nullptr);
    // Records a batch key in TTransBatch; inside the transaction that stores the batch,
    // so the key and the rows are there together or not at all.
    BatchClaim claimBatch(const QString &batchKey, QString *error = nullptr);
    // Whether the batch is stored; nullopt on a database error. Reads only, so it waits for
    // no writer (an appender's prepared inserts would wait for a table lock).
    static std::optional<bool> isBatchStored(QSqlDatabase db, const QString &batchKey, QString *error = nullptr);
    QSqlDatabase database() const { return m_db; }

private:
    QSqlDatabase m_db;
    QSqlQuery m_insert;
    QSqlQuery m_claim;
    bool m_insertPrepared = false;
    bool m_claimPrepared = false;
};

} // namespace vask

namespace vask::sql {
using Values = QList<QPair<QString, QVariant>>;
// INSERT of one row with bound values; column names come from the caller's code.
bool insertRow(const QSqlDatabase &db, const QString &table, const Values &values, QString *error = nullptr);
// UPDATE of the rows whose columns equal every value of `where` (an empty `where` is refused,
// so no call changes a whole table by mistake). `affected` gets the number of rows changed.
bool updateRows(const QSqlDatabase &db, const QString &table, const Values &values, const Values &where,
                QString *error = nullptr, int *affected = nullptr);
// DELETE of the rows whose columns equal every value of `where`; an empty `where` is refused.
bool deleteRows(const QSqlDatabase &db, const QString &table, const Values &where, QString *error = nullptr,
                int *affected = nullptr);
// A LIKE pattern that finds `text` anywhere, taking its %, _ and backslash literally;
// the statement reads "LIKE ? ESCAPE" with a backslash as the escape character.
QString likeContains(const QString &text);
} // namespace vask::sql
