// The editors of the time registers: time sets, time zones and holidays. Time sets and
// time zones are sent to every rack on every save.
#include "admin/editors.h"
#include "admin/frmview.h"
#include "shell/registereditor.h"
#include "core/tables.h"
#include "link/commands.h"
#include "ui/choicelist.h"
#include "ui/numberfield.h"

#include "ui/popupwindow.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSqlQuery>

namespace vask {

namespace {

// Time set and time zone numbers travel in two digits.
bool readNumber(const QString &text, const char *what, int *out, QString *error)
{
    // readInteger sets the error when the text is no number; the range check follows, so "100" and
    // "-1" fail here with the register named in the message.
    if (!ui::readInteger(text, out, error))
        return false;
    if (*out < 0 || *out > 99) {
        *error = QStringLiteral("The %1 number must be from 0 to 99.").arg(QLatin1String(what));
        return false;
    }
    return true;
}

// A bound of an interval: four digits HHMM, a real time of day.
bool validBound(const QString &typed)
{
    // Accepts 0000 to 2359: hours 00-19 or 20-23, minutes 00-59, so "2400" and "1260" fail. Blanks
    // around the digits are ignored by the match.
    static const QRegularExpression hhmm(QStringLiteral("^([01][0-9]|2[0-3])[0-5][0-9]$"));
    return hhmm.match(typed.trimmed()).hasMatch();
}

class TfrmEditTs : public RegisterEditor
{
public:
    explicit TfrmEditTs(TfrmView &view)
        : RegisterEditor(view, "TsId", {QStringLiteral("TimeSet Listing - Add"), QStringLiteral("TimeSet Listing - Edit")})
    {
        setObjectName(QStringLiteral("frmEditTs"));
        auto *gb = new QGroupBox(this);
        gb->setObjectName(QStringLiteral("gbDet"));
        auto *g = new QGridLayout(gb);
        // Six boxes starting at "0000": m_bounds 0-2 are the starts and 3-5 the ends, the same
        // order as kColumns.
        for (int i = 0; i < 6; ++i) {
            auto *e = new QLineEdit(QStringLiteral("0000"), gb);
            e->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
            e->setMaxLength(4);
            m_bounds << e;
        }
        // Row i shows interval i+1 as start box i, a dash, then end box i+3.
        for (int i = 0; i < 3; ++i) {
            g->addWidget(ui::fieldLabel(QStringLiteral("Interval %1").arg(i + 1), gb), i, 0);
            g->addWidget(m_bounds.at(i), i, 1);
            g->addWidget(ui::fieldLabel(QStringLiteral("--"), gb), i, 2);
            g->addWidget(m_bounds.at(i + 3), i, 3);
        }
        fieldLayout()->addWidget(gb, 2, 0, 1, 2);
    }

