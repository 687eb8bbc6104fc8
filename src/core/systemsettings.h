#pragma once

#include <QString>
#include <QTime>
#include <QtGlobal>

#include <optional>

namespace vask {

// What a console does on an armoury several consoles share.
enum class ConsoleRole
{
    Auto,   // polls when it holds the armoury's poller lock, follows the journal otherwise
    Poller, // the same, but says so when another program holds the lock
    Viewer, // never polls
};

struct LinkSettings
{
    int replyDelayMs = 500; // "SysPollVal", never negative
    qint16 attempts = 3;    // "SysRetryVal", low 16 bits taken as signed
};

// Where the database lives. SQLite needs nothing here; PostgreSQL takes its password
// from libpq's own sources (PGPASSWORD, .pgpass, peer), never from System.ini.
struct DbSettings
{
    QString driver = QStringLiteral("QSQLITE");
    QString host;
    int port = 5432;
    QString name = QStringLiteral("vask");
    QString user;
    QString connectOptions;
    // "DBConnectTimeout": seconds a PostgreSQL connection may take to be made, so a server
    // that accepts and never answers cannot hold a program; bounded to 1 to 300.
    int connectTimeoutSeconds = 5;
    static constexpr int kMinConnectTimeout = 1;
    static constexpr int kMaxConnectTimeout = 300;
};

// The section "System" of System.ini.
class SystemSettings
{
public:
    explicit SystemSettings(QString iniPath);

    QString path() const { return m_path; }
    bool exists() const;

    // The database module's start: "DB" read as text (default "0"); a value that reads
    // as 0 (missing, letters, 0) becomes 1 and is written back. Returns the setting.
    int applyDbStartup();
    int readDbSetting() const;
    void writeDbSetting(int value);

    // The main window's first activation: write the link defaults only when the file
    // does not exist, then read them, non-integers reading as their defaults.
    LinkSettings applyLinkStartup();
    LinkSettings readLinkSettings() const;

    // Optional keys; they are read with their defaults and never written by the console.
    DbSettings dbSettings() const;
    QString defaultUserId() const;
    QString defaultUserPassword() const;
    QString defaultCardPin() const;
    // "EnforceMenuLevels=1": a system user's menu level decides which menu actions are enabled.
    bool enforceMenuLevels() const;
    // "TwoPersonRelease=1": opening a slot or a rack remotely needs a second console user.
    bool twoPersonRelease() const;
    // "Scanner": which fingerprint scanner the staff editor uses: auto (default), off,
    // sim:FOLDER or lib:FILE.
    QString scanner() const;
    // "ScannerTimeout": seconds a capture waits for a finger (default 30, held to 1 to 3600).
    int scannerTimeoutSeconds() const;
    // Writes "Scanner" unless the file already names one (the demo's data directory).
    void setScannerUnlessSet(const QString &value);

    // Reports and backup; each value is held to its range.
    // "BackupLockWait": seconds pg_dump waits for a table lock (default 30, 1 to 3600).
    int backupLockWaitSeconds() const;
    // "BackupTimeLimit": seconds a PostgreSQL backup may take (default 3600, 1 to 86400).
    int backupTimeLimitSeconds() const;
    // "Role": auto (default: polls when no other console does), poller, viewer. An unknown
    // word counts as auto and is reported in `unknown`.
    ConsoleRole role(QString *unknown = nullptr) const;
    // "Curfew=HH:MM": every weapon is due back by then each day; empty or missing: none. A
    // value that is no time of day counts as none and is described in `warning`.
    std::optional<QTime> curfew(QString *warning = nullptr) const;
    // "PreviewMaxPages": a longer print preview is offered as a PDF file (default 50, 1 to 10000).
    int previewMaxPages() const;
    // "ReportProjectMaxKB": a larger report project is refused unread (default 4096, 1 to 1048576).
    qint64 reportProjectMaxBytes() const;

    // "QualWarnDays": staff whose qualification ends within this many days are listed
    // (default 14, 0 to 3650).
    int qualWarnDays() const;
    // "DailyAt=HH:MM": when the poller runs its daily jobs (default 03:00). A value that is
    // no time of day counts as the default and is reported in `bad`.
    QTime dailyAt(QString *bad = nullptr) const;
    // "DailyJobs=0" keeps the poller from running the daily jobs (default 1), for a site that
    // keeps the racks another way; the environment variable VASK_DAILY_JOBS wins over it.
    bool dailyJobs() const;

    // Pure conversions, shared with tests.
    static int parseInt(const QString &text, int fallback, bool *ok = nullptr);
    static qint16 attemptsFrom(int value) { return static_cast<qint16>(static_cast<quint16>(value & 0xFFFF)); }

private:
    int boundedInt(const QString &key, int fallback, int lowest, int highest) const;
    QString readText(const QString &key, const QString &fallback) const;
    void writeText(const QString &key, const QString &value);

    QString m_path;
};

} // namespace vask
