#include "reporting/outnowreport.h"

#include "reporting/journalexport.h"

#include <QIODevice>

namespace vask::reports {

const QStringList &outNowTitles()
{
    static const QStringList titles{QStringLiteral("Rack"),    QStringLiteral("Slot"),    QStringLiteral("Staff.No"),
                                    QStringLiteral("Name"),    QStringLiteral("Card.No"), QStringLiteral("Taken")};
    return titles;
}

QStringList outNowCells(const WeaponOut &w) { return {w.rack, w.slot, w.staffId, w.staffName, w.card, w.takenAt}; }

JournalRecord outNowRecord(const WeaponOut &w)
{
    JournalRecord r(JournalFieldCount);
    r[fTransDT] = w.takenAt;
    r[fStaffId] = w.staffId;
    r[fStaffName] = w.staffName;
    r[fCardNo] = w.card;
    r[fCtrlId] = w.rack;
    r[fAssetId] = w.slot;
    r[fTransCode] = QStringLiteral("53");
    r[fTransDecs] = QStringLiteral("Weapon Taken");
    return r;
}

bool writeOutNowCsv(QIODevice &out, const QList<WeaponOut> &rows, QString *error)
{
    auto line = [](const QStringList &cells) {
        QStringList quoted;
        for (const QString &c : cells)
            quoted << csvField(c);
        return quoted.join(QLatin1Char(',')).toUtf8() + "\r\n";
    };
    QByteArray text = line(outNowTitles());
    for (const WeaponOut &w : rows)
        text += line(outNowCells(w));
    if (out.write(text) == text.size())
        return true;
    if (error)
        *error = out.errorString();
    return false;
}

} // namespace vask::reports
