/*
 * Builds and reads drop-down items shaped as "key - description". The exact key rides along as
 * item data, and the item text is parsed only for items that carry no data.
 */
#include "ui/choicelist.h"

#include <QComboBox>

namespace vask::ui::choice {

QString itemText(const QString &key, const QString &description)
{
    return key + QStringLiteral(" - ") + description;
}

void addItem(QComboBox *box, const QString &key, const QString &description)
{
    box->addItem(itemText(key, description), key);
}

void fill(QComboBox *box, const QList<QPair<QString, QString>> &keysAndDescriptions)
{
    box->clear();
    for (const auto &kd : keysAndDescriptions)
        addItem(box, kd.first, kd.second);
    // Leaves nothing chosen, so currentKey returns empty until an item is picked.
    box->setCurrentIndex(-1);
}

QString currentKey(const QComboBox *box)
{
    const int i = box->currentIndex();
    if (i < 0)
        return {};
    const QVariant key = box->itemData(i);
    return key.isValid() ? key.toString() : keyFromText(box->itemText(i));
}

bool selectKey(QComboBox *box, const QString &key)
{
    for (int i = 0; i < box->count(); ++i) {
        const QVariant data = box->itemData(i);
        if ((data.isValid() ? data.toString() : keyFromText(box->itemText(i))) == key) {
            box->setCurrentIndex(i);
            return true;
        }
    }
    box->setCurrentIndex(-1);
    return false;
}

QString keyFromText(const QString &text)
{
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return text;
    // Also drops the character just before the dash: "AB - Desc" has its dash at 3, giving left(2)
    // = "AB". A dash at 0 gives an empty key.
    return text.left(qMax<qsizetype>(0, dash - 1));
}

} // namespace vask::ui::choice
