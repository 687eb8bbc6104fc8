/*
 * Turns the rows produced by weaponsOutNow into three shapes: cells under outNowTitles for the
 * screen and the CSV, and a JournalRecord for the printed journal log. writeOutNowCsv builds the
 * whole file in memory and then writes it in a single call.
 */
#include "reporting/outnowreport.h"

#include "reporting/journalexport.h"

#include <QIODevice>

namespace vask::reports {

const QStringList &outNowTitles()
{
    static const QStringList titles{QStringLiteral("Rack"),    QStringLiteral("Slot"),    QStringLiteral("Staff.No"),
                                    QStringLiteral("Name"),    QStringLiteral("Card.No"), QStringLiteral("Taken"),
                                    QStringLiteral("Due"),     QStringLiteral("Overdue")};
    return titles;
}

QString overdueMark(const WeaponOut &w) { return w.overdue ? QStringLiteral("OVERDUE") : QString(); }

// The cell order must match outNowTitles, because the CSV header and each row are written by
// position.
QStringList outNowCells(const WeaponOut &w)
{
    return {w.rack, w.slot, w.staffId, w.staffName, w.card, w.takenAt, w.dueAt, overdueMark(w)};
}

JournalRecord outNowRecord(const WeaponOut &w)
{
    // Fields left unset stay empty, so the record has no TransDTNo or TransType. The rack goes in
    // the CtrlId column and the slot in the AssetId column.
    std::array<QByteArray, JournalFieldCount> text;
    text[fTransDT] = w.takenAt.toUtf8();
    text[fStaffId] = w.staffId.toUtf8();
    text[fStaffName] = w.staffName.toUtf8();
    text[fCardNo] = w.card.toUtf8();
    text[fCtrlId] = w.rack.toUtf8();
    text[fAssetId] = w.slot.toUtf8();
    text[fTransCode] = QByteArrayLiteral("53");
    text[fTransDecs] = QByteArrayLiteral("Weapon Taken");
    // The views point into `text`, which still exists while the JournalRecord constructor runs.
    JournalRowView fields;
    for (int i = 0; i < JournalFieldCount; ++i)
        fields[i] = text[i];
    return JournalRecord(fields);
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
    // A short write counts as a failure. The device's errorString is passed on and nothing is
    // retried.
    if (out.write(text) == text.size())
        return true;
    if (error)
        *error = out.errorString();
    return false;
}

} // namespace vask::reports