    void fill(const QSqlRecord &row) override
    {
        // The number is shown in three digits, the same form numberedChoices uses for time set
        // keys.
        txtName()->setText(commands::decimal(row.value(QStringLiteral("TsId")).toLongLong(), 3));
        secondField()->setText(row.value(QStringLiteral("TsDesc")).toString());
        // Box i is filled from column kColumns[i].
        for (int i = 0; i < 6; ++i)
            m_bounds.at(i)->setText(row.value(QLatin1String(kColumns[i])).toString());
    }

protected:
    bool saveRoutine(ui::EditMode, QString *error) override
    {
        int number = 0;
        // The key must be a number from 0 to 99 before the bounds or the register key are checked.
        if (!readNumber(key(), "time set", &number, error))
            return false;
        // The first bad box stops the save, with its text quoted in the message.
        for (QLineEdit *b : std::as_const(m_bounds))
            if (!validBound(b->text())) {
                *error = QStringLiteral("\"%1\" is no time of day: write it as four digits HHMM.").arg(b->text());
                return false;
            }
        // The parsed number is handed to the key check as well.
        if (!checkKey(QStringLiteral("TTimeSet"), false, error, number))
            return false;
        sql::Values values{{QStringLiteral("TsId"), number}, {QStringLiteral("TsDesc"), secondField()->text()}};
        for (int i = 0; i < 6; ++i)
            values << qMakePair(QLatin1String(kColumns[i]), QVariant(m_bounds.at(i)->text()));
        // The racks get the time set only after the row is stored; a failed store sends nothing.
        if (!storeRow(QStringLiteral("TTimeSet"), values, error))
            return false;
        // b(0) and b(3) are interval 1's start and end, because m_bounds keeps the starts at 0-2
        // and the ends at 3-5.
        const auto b = [this](int i) { return m_bounds.at(i)->text(); };
        // Interval 1 start and end, then 2, then 3.
        sendToAllRacks({commands::timeSet({number, b(0), b(3), b(1), b(4), b(2), b(5)})},
                       {QStringLiteral("Sending Time Set %1").arg(number)});
        return true;
    }

private:
    static constexpr const char *kColumns[6] = {"I1From", "I2From", "I3From", "I1To", "I2To", "I3To"};
    QList<QLineEdit *> m_bounds; // Edit1..Edit6
};

// "000 - No Access", "001 - Full Access", then the rows of a register, numbers in three digits.
QList<QPair<QString, QString>> numberedChoices(const QSqlDatabase &db, const QString &sql)
{
    // Keys 000 and 001 always come first, ahead of every row of the register.
    QList<QPair<QString, QString>> items{{QStringLiteral("000"), QStringLiteral("No Access")},
                                         {QStringLiteral("001"), QStringLiteral("Full Access")}};
    QSqlQuery q(db);
    // A failed query still leaves the two fixed choices.
    if (q.exec(sql))
        while (q.next())
            items << qMakePair(commands::decimal(q.value(0).toLongLong(), 3), q.value(1).toString());
    return items;
}

class TfrmEditTz : public RegisterEditor
{
public:
    explicit TfrmEditTz(TfrmView &view)
        : RegisterEditor(view, "TzId",
                         {QStringLiteral("TimeZone Listing - Add"), QStringLiteral("TimeZone Listing - Edit"), false})
    {
        setObjectName(QStringLiteral("frmEditTz"));
        auto *gb = new QGroupBox(this);
        gb->setObjectName(QStringLiteral("gbDet"));
        auto *g = new QGridLayout(gb);
        // All eight combos share one list, read once when the editor opens.
        const auto items =
            numberedChoices(db(), QStringLiteral("SELECT TsId, TsDesc FROM TTimeSet ORDER BY TsId"));
        for (int i = 0; i < 8; ++i) {
            auto *cb = new QComboBox(gb);
            cb->setObjectName(QStringLiteral("cb%1").arg(i + 1));
            ui::choice::fill(cb, items);
            cb->setCurrentIndex(0);
            // i % 4 gives the row and (i / 4) * 2 the column: Mon to Thu sit in columns 0-1, Fri
            // to Hol in columns 2-3. Sat (i = 5) lands on row 1, label in column 2, combo in
            // column 3.
            g->addWidget(ui::fieldLabel(QLatin1String(kLabels[i]), gb), i % 4, (i / 4) * 2);
            g->addWidget(cb, i % 4, (i / 4) * 2 + 1);
            m_days << cb;
        }
        fieldLayout()->addWidget(gb, 2, 0, 1, 2);
    }

