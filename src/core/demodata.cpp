/*
 * Fills a database with a small demonstration armoury: the racks of kRackList with their slots and
 * access grants, six staff, departments, jobs, time sets and zones, holidays, access profiles, a
 * menu, two floor maps and the alarm preferences. Every row goes through insertRow inside one
 * Transaction. The add lambda stops inserting after the first failure, so fill either commits the
 * whole set or leaves nothing. Controller, reader and camera addresses are derived from the rack
 * index, so each rack gets its own local host number.
 */
#include "core/demodata.h"

#include "core/dbconnection.h"
#include "core/tables.h"

#include <QDate>

namespace vask::demo {

namespace {
using sql::insertRow;
using V = QVariant;

// One demo rack. Type 0 is a rifle rack with ten used slots and LONG slot access; any other type
// is a pistol rack that uses all twenty.
struct DemoRack
{
    const char *name;
    const char *desc;
    int type;
};

// The array is sized kRacks, and the loop in fill and the rack-indexed addresses both rest on that
// count.
const DemoRack kRackList[kRacks] = {
    {"RACK-A", "Rifles North", 0},
    {"RACK-B", "Pistols North", 1},
    {"RACK-C", "Rifles South", 0},
    {"RACK-D", "Pistols South", 1},
};

struct DemoStaff
{
    // tz names a TTzAcc profile and slotProfile a TSlotAcc profile; they are stored on TUser as
    // AccLvl and SlotBin, and dept and job match the TDept and TJob rows.
    const char *id, *name, *card, *tz, *slotProfile, *dept, *job;
    int enabled;
};

// The last entry has enabled 0, so the demo includes one disabled user.
const DemoStaff kStaff[] = {
    {"S001", "Amir Hassan", "000101", "ALL-DAY", "ALL", "ARM", "OFF", 1},
    {"S002", "Beth Carter", "000102", "ALL-DAY", "ALL", "ARM", "SGT", 1},
    {"S003", "Chen Wei", "000103", "OFFICE", "LONG", "SEC", "CPL", 1},
    {"S004", "Dana Kowalski", "000104", "OFFICE", "ALL", "SEC", "CPL", 1},
    {"S005", "Eli Novak", "000105", "NIGHT", "LONG", "SEC", "SGT", 1},
    {"S006", "Farah Idris", "000106", "ALL-DAY", "ALL", "ARM", "CPL", 0},
};

// Builds 64 bytes as 128 uppercase hex digits, where byte i is (seed*37 + i*11) & 0xFF. Seed 1
// starts 25, 30, 3B, and different seeds give different templates.
QString hexTemplate(int seed)
{
    QString t;
    for (int i = 0; i < 64; ++i)
        t += QStringLiteral("%1").arg((seed * 37 + i * 11) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    return t;
}
} // namespace

// The host number is 11 plus the rack index, the same as that rack's controller address in fill,
// on port kCameraPort.
QString cameraUrl(int rack) { return QStringLiteral("http://127.0.0.%1:%2/").arg(11 + rack).arg(kCameraPort); }

bool fill(const QSqlDatabase &db, QString *error)
{
    // If any insert fails, commit is skipped and the guard's destructor rolls back every row
    // already written.
    Transaction tx(db);
    bool ok = true;
    // Once ok is false, later calls skip insertRow, so no later insert can overwrite the first
    // failure's error.
    auto add = [&](const char *table, const sql::Values &values) {
        if (ok)
            ok = insertRow(db, QLatin1String(table), values, error);
    };

    for (int i = 0; i < kRacks; ++i) {
        const DemoRack &r = kRackList[i];
        // Controller and reader share one address per rack; for rack index 2 the last part is 13.
        const QString ip = QStringLiteral("127.0.0.%1").arg(11 + i);
        add("TCtrl", {{QStringLiteral("CtrlName"), QLatin1String(r.name)},
                      {QStringLiteral("CtrlDesc"), QLatin1String(r.desc)},
                      {QStringLiteral("CtrlType"), r.type},
                      {QStringLiteral("CtrlIp"), ip},
                      {QStringLiteral("CtrlPort"), kCtrlPort},
                      {QStringLiteral("CtrlMac"), QString()},
                      {QStringLiteral("CtrlConn"), QString()},
                      {QStringLiteral("RdrIp"), ip},
                      {QStringLiteral("RdrPort"), kReaderPort},
                      {QStringLiteral("RdrAddr"), i + 1}});
        // Rifle racks use 10 slots and pistol racks 20, but every rack still gets 20 TSlot rows
        // numbered from 0.
        const int used = r.type == 0 ? 10 : 20;
        for (int s = 0; s < 20; ++s) {
            // The first used minus 2 slots get the rack letter and a two-digit number: RACK-A slot
            // 0 gives "A-01", and a rifle rack is tagged A-01 to A-08. The last two used slots and
            // all unused ones get an empty tag.
            const QString tag = s < used - 2 ? QStringLiteral("%1-%2").arg(QLatin1String(r.name).right(1)).arg(s + 1, 2, 10, QLatin1Char('0'))
                                             : QString();
            add("TSlot", {{QStringLiteral("SlotCtrl"), QLatin1String(r.name)},
                          {QStringLiteral("SlotNo"), s},
                          {QStringLiteral("SlotTag"), tag},
                          {QStringLiteral("SlotRelTime"), 10}});
        }
        // Each rack grants the ALL-DAY, OFFICE and NIGHT profiles time zones 1, 2 and 3; only
        // zones 2 and 3 get TTimeZone rows below.
        add("TTzAccDet", {{QStringLiteral("TzAccName"), QStringLiteral("ALL-DAY")},
                          {QStringLiteral("CtrlName"), QLatin1String(r.name)},
                          {QStringLiteral("Tz"), 1}});
        add("TTzAccDet", {{QStringLiteral("TzAccName"), QStringLiteral("OFFICE")},
                          {QStringLiteral("CtrlName"), QLatin1String(r.name)},
                          {QStringLiteral("Tz"), 2}});
        add("TTzAccDet", {{QStringLiteral("TzAccName"), QStringLiteral("NIGHT")},
                          {QStringLiteral("CtrlName"), QLatin1String(r.name)},
                          {QStringLiteral("Tz"), 3}});
        // SlotDet has one character per slot, so twenty 1s open every slot of the rack.
        add("TSlotAccDet", {{QStringLiteral("SlotAccName"), QStringLiteral("ALL")},
                            {QStringLiteral("CtrlName"), QLatin1String(r.name)},
                            {QStringLiteral("SlotDet"), QString(20, QLatin1Char('1'))}});
        // LONG opens the first ten slots, the ones a rifle rack uses, and has no detail rows on
        // pistol racks.
        if (r.type == 0)
            add("TSlotAccDet", {{QStringLiteral("SlotAccName"), QStringLiteral("LONG")},
                                {QStringLiteral("CtrlName"), QLatin1String(r.name)},
                                {QStringLiteral("SlotDet"), QString(10, QLatin1Char('1')) + QString(10, QLatin1Char('0'))}});
    }

    // The join date is the day the demo is filled, written as yyyyMMdd.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    int n = 0;
    for (const DemoStaff &s : kStaff) {
        ++n;
        // n counts from 1, so the first four staff get a Template1 and the first two also get a
        // Template2 with seed n+50; the others store empty strings. The card id is reused as FPID.
        add("TUser", {{QStringLiteral("StaffId"), QLatin1String(s.id)},
                      {QStringLiteral("StaffName"), QLatin1String(s.name)},
                      {QStringLiteral("CardId"), QLatin1String(s.card)},
                      {QStringLiteral("FPID"), QLatin1String(s.card)},
                      {QStringLiteral("AccLvl"), QLatin1String(s.tz)},
                      {QStringLiteral("SlotBin"), QLatin1String(s.slotProfile)},
                      {QStringLiteral("DeptId"), QLatin1String(s.dept)},
                      {QStringLiteral("JobId"), QLatin1String(s.job)},
                      {QStringLiteral("Enabled"), s.enabled},
                      {QStringLiteral("DateJoin"), today},
                      {QStringLiteral("Pin"), QStringLiteral("9264")},
                      {QStringLiteral("StaffType"), 0},
                      {QStringLiteral("Template1"), n <= 4 ? hexTemplate(n) : QString()},
                      {QStringLiteral("Template2"), n <= 2 ? hexTemplate(n + 50) : QString()}});
    }

    add("TDept", {{QStringLiteral("DeptId"), QStringLiteral("ARM")}, {QStringLiteral("DeptDesc"), QStringLiteral("Armoury")}});
    add("TDept", {{QStringLiteral("DeptId"), QStringLiteral("SEC")}, {QStringLiteral("DeptDesc"), QStringLiteral("Security")}});
    add("TJob", {{QStringLiteral("JobId"), QStringLiteral("OFF")}, {QStringLiteral("JobDesc"), QStringLiteral("Officer")}});
    add("TJob", {{QStringLiteral("JobId"), QStringLiteral("SGT")}, {QStringLiteral("JobDesc"), QStringLiteral("Sergeant")}});
    add("TJob", {{QStringLiteral("JobId"), QStringLiteral("CPL")}, {QStringLiteral("JobDesc"), QStringLiteral("Corporal")}});
    add("TBranch", {{QStringLiteral("BranchId"), QStringLiteral("HQ")}, {QStringLiteral("BranchDesc"), QStringLiteral("Headquarters")}});

    // Each time set holds three intervals as HHmm text. The night set covers 2000 to 2359 and 0000
    // to 0600, so it spans midnight with two intervals.
    add("TTimeSet", {{QStringLiteral("TsId"), 2}, {QStringLiteral("TsDesc"), QStringLiteral("Office hours")},
                     {QStringLiteral("I1From"), QStringLiteral("0800")}, {QStringLiteral("I1To"), QStringLiteral("1200")},
                     {QStringLiteral("I2From"), QStringLiteral("1300")}, {QStringLiteral("I2To"), QStringLiteral("1700")},
                     {QStringLiteral("I3From"), QStringLiteral("0000")}, {QStringLiteral("I3To"), QStringLiteral("0000")}});
    add("TTimeSet", {{QStringLiteral("TsId"), 3}, {QStringLiteral("TsDesc"), QStringLiteral("Night shift")},
                     {QStringLiteral("I1From"), QStringLiteral("2000")}, {QStringLiteral("I1To"), QStringLiteral("2359")},
                     {QStringLiteral("I2From"), QStringLiteral("0000")}, {QStringLiteral("I2To"), QStringLiteral("0600")},
                     {QStringLiteral("I3From"), QStringLiteral("0000")}, {QStringLiteral("I3To"), QStringLiteral("0000")}});
    // Gives Monday to Friday one time set, Saturday and Sunday another, and Hol1 a third.
    auto zone = [&](int id, const char *desc, int weekday, int weekend, int hol) {
        add("TTimeZone", {{QStringLiteral("TzId"), id}, {QStringLiteral("TzDesc"), QLatin1String(desc)},
                          {QStringLiteral("Mon"), weekday}, {QStringLiteral("Tue"), weekday},
                          {QStringLiteral("Wed"), weekday}, {QStringLiteral("Thu"), weekday},
                          {QStringLiteral("Fri"), weekday}, {QStringLiteral("Sat"), weekend},
                          {QStringLiteral("Sun"), weekend}, {QStringLiteral("Hol1"), hol}});
    };
    // Zone 2 uses time set 2 on weekdays and 0 on weekends and holidays; zone 3 uses set 3 on
    // every day and on holidays.
    zone(2, "Weekdays, office hours", 2, 0, 0);
    zone(3, "Night shift", 3, 3, 3);
    // New Year is dated in the next year and Christmas in the current one, both as yyyyMMdd.
    const int year = QDate::currentDate().year();
    add("THoliday", {{QStringLiteral("HolName"), QStringLiteral("NEWYEAR")}, {QStringLiteral("HolDesc"), QStringLiteral("New Year")},
                     {QStringLiteral("Hol1"), QString::number(year + 1) + QStringLiteral("0101")}});
    add("THoliday", {{QStringLiteral("HolName"), QStringLiteral("XMAS")}, {QStringLiteral("HolDesc"), QStringLiteral("Christmas Day")},
                     {QStringLiteral("Hol1"), QString::number(year) + QStringLiteral("1225")}});
    add("TTzAcc", {{QStringLiteral("TzAccName"), QStringLiteral("ALL-DAY")}, {QStringLiteral("TzAccDesc"), QStringLiteral("Any time")}});
    add("TTzAcc", {{QStringLiteral("TzAccName"), QStringLiteral("OFFICE")}, {QStringLiteral("TzAccDesc"), QStringLiteral("Office hours")}});
    add("TTzAcc", {{QStringLiteral("TzAccName"), QStringLiteral("NIGHT")}, {QStringLiteral("TzAccDesc"), QStringLiteral("Night shift")}});
    add("TSlotAcc", {{QStringLiteral("SlotAccName"), QStringLiteral("ALL")}, {QStringLiteral("SlotAccDesc"), QStringLiteral("Every slot")}});
    add("TSlotAcc", {{QStringLiteral("SlotAccName"), QStringLiteral("LONG")}, {QStringLiteral("SlotAccDesc"), QStringLiteral("Rifle racks")}});
    add("TMenu", {{QStringLiteral("MenuName"), QStringLiteral("Full")}, {QStringLiteral("MenuDesc"), QStringLiteral("Full access")},
                  {QStringLiteral("M1"), QStringLiteral("11111")}, {QStringLiteral("M2"), QStringLiteral("11")},
                  {QStringLiteral("M3"), QStringLiteral("11111111")}, {QStringLiteral("M4"), QStringLiteral("11111111")},
                  {QStringLiteral("M5"), QStringLiteral("1")}});
    // Two floor plans (pictures in the map folder, drawn by tools/drawassets) with the racks on them.
    const struct
    {
        // A null desc marks a further point on a map already listed.
        const char *map, *desc, *rack;
        int x, y;
    } points[] = {{"NORTH-WING", "North wing - armoury hall", "RACK-A", 120, 70},
                  {"NORTH-WING", nullptr, "RACK-B", 460, 70},
                  {"SOUTH-WING", "South wing - issue room", "RACK-C", 130, 130},
                  {"SOUTH-WING", nullptr, "RACK-D", 580, 130}};
    // A TMap row is added only for a point with a description, the first of each map, so each map
    // appears once while each rack gets its own TMapDet point.
    for (const auto &pt : points) {
        if (pt.desc)
            add("TMap", {{QStringLiteral("MapName"), QLatin1String(pt.map)}, {QStringLiteral("MapDesc"), QLatin1String(pt.desc)},
                         {QStringLiteral("MapFn"), QLatin1String(pt.map) + QStringLiteral(".png")}});
        add("TMapDet", {{QStringLiteral("MapName"), QLatin1String(pt.map)}, {QStringLiteral("PointName"), QLatin1String(pt.rack)},
                        {QStringLiteral("PntX"), pt.x}, {QStringLiteral("PntY"), pt.y},
                        {QStringLiteral("PntType"), 0}, {QStringLiteral("PntState"), 0}});
    }
    // A missing weapon shows its rack on the map and the camera of the first two racks' simulator.
    add("TPref", {{QStringLiteral("OLPhoto"), 1}, {QStringLiteral("OLPX"), 100}, {QStringLiteral("OLPY"), 100},
                  {QStringLiteral("OLPHide"), 1}, {QStringLiteral("OLPrint"), 0}, {QStringLiteral("AlrmOLFloor"), 1},
                  {QStringLiteral("AlrmOLCam"), 1}, {QStringLiteral("AlrmAckRea"), 0},
                  {QStringLiteral("IPCam1"), cameraUrl(0)}, {QStringLiteral("IPCam2"), cameraUrl(1)}});
    // Commit is tried only when every insert succeeded. tx.commit() is also false when the
    // transaction never began, and otherwise the guard rolls back as fill returns.
    return ok && tx.commit();
}

} // namespace vask::demo
