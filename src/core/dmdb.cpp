/*
 * Holds the console's own database connection, the pool for other threads and the standing data.
 * start() reads the DB setting and connects; connect() opens the named connection and reloads the
 * staff list and rack register; checkSchema() closes everything again when tables are missing or
 * outdated. Standing data is swapped under m_mutex as shared snapshots, so readers on other
 * threads take a copy and never see a half-loaded set.
 */
#include "core/dmdb.h"

#include "core/schema.h"
#include "core/systemsettings.h"

namespace vask {

// m_config reads m_dataDir, not the moved-from argument, which works because m_dataDir is declared
// first; the object's address in the connection name gives each module its own Qt connection, and
// the staff list starts empty rather than null.
TdmDB::TdmDB(DataDir dataDir)
    : m_dataDir(std::move(dataDir)),
      m_config(DbConfig::forDataDir(m_dataDir.iniPath(), m_dataDir.databasePath())),
      m_connectionName(QStringLiteral("dmDB-%1").arg(reinterpret_cast<quintptr>(this))),
      m_pool(std::make_unique<ConnectionPool>(m_config, QStringLiteral("dmDB-thread"))),
      m_staff(std::make_shared<const StaffList>())
{
}

TdmDB::~TdmDB() { close(); }

bool TdmDB::start()
{
    m_dbSetting = SystemSettings(m_dataDir.iniPath()).applyDbStartup();
    return connect();
}

bool TdmDB::connect()
{
    QString err;
    QSqlDatabase db = DbConnection::open(m_config, m_connectionName, false, &err);
    if (!db.isOpen()) {
        m_lastError = err;
        // The local handle is dropped before the connection is closed, so no copy of it is still
        // held while it is removed.
        db = QSqlDatabase();
        DbConnection::close(m_connectionName);
        return false;
    }
    m_lastError.clear();
    // A failing standing query leaves that data empty, as a closed query would.
    reloadStandingData();
    return true;
}

bool TdmDB::checkSchema()
{
    QList<SchemaGap> gaps;
    QString err;
    if (Schema::existingTables(adoDB()).isEmpty()) {
        m_lastError = QStringLiteral("The database holds no tables. Create them with: vaskctl --data-dir \"%1\" init-db")
                          .arg(m_dataDir.root());
    } else if (!Schema::gaps(adoDB(), &gaps, &err)) {
        m_lastError = err;
    } else if (!gaps.isEmpty()) {
        QStringList what;
        for (const SchemaGap &g : std::as_const(gaps))
            what << g.describe();
        m_lastError = QStringLiteral("The database was made for an older version and lacks %1. "
                                     "Upgrade it with: vaskctl --data-dir \"%2\" upgrade-db")
                          .arg(what.join(QStringLiteral(", ")), m_dataDir.root());
    } else {
        return true;
    }
    close();
    QMutexLocker lock(&m_mutex);
    m_staff = std::make_shared<const StaffList>();
    m_racks = RackRegister();
    return false;
}

void TdmDB::close()
{
    if (QSqlDatabase::contains(m_connectionName))
        DbConnection::close(m_connectionName);
}

bool TdmDB::isOpen() const
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    return db.isValid() && db.isOpen();
}

QSqlDatabase TdmDB::adoDB() const { return QSqlDatabase::database(m_connectionName, false); }

bool TdmDB::reloadStandingData()
{
    StaffList staff;
    RackRegister racks;
    QString err;
    const QSqlDatabase db = adoDB();
    bool ok = standing::loadStaffList(db, &staff, &err);
    if (!ok)
        m_lastError = err;
    if (!standing::loadRackRegister(db, &racks, &err)) {
        m_lastError = err;
        ok = false;
    }
    // Both sets are loaded into locals without the lock and swapped in together; a failed load
    // still publishes what it left, and m_lastError keeps the later message.
    QMutexLocker lock(&m_mutex);
    m_staff = std::make_shared<const StaffList>(std::move(staff));
    m_racks = std::move(racks);
    return ok;
}

std::shared_ptr<const StaffList> TdmDB::staffList() const
{
    QMutexLocker lock(&m_mutex);
    return m_staff;
}

RackRegister TdmDB::rackRegister() const
{
    QMutexLocker lock(&m_mutex);
    return m_racks;
}

} // namespace vask
