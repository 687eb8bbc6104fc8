/*
 * Reads and writes keys in the System section of an INI file. Each call opens the file anew
 * through QSettings, so a read sees the file as it is at that moment and nothing is cached. Text
 * becomes numbers through parseInt with a fallback, and bounded settings are clamped with qBound.
 * The startup methods write defaults that later reads pick up.
 */
#include "core/systemsettings.h"

#include <QFileInfo>
#include <QSettings>

namespace vask {

namespace {
const QString kSection = QStringLiteral("System");
}

SystemSettings::SystemSettings(QString iniPath) : m_path(std::move(iniPath)) {}

bool SystemSettings::exists() const { return QFileInfo::exists(m_path); }

// Trims and reads base 10. " 12 " gives 12, while "12a" or empty gives the fallback with *ok
// false.
int SystemSettings::parseInt(const QString &text, int fallback, bool *ok)
{
    bool good = false;
    const int v = text.trimmed().toInt(&good, 10);
    if (ok)
        *ok = good;
    return good ? v : fallback;
}

QString SystemSettings::readText(const QString &key, const QString &fallback) const
{
    QSettings ini(m_path, QSettings::IniFormat);
    const QVariant v = ini.value(kSection + QLatin1Char('/') + key);
    if (!v.isValid())
        return fallback;
    // A value with a comma comes back as a list; it is no integer either way.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

void SystemSettings::writeText(const QString &key, const QString &value)
{
    QSettings ini(m_path, QSettings::IniFormat);
    ini.setValue(kSection + QLatin1Char('/') + key, value);
    ini.sync();
}

// A DB value of 0 or unreadable text counts as unset.
int SystemSettings::readDbSetting() const { return parseInt(readText(QStringLiteral("DB"), QStringLiteral("0")), 0); }

void SystemSettings::writeDbSetting(int value) { writeText(QStringLiteral("DB"), QString::number(value)); }

// Stores 1 when unset, so every later readDbSetting sees 1.
int SystemSettings::applyDbStartup()
{
    int db = readDbSetting();
    if (db == 0) {
        db = 1;
        writeDbSetting(db);
    }
    return db;
}

// The word is trimmed and compared in lower case. "Poller" gives Poller, while "backup" gives Auto
// and puts "backup" in *unknown. Empty or "auto" gives Auto and leaves *unknown untouched.
ConsoleRole SystemSettings::role(QString *unknown) const
{
    const QString word = readText(QStringLiteral("Role"), QStringLiteral("auto")).trimmed().toLower();
    if (word == QLatin1String("poller"))
        return ConsoleRole::Poller;
    if (word == QLatin1String("viewer"))
        return ConsoleRole::Viewer;
    if (unknown && !word.isEmpty() && word != QLatin1String("auto"))
        *unknown = word;
    return ConsoleRole::Auto;
}

std::optional<QTime> SystemSettings::curfew(QString *warning) const
{
    const QString text = readText(QStringLiteral("Curfew"), QString()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Exactly HH:MM, so "7:5" or "22:00:30" is not half understood.
    const QTime at = QTime::fromString(text, QStringLiteral("HH:mm"));
    if (text.size() == 5 && at.isValid())
        return at;
    if (warning)
        *warning = QStringLiteral("System.ini: Curfew=%1 is not a time HH:MM (00:00 to 23:59); no curfew is kept")
                       .arg(text);
    return std::nullopt;
}

LinkSettings SystemSettings::readLinkSettings() const
{
    LinkSettings s;
    // A negative delay becomes 0, and text that is no number gives 500.
    s.replyDelayMs = qMax(0, parseInt(readText(QStringLiteral("SysPollVal"), QStringLiteral("500")), 500));
    s.attempts = attemptsFrom(parseInt(readText(QStringLiteral("SysRetryVal"), QStringLiteral("3")), 3));
    return s;
}

LinkSettings SystemSettings::applyLinkStartup()
{
    // Only a missing file gets the two defaults. An existing file that lacks them is left alone,
    // and reads fall back to the same values.
    if (!exists()) {
        writeText(QStringLiteral("SysPollVal"), QStringLiteral("500"));
        writeText(QStringLiteral("SysRetryVal"), QStringLiteral("3"));
    }
    return readLinkSettings();
}

DbSettings SystemSettings::dbSettings() const
{
    DbSettings d;
    // An empty or blank driver keeps the default, and any other driver is upper-cased.
    const QString driver = readText(QStringLiteral("DBDriver"), d.driver).trimmed().toUpper();
    if (!driver.isEmpty())
        d.driver = driver;
    d.host = readText(QStringLiteral("DBHost"), d.host).trimmed();
    // A missing or non-numeric port keeps d.port.
    d.port = parseInt(readText(QStringLiteral("DBPort"), QString()), d.port);
    d.name = readText(QStringLiteral("DBName"), d.name).trimmed();
    d.user = readText(QStringLiteral("DBUser"), d.user).trimmed();
    d.connectOptions = readText(QStringLiteral("DBOptions"), d.connectOptions).trimmed();
    // A timeout outside the range is moved to the nearer bound, not refused.
    d.connectTimeoutSeconds = qBound(DbSettings::kMinConnectTimeout,
                                     parseInt(readText(QStringLiteral("DBConnectTimeout"), QString()), d.connectTimeoutSeconds),
                                     DbSettings::kMaxConnectTimeout);
    return d;
}

QString SystemSettings::defaultUserId() const { return readText(QStringLiteral("DefaultUser"), QStringLiteral("Morvin")); }

QString SystemSettings::defaultUserPassword() const
{
    return readText(QStringLiteral("DefaultPassword"), QStringLiteral("Morvin"));
}

QString SystemSettings::defaultCardPin() const { return readText(QStringLiteral("DefaultPin"), QStringLiteral("9264")); }

bool SystemSettings::enforceMenuLevels() const
{
    // Only exactly "1" switches this on; "true" or "yes" leave it off.
    return readText(QStringLiteral("EnforceMenuLevels"), QStringLiteral("0")).trimmed() == QLatin1String("1");
}

bool SystemSettings::twoPersonRelease() const
{
    return readText(QStringLiteral("TwoPersonRelease"), QStringLiteral("0")).trimmed() == QLatin1String("1");
}

QString SystemSettings::scanner() const { return readText(QStringLiteral("Scanner"), QStringLiteral("auto")).trimmed(); }

void SystemSettings::setScannerUnlessSet(const QString &value)
{
    // Writes only when the key is absent or blank, so a value already chosen survives.
    if (readText(QStringLiteral("Scanner"), QString()).trimmed().isEmpty())
        writeText(QStringLiteral("Scanner"), value);
}

int SystemSettings::scannerTimeoutSeconds() const
{
    // Bounded: past the timer's range a capture would wait for ever.
    return qBound(1, parseInt(readText(QStringLiteral("ScannerTimeout"), QStringLiteral("30")), 30), 3600);
}

// BackupLockWait "0" parses to 0 and is raised to 1; "abc" gives the fallback 30.
int SystemSettings::boundedInt(const QString &key, int fallback, int lowest, int highest) const
{
    return qBound(lowest, parseInt(readText(key, QString()), fallback), highest);
}

int SystemSettings::backupLockWaitSeconds() const { return boundedInt(QStringLiteral("BackupLockWait"), 30, 1, 3600); }

int SystemSettings::backupTimeLimitSeconds() const { return boundedInt(QStringLiteral("BackupTimeLimit"), 3600, 1, 86400); }

int SystemSettings::previewMaxPages() const { return boundedInt(QStringLiteral("PreviewMaxPages"), 50, 1, 10000); }

qint64 SystemSettings::reportProjectMaxBytes() const
{
    // The multiplication is done in 64 bits. The default 4096 KB gives 4194304 bytes.
    return qint64(boundedInt(QStringLiteral("ReportProjectMaxKB"), 4096, 1, 1048576)) * 1024;
}

int SystemSettings::qualWarnDays() const { return boundedInt(QStringLiteral("QualWarnDays"), 14, 0, 3650); }

bool SystemSettings::dailyJobs() const
{
    // The environment variable, when set, overrides the file. Any value but "0" turns the jobs on,
    // so VASK_DAILY_JOBS=0 turns them off even with DailyJobs=1.
    const QString env = qEnvironmentVariable("VASK_DAILY_JOBS").trimmed();
    return (env.isEmpty() ? readText(QStringLiteral("DailyJobs"), QStringLiteral("1")).trimmed() : env) !=
           QLatin1String("0");
}

QTime SystemSettings::dailyAt(QString *bad) const
{
    const QTime fallback(3, 0);
    const QString text = readText(QStringLiteral("DailyAt"), QString()).trimmed();
    if (text.isEmpty())
        return fallback;
    // With "H:mm", "3:30" gives 03:30. Text that does not parse goes back through *bad, and 03:00
    // is used instead.
    const QTime t = QTime::fromString(text, QStringLiteral("H:mm"));
    if (!t.isValid()) {
        if (bad)
            *bad = text;
        return fallback;
    }
    return t;
}

} // namespace vask