    void fill(const QSqlRecord &row) override
    {
        txtName()->setText(commands::decimal(row.value(QStringLiteral("TzId")).toLongLong(), 3));
        secondField()->setText(row.value(QStringLiteral("TzDesc")).toString());
        for (int i = 0; i < 8; ++i)
            ui::choice::selectKey(m_days.at(i), commands::decimal(row.value(QLatin1String(kColumns[i])).toLongLong(), 3));
    }

protected:
    bool saveRoutine(ui::EditMode, QString *error) override
    {
        int number = 0;
        if (!readNumber(key(), "time zone", &number, error))
            return false;
        int day[8];
        for (int i = 0; i < 8; ++i) {
            // A day with no selection stops the save and names the day.
            if (m_days.at(i)->currentIndex() < 0) {
                *error = QStringLiteral("Choose a time set for %1.").arg(QLatin1String(kLabels[i]));
                return false;
            }
            // The choice key, such as "001", is parsed back to an integer for both the column and
            // the rack command.
            if (!ui::readInteger(ui::choice::currentKey(m_days.at(i)), &day[i], error))
                return false;
        }
        if (!checkKey(QStringLiteral("TTimeZone"), false, error, number))
            return false;
        sql::Values values{{QStringLiteral("TzId"), number}, {QStringLiteral("TzDesc"), secondField()->text()}};
        for (int i = 0; i < 8; ++i)
            values << qMakePair(QLatin1String(kColumns[i]), QVariant(day[i]));
        if (!storeRow(QStringLiteral("TTimeZone"), values, error))
            return false;
        // Every save sends both the time zone and the access level of the same number, with one
        // caption each.
        sendToAllRacks({commands::timeZone({number, day[0], day[1], day[2], day[3], day[4], day[5], day[6], day[7]}),
                        commands::accessLevel(number)},
                       {QStringLiteral("Sending Time Zone %1").arg(number),
                        QStringLiteral("Sending Access Level %1").arg(number)});
        return true;
    }

private:
    // Same column names as kDays in the view, which counts the time zones naming a time set before
    // it is deleted.
    static constexpr const char *kColumns[8] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Hol1"};
    static constexpr const char *kLabels[8] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Hol"};
    QList<QComboBox *> m_days; // cb1..cb8
};

class TfrmEditHol : public RegisterEditor
{
public:
    explicit TfrmEditHol(TfrmView &view)
        : RegisterEditor(view, "HolName",
                         {QStringLiteral("Holiday Listing - Add"), QStringLiteral("Holiday Listing - Edit"), false})
    {
        setObjectName(QStringLiteral("frmEditHol"));
        // A new holiday starts at today's date.
        m_dpHol = new QDateEdit(QDate::currentDate(), this);
        m_dpHol->setObjectName(QStringLiteral("dpHol"));
        m_dpHol->setCalendarPopup(true);
        m_dpHol->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        fieldLayout()->addWidget(ui::fieldLabel(QStringLiteral("Date Select"), this), 2, 0);
        fieldLayout()->addWidget(m_dpHol, 2, 1);
    }

    void fill(const QSqlRecord &row) override
    {
        txtName()->setText(row.value(QStringLiteral("HolName")).toString());
        secondField()->setText(row.value(QStringLiteral("HolDesc")).toString());
        // Hol1 holds yyyyMMdd; an unreadable value falls back to today rather than an empty date.
        const QDate d = QDate::fromString(row.value(QStringLiteral("Hol1")).toString().trimmed(), QStringLiteral("yyyyMMdd"));
        m_dpHol->setDate(d.isValid() ? d : QDate::currentDate());
    }

protected:
    bool saveRoutine(ui::EditMode, QString *error) override
    {
        const QDate d = m_dpHol->date();
        if (!d.isValid()) {
            *error = QStringLiteral("Choose a real date.");
            return false;
        }
        if (!checkKey(QStringLiteral("THoliday"), false, error))
            return false;
        // Stored as yyyyMMdd, the format fill and the view's holiday push read back. Holidays are
        // not sent on save; the view sends them all after its window closes.
        return storeRow(QStringLiteral("THoliday"),
                        {{QStringLiteral("HolName"), key()},
                         {QStringLiteral("HolDesc"), secondField()->text()},
                         {QStringLiteral("Hol1"), d.toString(QStringLiteral("yyyyMMdd"))}},
                        error);
    }

private:
    QDateEdit *m_dpHol;
};

} // namespace

namespace editors {
void timeSet(TfrmView &view, ui::EditMode mode)
{
    TfrmEditTs editor(view);
    editor.run(mode);
}
void timeZone(TfrmView &view, ui::EditMode mode)
{
    TfrmEditTz editor(view);
    editor.run(mode);
}
void holiday(TfrmView &view, ui::EditMode mode)
{
    TfrmEditHol editor(view);
    editor.run(mode);
}
} // namespace editors

} // namespace vask
