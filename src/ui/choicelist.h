#pragma once

#include <QList>
#include <QPair>
#include <QString>

class QComboBox;

namespace vask::ui::choice {

// Drop-down items read "key - description"; each carries its exact key as item data,
// and that key is what gets stored (a key may itself hold " - ").
QString itemText(const QString &key, const QString &description);
void addItem(QComboBox *box, const QString &key, const QString &description);
void fill(QComboBox *box, const QList<QPair<QString, QString>> &keysAndDescriptions);
// The key of the current item; empty when nothing is chosen.
QString currentKey(const QComboBox *box);
// Chooses the first item whose key equals `key`; nothing chosen (and false) when none does.
bool selectKey(QComboBox *box, const QString &key);
// The key as read from an item's text: up to two characters before its first "-".
QString keyFromText(const QString &itemText);

} // namespace vask::ui::choice
