#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace vask {

class SendWindows;
class TdmCommon;
class TdmDB;

// The logged-in console as the windows see it: the operator, the password check, the
// system events and commands to a rack. The main window provides it; a window never
// reaches the main window itself.
class ConsoleSession
{
public:
    virtual ~ConsoleSession() = default;

    virtual QString operatorId() const = 0;
    virtual bool verifyOperatorPassword(const QString &typed) const = 0;
    virtual void setOperator(const QString &userIdAsTyped, const QString &passwordHash) = 0;
    virtual void clearOperator() = 0;
    // S3, S4 or S5, journalled and shown.
    virtual void writeSystemEvent(const QString &code) = 0;
    virtual void enablePollingAtLogin() = 0;
    virtual void requestTerminate() = 0;
    // The rack selected in the device listing, or -1.
    virtual int selectedRack() const = 0;
    // Entries to one rack through a send window.
    virtual void sendToRack(int rack, const QStringList &entries, const QStringList &captions) = 0;
};

// What a window opened from the console may use: the data modules, the send windows, the
// session and its parent.
struct ConsoleServices
{
    TdmDB &db;
    TdmCommon &common;
    SendWindows &send;
    QWidget *parent;
    ConsoleSession &session;
};

// Opens the window of an action; lives in that window's own folder.
using Opener = void (*)(ConsoleServices &services);

} // namespace vask
