/*
 * Builds a SQLite bench database once per folder: the schema, 16 racks registered from a
 * simulator's endpoints or at fixed loopback addresses, 500 staff with card numbers, and a journal
 * of the requested number of rows. make() returns at once when the database file already exists,
 * so a folder keeps whatever journal size it was first made with. All rows go in one transaction
 * committed at the end, and the named connection is closed only after its handle has left scope.
 */
#pragma once
// A database for the figures: 16 racks, 500 staff and a journal of the given size,
// made once under the given folder.
#include "core/datadir.h"
#include "core/dbconnection.h"
#include "core/schema.h"
#include "core/tables.h"
#include "simracks.h"

#include <QFile>

namespace benchdb {

// Pads to two digits, so 7 gives "RACK-07".
inline QString rackName(int i) { return QStringLiteral("RACK-%1").arg(i, 2, 10, QLatin1Char('0')); }

// The racks are a simulator's when its endpoints are given (up to 16; RackSim::endpointsJson()
// or rack-sim's READY line), else 16 at 127.0.0.(11 + i):4001.
inline QString make(const QString &root, int journalRows, const QJsonObject &simEndpoints = {})
{
    using namespace vask;
    DataDir dir(root);
    dir.ensureLayout();
    if (QFile::exists(dir.databasePath()))
        return root;
    DbConfig c;
    c.sqlitePath = dir.databasePath();
    {
        QString err;
        QSqlDatabase db = DbConnection::open(c, QStringLiteral("make"), true, &err);
        Schema::create(db, &err);
        Transaction tx(db);
        test::SimRackNames names;
        names.description = QStringLiteral("bench");
        QList<RackRow> fixed;
        for (int i = 0; i < 16; ++i) {
            names.names << rackName(i);
            names.types << i % 2;
            const QString host = QStringLiteral("127.0.0.%1").arg(11 + i);
            // Rack i gets host 127.0.0.(11 + i) with ports 4001 and 4002 and type i % 2, so types
            // alternate 0, 1, 0, and so on.
            fixed << RackRow{rackName(i), names.description, i % 2, host, 4001, host, 4002, i + 1};
        }
        if (!simEndpoints.isEmpty())
            test::registerSimRacks(db, simEndpoints, names, &err);
        else
            test::registerRacks(db, fixed, &err);
        // Staff ids run S0000 to S0499, with cards 000000 to 000499.
        for (int i = 0; i < 500; ++i)
            sql::insertRow(db, QStringLiteral("TUser"),
                           {{QStringLiteral("StaffId"), QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0'))},
                            {QStringLiteral("StaffName"), QStringLiteral("Staff %1").arg(i)},
                            {QStringLiteral("CardId"), QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0'))}});
        JournalAppender app(db);
        JournalRow r;
        r.cardNo = QStringLiteral("000001");
        r.ctrlId = rackName(1);
        r.assetId = QStringLiteral("01");
        r.transCode = QStringLiteral("53");
        r.transDecs = QStringLiteral("Weapon Taken");
        r.staffId = QStringLiteral("S0001");
        r.staffName = QStringLiteral("Staff 1");
        for (int i = 0; i < journalRows; ++i) {
            // Only the number changes from row to row, counting up from 1700000000; the date text
            // and every other field stay the same.
            r.transDtNo = 1700000000 + i;
            r.transDt = QStringLiteral("2026/01/01 00:00:00");
            app.append(r);
        }
        tx.commit();
    }
    DbConnection::close(QStringLiteral("make"));
    return root;
}

} // namespace benchdb
