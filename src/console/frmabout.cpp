/*
 * Builds the fixed-size modal About dialog, with the logo, the program name with its build
 * version, and a build label stacked in a vertical layout.
 */
#include "console/frmabout.h"

#include "core/buildinfo.h"
#include "shell/consoleservices.h"
#include "ui/popupwindow.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vask {

TfrmAbout::TfrmAbout(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    setModal(true);
    auto *v = new QVBoxLayout(this);
    auto *logo = new QLabel(this);
    logo->setPixmap(ui::picture(QStringLiteral("logo.png")));
    logo->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel(QStringLiteral("Vaskary v") + buildinfo::version(), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont f = title->font();
    f.setBold(true);
    // The title is bold and four points larger than the label's default font.
    f.setPointSize(f.pointSize() + 4);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    auto *build = new QLabel(QStringLiteral("Build: 2010 0505"), this);
    build->setObjectName(QStringLiteral("lblBuild"));
    build->setAlignment(Qt::AlignCenter);
    v->addWidget(logo);
    v->addWidget(title);
    v->addWidget(build);
    // The fixed size overrides whatever size the layout would ask for.
    setFixedSize(260, 160);
}

} // namespace vask
