/*
 * A modal dialog asking what to create when the data folder has no database yet. Each button ends
 * the dialog with its Choice value as the result of exec. Cancel equals QDialog::Rejected, so
 * closing the window or pressing Escape reads the same as the Cancel button.
 */
#include "console/frmfirststart.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vask {

TfrmFirstStart::TfrmFirstStart(const QString &dataFolder, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmFirstStart"));
    setWindowTitle(QStringLiteral("VASK"));
    setModal(true);
    auto *v = new QVBoxLayout(this);
    auto *text = new QLabel(QStringLiteral("There is no database in the data folder %1 yet.\n"
                                           "The demo database holds racks, staff and floor plans to try the "
                                           "console with the rack simulator.")
                                .arg(dataFolder),
                            this);
    text->setObjectName(QStringLiteral("lblText"));
    text->setWordWrap(true);
    v->addWidget(text);
    auto *buttons = new QHBoxLayout;
    // Each button closes the dialog through done with its own choice. Auto-default is off, so
    // Enter goes only to the button made default below.
    auto button = [this, buttons](const char *name, const QString &caption, int choice) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, choice] { done(choice); });
        return b;
    };
    // Enter picks the empty database, not the demo one.
    button("btnEmpty", QStringLiteral("Create an empty database"), EmptyDatabase)->setDefault(true);
    button("btnDemo", QStringLiteral("Create the demo database"), DemoDatabase);
    button("btnCancel", QStringLiteral("Cancel"), Cancel);
    v->addLayout(buttons);
}

} // namespace vask
