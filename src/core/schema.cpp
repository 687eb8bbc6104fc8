#include "core/schema.h"

#include "core/dbconnection.h"

#include <QSqlError>
#include <QSqlQuery>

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
        {"TSlot",
         {{"SlotCtrl", T::Text}, {"SlotNo", T::Integer}, {"SlotTag", T::Text}, {"SlotRelTime", T::Integer}},
         {{QStringLiteral("SlotCtrl"), QStringLiteral("SlotNo")}}},
        {"TUser",
         {{"StaffId", T::Text}, {"StaffName", T::Text}, {"CardId", T::Text}, {"FPID", T::Text}, {"AccLvl", T::Text},
          {"SlotBin", T::Text}, {"DeptId", T::Text}, {"JobId", T::Text}, {"Enabled", T::Flag},
          {"DateJoin", T::Text}, {"Pin", T::Text}, {"StaffType", T::Integer}, {"Template1", T::Text},
          {"Template2", T::Text}, {"Photo", T::Picture}},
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
        {"TTrans",
         {{"TransDTNo", T::Integer}, {"TransDT", T::Text}, {"StaffId", T::Text}, {"StaffName", T::Text},
          {"CardNo", T::Text}, {"CtrlId", T::Text}, {"AssetId", T::Text}, {"TransCode", T::Text},
          {"TransDecs", T::Text}, {"TransType", T::Integer}, {"TransBatch", T::Text}},
         {{QStringLiteral("TransDT")}, {QStringLiteral("TransDTNo")}, {QStringLiteral("TransBatch")}}},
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
    case ColumnType::Picture:
        return postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    }
    return QStringLiteral("TEXT");
}

QStringList Schema::existingTables(const QSqlDatabase &db) { return db.tables(QSql::Tables); }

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
    const bool pg = db.driverName() == QLatin1String("QPSQL");
    Transaction tx(db);
    QSqlQuery q(db);
    for (const TableDef &t : tables()) {
        QStringList cols;
        for (const ColumnDef &c : t.columns)
            cols << QLatin1String(c.name) + QLatin1Char(' ') + columnSqlType(c.type, pg);
        const QString sql = QStringLiteral("CREATE TABLE %1 (%2)")
                                .arg(QLatin1String(t.name), cols.join(QStringLiteral(", ")));
        if (!q.exec(sql)) {
            if (error)
                *error = q.lastError().text();
            return false;
        }
        int n = 0;
        for (const QStringList &idx : t.indexes) {
            const QString name = QStringLiteral("ix_%1_%2").arg(QLatin1String(t.name)).arg(++n);
            if (!q.exec(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                            .arg(name, QLatin1String(t.name), idx.join(QStringLiteral(", "))))) {
                if (error)
                    *error = q.lastError().text();
                return false;
            }
        }
    }
    if (!tx.commit()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    return true;
}

} // namespace vask
