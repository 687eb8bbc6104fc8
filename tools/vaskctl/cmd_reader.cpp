/*
 * Sends one operation to a reader at a given host, port and terminal: install templates for a
 * user, delete a user, bypass for a user, or clear every user. parse checks the arguments and
 * fills Options. For every operation except clear, the staff register is first searched for a card
 * whose reader number clashes, and such a card is refused. Install also reads its templates from
 * that database. Exit code 2 means bad arguments, 1 a database or reader failure, and 0 success.
 */
#include "core/dmdb.h"
#include "link/reader.h"
#include "vaskctl.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace vaskctl {

namespace {

struct Operation
{
    const char *name;
    vask::reader::Operation op;
};

// Maps the first argument to an operation by exact name, searched in order.
constexpr Operation kOperations[] = {
    {"install", vask::reader::Operation::InstallTemplate},
    {"delete", vask::reader::Operation::DeleteUser},
    {"bypass", vask::reader::Operation::Bypass},
    {"clear", vask::reader::Operation::ClearAll},
};

struct Options
{
    // Always overwritten by parse before it is used.
    vask::reader::Operation op = vask::reader::Operation::ClearAll;
    vask::ReaderEndpoint reader;
    qint64 userId = -1; // -1: not given
    QString card;       // as given
};

// Empty or non-numeric text fails, as does a value outside low..high. For example, "0" fails the
// port range 1..65535.
bool intIn(const QString &text, int low, int high, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok && *value >= low && *value <= high;
}

bool parse(const QStringList &args, Options *o, QString *error)
{
    // Empty arguments give the end iterator, the same as an unknown name, so both get the same
    // message.
    const auto op =
        args.isEmpty()
            ? std::cend(kOperations)
            : std::find_if(std::cbegin(kOperations), std::cend(kOperations),
                           [&](const Operation &k) { return args.first() == QLatin1String(k.name); });
    if (op == std::cend(kOperations)) {
        *error = QStringLiteral("first name the operation: install, delete, bypass or clear");
        return false;
    }
    o->op = op->op;

    QString host, port, terminal, user;
    // Options start after the operation name. A repeated option keeps its last value.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        QString *into = a == QLatin1String("--host")       ? &host
                        : a == QLatin1String("--port")     ? &port
                        : a == QLatin1String("--terminal") ? &terminal
                        : a == QLatin1String("--user")     ? &user
                                                           : nullptr;
        if (!into) {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
        if (i + 1 >= args.size()) {
            *error = QStringLiteral("missing value for %1").arg(a);
            return false;
        }
        *into = args.at(++i);
    }

    int number = 0;
    o->reader.host = host.trimmed();
    if (o->reader.host.isEmpty()) {
        *error = QStringLiteral("--host is required");
        return false;
    }
    // A missing --port leaves an empty string, which fails here, so the port is required.
    if (!intIn(port, 1, 0xFFFF, &number)) {
        *error = QStringLiteral("--port takes a port from 1 to 65535");
        return false;
    }
    o->reader.port = quint16(number);
    // The packet carries one byte of the terminal number.
    if (!intIn(terminal, 0, 0xFF, &number)) {
        *error = QStringLiteral("--terminal takes a terminal number from 0 to 255");
        return false;
    }
    o->reader.terminal = number;

    const bool needsUser = o->op != vask::reader::Operation::ClearAll;
    // isNull separates "not given" from "given empty". An empty --user is non-null and is left for
    // userIdFromCard to judge.
    if (needsUser && user.isNull()) {
        *error = QStringLiteral("%1 needs --user (the card number)").arg(QLatin1String(op->name));
        return false;
    }
    if (!needsUser && !user.isNull()) {
        *error = QStringLiteral("clear removes every user and takes no --user");
        return false;
    }
    // The trimmed card is what the clash check and the messages use; userIdFromCard receives the
    // text as given.
    o->card = user.trimmed();
    if (needsUser && !vask::reader::userIdFromCard(user, &o->userId)) {
        *error = QStringLiteral("--user takes a card number of decimal digits");
        return false;
    }
    return true;
}

} // namespace

int cmdReader(Context &ctx, const QStringList &args)
{
    Options o;
    QString error;
    if (!parse(args, &o, &error)) {
        ctx.err << "vaskctl reader: " << error << " (see vaskctl --help)\n";
        return 2;
    }

    const vask::ReaderClient client;
    vask::ReaderResult result;
    // Opened only for operations that need the staff register. Install, which uses db below, is
    // one of them, so db is always set when it is read.
    std::optional<vask::TdmDB> db;
    if (o.op != vask::reader::Operation::ClearAll) {
        // A reader takes one card for another that shares its number: such a card is refused.
        db.emplace(ctx.dataDir);
        if (!db->connect()) {
            ctx.err << "vaskctl reader: cannot open the database: " << db->lastError() << "\n";
            return 1;
        }
        QString clash;
        if (!vask::reader::readerNumberClash(db->adoDB(), o.card, QString(), &clash, &error)) {
            ctx.err << "vaskctl reader: cannot read the staff register: " << error << "\n";
            return 1;
        }
        if (!clash.isEmpty()) {
            ctx.err << "vaskctl reader: card " << o.card << " refused: " << clash << "\n";
            return 1;
        }
    }
    // Every operation has a case, so result is always set by the reader client.
    switch (o.op) {
    case vask::reader::Operation::InstallTemplate:
        result = client.installTemplates(o.reader, db->adoDB(), o.userId);
        break;
    case vask::reader::Operation::DeleteUser:
        result = client.deleteUser(o.reader, o.userId);
        break;
    case vask::reader::Operation::Bypass:
        result = client.bypass(o.reader, o.userId);
        break;
    case vask::reader::Operation::ClearAll:
        result = client.clearAll(o.reader);
        break;
    }
    if (!result.ok) {
        ctx.err << "vaskctl reader: " << result.error << "\n";
        return 1;
    }
    return 0;
}

} // namespace vaskctl
