/*
 * Sends one frame to a controller and prints its reply as upper-case hex bytes separated by
 * spaces. Options are first collected as strings and then checked. Host and port are required. The
 * code must be exactly two characters, and code and data must hold only characters up to U+00FF so
 * that toLatin1 keeps them intact. Reply delay and attempts start from the link settings in the
 * data folder's ini file, and each option given overrides one of them. Exit code 2 means bad
 * options, 1 a failed exchange, and 0 a reply.
 */
#include "core/systemsettings.h"
#include "link/frame.h"
#include "vaskctl.h"

namespace vaskctl {

namespace {

// Moves *i onto the option's value. When the option is the last argument it returns false and
// leaves *i unchanged; for example, args {"--host"} with i 0 gives false.
bool takeValue(const QStringList &args, qsizetype *i, QString *value)
{
    if (*i + 1 >= args.size())
        return false;
    *value = args.at(++*i);
    return true;
}

// True when every character is at most U+00FF, so QString::toLatin1 loses nothing. An empty string
// counts as true.
bool isLatin1(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

} // namespace

int cmdExchange(Context &ctx, const QStringList &args)
{
    QString host, port, code, data, attempts, delay;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // Each known option selects the string it fills. Given twice, an option keeps its later
        // value.
        QString *into = a == QLatin1String("--host")          ? &host
                        : a == QLatin1String("--port")        ? &port
                        : a == QLatin1String("--code")        ? &code
                        : a == QLatin1String("--data")        ? &data
                        : a == QLatin1String("--attempts")    ? &attempts
                        : a == QLatin1String("--reply-delay") ? &delay
                                                              : nullptr;
        if (!into || !takeValue(args, &i, into)) {
            ctx.err << "vaskctl exchange: " << (into ? "missing value for " : "unknown option ") << a << "\n";
            return 2;
        }
    }
    bool ok = false;
    // A missing --port leaves an empty string, which toInt rejects, so ok being false covers that
    // case too.
    const int portNumber = port.toInt(&ok);
    if (host.isEmpty() || !ok || portNumber < 1 || portNumber > 0xFFFF) {
        ctx.err << "vaskctl exchange: --host and --port (1 to 65535) are required\n";
        return 2;
    }
    if (code.size() != 2 || !isLatin1(code) || !isLatin1(data)) {
        ctx.err << "vaskctl exchange: --code takes two characters; code and data must be single-byte text\n";
        return 2;
    }

    const vask::LinkSettings link = vask::SystemSettings(ctx.dataDir.iniPath()).readLinkSettings();
    vask::ExchangeTiming timing{link.replyDelayMs, link.attempts};
    if (!attempts.isEmpty()) {
        const int n = attempts.toInt(&ok);
        if (!ok) {
            ctx.err << "vaskctl exchange: --attempts takes an integer\n";
            return 2;
        }
        // The parsed count goes through SystemSettings::attemptsFrom rather than being used as
        // given.
        timing.attempts = vask::SystemSettings::attemptsFrom(n);
    }
    if (!delay.isEmpty()) {
        const int ms = delay.toInt(&ok);
        if (!ok || ms < 0) {
            ctx.err << "vaskctl exchange: --reply-delay takes milliseconds, 0 or more\n";
            return 2;
        }
        timing.replyDelayMs = ms;
    }

    const vask::ExchangeResult r =
        vask::exchangeFrame(timing, code.toLatin1(), data.toLatin1(), host, quint16(portNumber));
    if (!r.ok) {
        ctx.out << "failed\n";
        return 1;
    }
    // For example, reply bytes 0x02 0x41 print as "02 41".
    ctx.out << r.reply.toHex(' ').toUpper() << "\n";
    return 0;
}

} // namespace vaskctl
