#include "core/schema.h"

#include "core/dbconnection.h"
#include "core/password.h"
#include "core/tables.h"

#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>

namespace vask {

namespace {
using T = ColumnType;

QList<TableDef> buildTables()
{
    return {
        {"TCtrl",
         {{"CtrlName", T::Text}, {"CtrlDesc", T::Text}, {"CtrlType", T::Integer}, {"CtrlIp", T::Text},
          {"CtrlPort", T::Integer}, {"CtrlMac", T::Text}, {"CtrlConn", T::Text}, {"RdrIp", T::Text},
          {"RdrPort", T::Integer}, {"RdrAddr", T::Integer}},
         {{QStringLiteral("CtrlName")}}},
        // SlotMaxOut: minutes a weapon may stay out of the slot; null or 0: no limit.
        {"TSlot",
         {{"SlotCtrl", T::Text}, {"SlotNo", T::Integer}, {"SlotTag", T::Text}, {"SlotRelTime", T::Integer},
          {"SlotMaxOut", T::Integer}},
         {{QStringLiteral("SlotCtrl"), QStringLiteral("SlotNo")}}},
        {"TUser",
         {{"StaffId", T::Text}, {"StaffName", T::Text}, {"CardId", T::Text}, {"FPID", T::Text}, {"AccLvl", T::Text},
          {"SlotBin", T::Text}, {"DeptId", T::Text}, {"JobId", T::Text}, {"Enabled", T::Flag},
          {"DateJoin", T::Text}, {"Pin", T::Text}, {"StaffType", T::Integer}, {"Template1", T::Text},
          {"Template2", T::Text}, {"Photo", T::Picture},
          // QualExpiry: yyyy/MM/dd, empty for none. QualLapsed: the QualExpiry whose lapse
          // has switched the card off on the racks, so it goes out once.
          {"QualExpiry", T::Text}, {"QualLapsed", T::Text}},
         {{QStringLiteral("StaffId")}, {QStringLiteral("CardId")}}},
        {"TDept", {{"DeptId", T::Text}, {"DeptDesc", T::Text}}, {{QStringLiteral("DeptId")}}},
        {"TJob", {{"JobId", T::Text}, {"JobDesc", T::Text}}, {{QStringLiteral("JobId")}}},
        {"TBranch", {{"BranchId", T::Text}, {"BranchDesc", T::Text}}, {{QStringLiteral("BranchId")}}},
        {"TTimeSet",
         {{"TsId", T::Integer}, {"TsDesc", T::Text}, {"I1From", T::Text}, {"I1To", T::Text}, {"I2From", T::Text},
          {"I2To", T::Text}, {"I3From", T::Text}, {"I3To", T::Text}},
         {{QStringLiteral("TsId")}}},
        {"TTimeZone",
         {{"TzId", T::Integer}, {"TzDesc", T::Text}, {"Mon", T::Integer}, {"Tue", T::Integer}, {"Wed", T::Integer},
          {"Thu", T::Integer}, {"Fri", T::Integer}, {"Sat", T::Integer}, {"Sun", T::Integer},
          {"Hol1", T::Integer}},
         {{QStringLiteral("TzId")}}},
        {"THoliday",
         {{"HolName", T::Text}, {"HolDesc", T::Text}, {"Hol1", T::Text}},
         {{QStringLiteral("HolName")}, {QStringLiteral("Hol1")}}},
        {"TTzAcc", {{"TzAccName", T::Text}, {"TzAccDesc", T::Text}}, {{QStringLiteral("TzAccName")}}},
        {"TTzAccDet",
         {{"TzAccName", T::Text}, {"CtrlName", T::Text}, {"Tz", T::Integer}},
         {{QStringLiteral("TzAccName"), QStringLiteral("CtrlName")}}},
        {"TSlotAcc", {{"SlotAccName", T::Text}, {"SlotAccDesc", T::Text}}, {{QStringLiteral("SlotAccName")}}},
        {"TSlotAccDet",
         {{"SlotAccName", T::Text}, {"CtrlName", T::Text}, {"SlotDet", T::Text}},
         {{QStringLiteral("SlotAccName"), QStringLiteral("CtrlName")}}},
        // TransBatch: "<rack>:<batch number>:<digest>" on the rows of a rack's batch, so a
        // batch the rack sends again after a restart is recognised and not stored twice.
        // TransDTNo: seconds since 1970 outlive 2038 only in 64 bits.
        // TransSeq: the row's place in commit order, for ordering, paging and followers.
        {"TTrans",
         {{"TransDTNo", T::BigInteger}, {"TransDT", T::Text}, {"StaffId", T::Text}, {"StaffName", T::Text},
          {"CardNo", T::Text}, {"CtrlId", T::Text}, {"AssetId", T::Text}, {"TransCode", T::Text},
          {"TransDecs", T::Text}, {"TransType", T::Integer}, {"TransBatch", T::Text}, {"TransSeq", T::BigInteger}},
         {{QStringLiteral("TransDT")},
          {QStringLiteral("TransDTNo")},
          {QStringLiteral("TransBatch")},
          {QStringLiteral("TransSeq")}}},
        // One row per stored batch, written in the same transaction as its TTrans rows: the
        // key's uniqueness lets only one of several consoles on one journal store a batch.
        {"TTransBatch", {{"TransBatch", T::Text}}, {}, "TransBatch"},
        // An armoury several consoles share. The program holding the poller lock beats here
        // every 2 s (BeatNo: seconds since 1970 by the database's clock, so consoles on
        // machines whose clocks differ agree on its age) and leaves each rack's poll state.
        {"TPoller",
         {{"PollerId", T::Integer}, {"Host", T::Text}, {"Pid", T::BigInteger}, {"Started", T::Text},
          {"BeatNo", T::BigInteger}},
         {},
         "PollerId"},
        {"TRackState",
         {{"CtrlName", T::Text}, {"Polling", T::Flag}, {"Down", T::Flag}, {"Failures", T::Integer},
          {"BeatNo", T::BigInteger}},
         {},
         "CtrlName"},
        // Entries a console asked the poller to send, one row each, in CmdId order.
        // State: queued, sending, sent, failed.
        {"TCommand",
         {{"CmdId", T::BigInteger}, {"RunId", T::Text}, {"CtrlName", T::Text}, {"Entry", T::Text},
          {"Caption", T::Text}, {"Operator", T::Text}, {"Console", T::Text}, {"State", T::Text},
          {"FailLine", T::Text}, {"QueuedDT", T::Text}, {"DoneDT", T::Text}},
         {{QStringLiteral("State"), QStringLiteral("CmdId")}, {QStringLiteral("RunId")}},
         "CmdId"},
        // An acknowledgement answered on one console: every console silences the alarms of
        // journal rows up to UpToSeq.
        {"TAlarmAck",
         {{"AckId", T::BigInteger}, {"UpToSeq", T::BigInteger}, {"Operator", T::Text}, {"Console", T::Text},
          {"AckDT", T::Text}},
         {},
         "AckId"},
        // When each rack last took its access levels (they run out 1825 days after), so the
        // poller renews them in time: yyyy/MM/dd hh:mm:ss.
        {"TAccSent", {{"CtrlName", T::Text}, {"SentDT", T::Text}}, {}, "CtrlName"},
        // The audit trail: rows are only ever added, by the programs (see core/audit.h).
        // AuditDT "yyyy/MM/dd hh:mm:ss" sorts as time does; AuditId orders rows of one second.
        {"TAudit",
         {{"AuditId", T::BigInteger}, {"AuditDT", T::Text}, {"UserId", T::Text}, {"Host", T::Text},
          {"Action", T::Text}, {"Object", T::Text}, {"Change", T::Text}, {"Outcome", T::Text},
          {"SecondUser", T::Text}},
         {{QStringLiteral("AuditDT"), QStringLiteral("AuditId")}},
         "AuditId"},
        {"TMap", {{"MapName", T::Text}, {"MapDesc", T::Text}, {"MapFn", T::Text}}, {{QStringLiteral("MapName")}}},
        {"TMapDet",
         {{"MapName", T::Text}, {"PointName", T::Text}, {"PntX", T::Integer}, {"PntY", T::Integer},
          {"PntType", T::Integer}, {"PntState", T::Integer}},
         {{QStringLiteral("MapName"), QStringLiteral("PointName")}}},
        {"TSysUser",
         {{"SysUserId", T::Text}, {"SysUserPwd", T::Text}, {"SysUserMnuLvl", T::Text}},
         {{QStringLiteral("SysUserId")}}},
        {"TMenu",
         {{"MenuName", T::Text}, {"MenuDesc", T::Text}, {"M1", T::Text}, {"M2", T::Text}, {"M3", T::Text},
          {"M4", T::Text}, {"M5", T::Text}},
         {{QStringLiteral("MenuName")}}},
        {"TPref",
         {{"OLPhoto", T::Flag}, {"OLPX", T::Integer}, {"OLPY", T::Integer}, {"OLPHide", T::Flag},
          {"OLPrint", T::Flag}, {"AlrmOLFloor", T::Flag}, {"AlrmOLCam", T::Flag}, {"AlrmAckRea", T::Flag},
          {"IPCam1", T::Text}, {"IPCam2", T::Text}},
         {}},
    };
}
} // namespace

const QList<TableDef> &Schema::tables()
{
    static const QList<TableDef> all = buildTables();
    return all;
}

const TableDef *Schema::table(const QString &name)
{
    for (const TableDef &t : tables())
        if (name.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

QString Schema::columnSqlType(ColumnType type, bool postgres)
{
    switch (type) {
    case ColumnType::Text:
        return QStringLiteral("TEXT");
    case ColumnType::Integer:
    case ColumnType::Flag:
        return QStringLiteral("INTEGER");
    case ColumnType::BigInteger:
        return postgres ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
    case ColumnType::Picture:
        return postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    }
    return QStringLiteral("TEXT");
}

QString Schema::indexName(const TableDef &table, int position)
{
    return QStringLiteral("ix_%1_%2").arg(QLatin1String(table.name)).arg(position + 1);
}

QStringList Schema::existingTables(const QSqlDatabase &db) { return db.tables(QSql::Tables); }

namespace {


bool run(QSqlQuery &q, const QString &sql, QString *error)
{
    if (q.exec(sql))
        return true;
    if (error)
        *error = QStringLiteral("%1 (%2)").arg(q.lastError().text(), sql);
    return false;
}

QString columnSql(const ColumnDef &c, const TableDef &t, bool pg)
{
    QString sql = QLatin1String(c.name) + QLatin1Char(' ') + Schema::columnSqlType(c.type, pg);
    if (t.primaryKey && qstrcmp(t.primaryKey, c.name) == 0)
        sql += QStringLiteral(" NOT NULL PRIMARY KEY");
    return sql;
}

bool createIndex(QSqlQuery &q, const TableDef &t, int position, QString *error)
{
    return run(q,
               QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                   .arg(Schema::indexName(t, position), QLatin1String(t.name),
                        t.indexes.at(position).join(QStringLiteral(", "))),
               error);
}

bool createTable(QSqlQuery &q, const TableDef &t, bool pg, QString *error)
{
    QStringList cols;
    for (const ColumnDef &c : t.columns)
        cols << columnSql(c, t, pg);
    if (!run(q, QStringLiteral("CREATE TABLE %1 (%2)").arg(QLatin1String(t.name), cols.join(QStringLiteral(", "))),
             error))
        return false;
    for (int i = 0; i < t.indexes.size(); ++i)
        if (!createIndex(q, t, i, error))
            return false;
    return true;
}

// Index names in lower case: PostgreSQL folds unquoted names.
bool indexNames(const QSqlDatabase &db, QSet<QString> *out, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const QString sql = isPostgres(db)
                            ? QStringLiteral("SELECT indexname FROM pg_indexes WHERE schemaname = current_schema()")
                            : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'");
    if (!run(q, sql, error))
        return false;
    while (q.next())
        out->insert(q.value(0).toString().toLower());
    return true;
}

// Rows journalled before TransSeq existed keep the order they had: SQLite's rowid, the
// order of PostgreSQL's ctid. New rows continue after the highest number.
bool numberJournalRows(QSqlQuery &q, bool pg, QString *error)
{
    return run(q,
               pg ? QStringLiteral("UPDATE TTrans SET TransSeq = numbered.seq FROM (SELECT ctid AS row_at, "
                                   "ROW_NUMBER() OVER (ORDER BY ctid) AS seq FROM TTrans) AS numbered "
                                   "WHERE TTrans.ctid = numbered.row_at")
                  : QStringLiteral("UPDATE TTrans SET TransSeq = rowid"),
               error);
}

} // namespace

QString SchemaGap::describe() const
{
    const QString name = QLatin1String(table->name);
    switch (kind) {
    case Table:
        return QStringLiteral("table %1").arg(name);
    case Column:
        return QStringLiteral("column %1.%2").arg(name, column);
    case Index:
        return QStringLiteral("index %1 on %2 (%3)")
            .arg(Schema::indexName(*table, index), name, table->indexes.at(index).join(QStringLiteral(", ")));
    case NarrowColumn:
        return QStringLiteral("%1.%2 as a 64-bit integer").arg(name, column);
    }
    return {};
}

bool Schema::gaps(const QSqlDatabase &db, QList<SchemaGap> *out, QString *error)
{
    out->clear();
    if (!db.isOpen()) {
        if (error)
            *error = QStringLiteral("the database is not open");
        return false;
    }
    QHash<QString, QString> existing; // lower case -> as the server names it
    for (const QString &n : existingTables(db))
        existing.insert(n.toLower(), n);
    QSet<QString> indexes;
    if (!indexNames(db, &indexes, error))
        return false;
    const bool pg = isPostgres(db);
    bool anyTable = false;
    for (const TableDef &t : tables()) {
        const auto it = existing.constFind(QString::fromLatin1(t.name).toLower());
        if (it == existing.constEnd()) {
            out->append({SchemaGap::Table, &t, QString(), 0});
            continue;
        }
        anyTable = true;
        const QSqlRecord rec = db.record(*it);
        for (const ColumnDef &c : t.columns) {
            const int at = rec.indexOf(QLatin1String(c.name));
            if (at < 0)
                out->append({SchemaGap::Column, &t, QLatin1String(c.name), 0});
            // SQLite integers are 64 bits whatever the column says.
            else if (pg && c.type == ColumnType::BigInteger && rec.field(at).metaType().id() != QMetaType::LongLong)
                out->append({SchemaGap::NarrowColumn, &t, QLatin1String(c.name), 0});
        }
        for (int i = 0; i < t.indexes.size(); ++i)
            if (!indexes.contains(indexName(t, i).toLower()))
                out->append({SchemaGap::Index, &t, QString(), i});
    }
    if (!anyTable) {
        out->clear();
        if (error)
            *error = QStringLiteral("the database holds none of the console's tables; create them with init-db");
        return false;
    }
    return true;
}

namespace {

struct PlainPassword
{
    QString userId;
    QString plain;
    QString hash;
};

// Operator passwords an older database still holds as plain text, with their hashes (made
// before the transaction: hashing is slow on purpose). An empty one stays empty: it means
// "no password set" and lets nobody in.
bool plainPasswords(const QSqlDatabase &db, QList<PlainPassword> *out, QString *error)
{
    const QStringList existing = Schema::existingTables(db);
    const auto table = std::find_if(existing.cbegin(), existing.cend(), [](const QString &t) {
        return t.compare(QLatin1String("TSysUser"), Qt::CaseInsensitive) == 0;
    });
    // PostgreSQL names the table in lower case; without the column it is added empty, if at all.
    if (table == existing.cend() || db.record(*table).indexOf(QStringLiteral("SysUserPwd")) < 0)
        return true;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!run(q, QStringLiteral("SELECT SysUserId, SysUserPwd FROM TSysUser"), error))
        return false;
    while (q.next()) {
        const QString stored = q.value(1).toString();
        if (stored.isEmpty() || password::isHash(stored))
            continue;
        PlainPassword p{q.value(0).toString(), stored, password::hash(stored)};
        if (p.hash.isEmpty()) {
            if (error)
                *error = QStringLiteral("the password of system user %1 could not be hashed").arg(p.userId);
            return false;
        }
        out->append(p);
    }
    return true;
}

// The old text is part of the condition, so a password changed meanwhile is left alone.
bool storeHashes(const QSqlDatabase &db, const QList<PlainPassword> &passwords, QStringList *lines, QString *error)
{
    if (passwords.isEmpty())
        return true;
    int hashed = 0;
    for (const PlainPassword &p : passwords) {
        int n = 0;
        if (!sql::updateRows(db, QStringLiteral("TSysUser"), {{QStringLiteral("SysUserPwd"), p.hash}},
                             {{QStringLiteral("SysUserId"), p.userId}, {QStringLiteral("SysUserPwd"), p.plain}},
                             error, &n))
            return false;
        hashed += qMax(0, n);
    }
    *lines << QStringLiteral("hashed the plain-text passwords of %1 system user(s) in TSysUser").arg(hashed);
    return true;
}

} // namespace

bool Schema::upgrade(QSqlDatabase db, QStringList *done, QString *error)
{
    done->clear();
    QList<SchemaGap> found;
    if (!gaps(db, &found, error))
        return false;
    QList<PlainPassword> passwords;
    if (!plainPasswords(db, &passwords, error))
        return false;
    if (found.isEmpty() && passwords.isEmpty())
        return true;
    const bool pg = isPostgres(db);
    QStringList lines;
    Transaction tx(db);
    if (!tx.isActive()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    // Columns before tables and indexes: a new index or a filled table may need them.
    const SchemaGap::Kind order[] = {SchemaGap::Column, SchemaGap::NarrowColumn, SchemaGap::Table, SchemaGap::Index};
    for (const SchemaGap::Kind kind : order) {
        for (const SchemaGap &g : std::as_const(found)) {
            if (g.kind != kind)
                continue;
            const TableDef &t = *g.table;
            const QString name = QLatin1String(t.name);
            switch (kind) {
            case SchemaGap::Column: {
                const ColumnDef &c = *std::find_if(t.columns.cbegin(), t.columns.cend(), [&](const ColumnDef &d) {
                    return g.column == QLatin1String(d.name);
                });
                if (!run(q, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(name, columnSql(c, t, pg)), error))
                    return false;
                lines << QStringLiteral("added column %1.%2").arg(name, g.column);
                if (name == QLatin1String("TTrans") && g.column == QLatin1String("TransSeq")) {
                    if (!numberJournalRows(q, pg, error))
                        return false;
                    lines.last() += QStringLiteral(", numbering the %1 rows in their present order")
                                        .arg(qMax(0, q.numRowsAffected()));
                }
                break;
            }
            case SchemaGap::NarrowColumn:
                if (!run(q, QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TYPE BIGINT").arg(name, g.column), error))
                    return false;
                lines << QStringLiteral("widened %1.%2 to a 64-bit integer").arg(name, g.column);
                break;
            case SchemaGap::Table:
                if (!createTable(q, t, pg, error))
                    return false;
                lines << QStringLiteral("created table %1").arg(name);
                if (name == QLatin1String("TTransBatch")) {
                    // Batches journalled before the table existed are stored batches too.
                    if (!run(q,
                             QStringLiteral("INSERT INTO TTransBatch (TransBatch) SELECT DISTINCT TransBatch "
                                            "FROM TTrans WHERE TransBatch IS NOT NULL"),
                             error))
                        return false;
                    lines.last() += QStringLiteral(" with the %1 batch keys already in TTrans")
                                        .arg(qMax(0, q.numRowsAffected()));
                }
                break;
            case SchemaGap::Index:
                if (!createIndex(q, t, g.index, error))
                    return false;
                lines << QStringLiteral("created %1").arg(g.describe());
                break;
            }
        }
    }
    if (!storeHashes(db, passwords, &lines, error))
        return false;
    if (!tx.commit()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    *done = lines;
    return true;
}

bool Schema::create(QSqlDatabase db, QString *error)
{
    if (!db.isOpen()) {
        if (error)
            *error = QStringLiteral("the database is not open");
        return false;
    }
    const QStringList existing = existingTables(db);
    if (!existing.isEmpty()) {
        if (error)
            *error = QStringLiteral("the database already holds tables (%1); nothing was changed")
                         .arg(existing.join(QStringLiteral(", ")));
        return false;
    }
    const bool pg = isPostgres(db);
    Transaction tx(db);
    QSqlQuery q(db);
    for (const TableDef &t : tables())
        if (!createTable(q, t, pg, error))
            return false;
    if (!tx.commit()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    return true;
}

} // namespace vask
