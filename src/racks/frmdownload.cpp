/*
 * Shows a modal window where the operator ticks racks, actions and optional cards, sets
 * fingerprint options, and starts a download. request() maps the ticks back to data by list
 * position. btnDownloadClick asks before any fingerprint delete or clear, builds a plan from the
 * database, and feeds its failure lines, reader steps and controller commands into a send window.
 * Reader steps run either one per operation or as one combined step for all readers. After the
 * send window closes, an audit entry is recorded, and the failure list is shown here when this
 * window is the one that reports it.
 */
#include "racks/frmdownload.h"

#include "shell/consoleaudit.h"
#include "shell/consoleservices.h"
#include "shell/frmsend.h"
#include "shell/sendwindows.h"
#include "core/dmdb.h"
#include "core/systemsettings.h"
#include "link/dmcommon.h"
#include "link/failurelist.h"
#include "ui/messages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QVBoxLayout>

namespace vask {

namespace {
// Every item is checkable and starts unchecked. request() maps rows back by index, so items keep
// the order of their source list.
QListWidget *checkList(const char *name, const QStringList &items, QWidget *parent)
{
    auto *l = new QListWidget(parent);
    l->setObjectName(QLatin1String(name));
    for (const QString &text : items) {
        auto *it = new QListWidgetItem(text, l);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(Qt::Unchecked);
    }
    return l;
}

QLabel *heading(const char *text, QWidget *parent)
{
    auto *l = new QLabel(QLatin1String(text), parent);
    l->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    return l;
}

// The indexes of the checked rows, in ascending order.
QList<int> ticked(const QListWidget *l)
{
    QList<int> rows;
    for (int i = 0; i < l->count(); ++i)
        if (l->item(i)->checkState() == Qt::Checked)
            rows << i;
    return rows;
}
} // namespace

TfrmDownload::TfrmDownload(ConsoleServices &services)
    : PopupWindow(services.parent, QSize(688, 560), 200, 100), m_services(services)
{
    setObjectName(QStringLiteral("frmDownload"));
    // rackNames is filled in m_racks order, so a ticked row i of clbCtrl is m_racks[i].
    m_services.common.allRacks(&m_racks);
    QStringList rackNames;
    for (const RackRow &r : std::as_const(m_racks))
        rackNames << r.name;
    QStringList actions;
    for (const download::Action a : download::allActions())
        actions << download::actionCaption(a);
    QStringList cards;
    QSqlQuery q(m_services.db.adoDB());
    // If the query fails, the card list stays empty and no error is shown.
    if (q.exec(QStringLiteral("SELECT CardId, StaffName FROM TUser ORDER BY CardId")))
        while (q.next())
            cards << QStringLiteral("%1 - %2").arg(q.value(0).toString(), q.value(1).toString());

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(24, 12, 24, 24);
    v->addWidget(makeTitle(QStringLiteral("Download/ Diagnostic")));
    auto *g = new QGridLayout;
    m_clbCtrl = checkList("clbCtrl", rackNames, this);
    m_clbAction = checkList("clbAction", actions, this);
    m_clbAction->setFlow(QListView::LeftToRight);
    m_clbAction->setWrapping(true);
    m_clbAction->setGridSize(QSize(170, 22)); // three columns
    m_clbCard = checkList("clbCard", cards, this);
    g->addWidget(heading("1. Select Rack", this), 0, 0);
    g->addWidget(m_clbCtrl, 1, 0, 3, 1);
    g->addWidget(heading("2. Select Action to perform", this), 0, 1);
    g->addWidget(m_clbAction, 1, 1);
    g->addWidget(heading("3. Specify cards to download (optional)", this), 2, 1);
    g->addWidget(m_clbCard, 3, 1);
    v->addLayout(g, 1);

    auto *options = new QHBoxLayout;
    m_chkFP = new QCheckBox(QStringLiteral("Inc Fingerprint"), this);
    m_chkFP->setObjectName(QStringLiteral("chkFP"));
    m_chkFP->setStyleSheet(QStringLiteral("color: white;"));
    options->addWidget(m_chkFP);
    auto *rg = new QWidget(this);
    rg->setObjectName(QStringLiteral("rgSubDet"));
    auto *rl = new QHBoxLayout(rg);
    m_rgSubDet = new QButtonGroup(this);
    int id = 0;
    // The button ids run 0 to 3 in this order; request() casts checkedId() + 1 to
    // download::Fingerprint.
    for (const char *caption : {"Install", "Bypass", "Delete", "Clear All "}) {
        auto *b = new QRadioButton(QLatin1String(caption), rg);
        b->setStyleSheet(QStringLiteral("color: white;"));
        m_rgSubDet->addButton(b, id++);
        rl->addWidget(b);
    }
    // Install is preselected, so the exclusive group always has a checked id.
    m_rgSubDet->button(0)->setChecked(true);
    options->addWidget(rg);
    // Each rack under its own mutex at once, instead of one after the other.
    m_chkParallel = new QCheckBox(QStringLiteral("Racks in parallel"), this);
    m_chkParallel->setObjectName(QStringLiteral("chkParallel"));
    m_chkParallel->setStyleSheet(QStringLiteral("color: white;"));
    options->addWidget(m_chkParallel);
    options->addStretch(1);
    auto *btnDownload = new QPushButton(QStringLiteral("Download"), this);
    btnDownload->setObjectName(QStringLiteral("btnDownload"));
    auto *btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    options->addWidget(btnDownload);
    options->addWidget(btnClose);
    v->addLayout(options);

    m_pmnuCmd = new QMenu(this);
    m_pmnuCmd->setObjectName(QStringLiteral("pmnuCmd"));
    connect(m_pmnuCmd->addAction(QStringLiteral("Select All")), &QAction::triggered, this, [this] { setAllCards(true); });
    connect(m_pmnuCmd->addAction(QStringLiteral("Unselect All")), &QAction::triggered, this,
            [this] { setAllCards(false); });
    // Double-clicking a card opens the select-all / unselect-all menu just right of the cursor.
    connect(m_clbCard, &QListWidget::itemDoubleClicked, this,
            [this] { m_pmnuCmd->popup(QCursor::pos() + QPoint(10, 0)); });
    connect(btnDownload, &QPushButton::clicked, this, &TfrmDownload::btnDownloadClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmDownload::setAllCards(bool on)
{
    for (int i = 0; i < m_clbCard->count(); ++i)
        m_clbCard->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// Racks come from m_racks and actions from allActions(), both by row index and in the order used
// to fill the lists. Each card is the first six characters of its "CardId - StaffName" text. The
// fingerprint choice is set only when Inc Fingerprint is ticked and the User action is chosen; for
// example, Delete (id 2) gives the Fingerprint value 3.
download::Request TfrmDownload::request() const
{
    download::Request req;
    for (const int i : ticked(m_clbCtrl))
        req.racks << m_racks.at(i);
    const QList<download::Action> all = download::allActions();
    for (const int i : ticked(m_clbAction))
        req.actions << all.at(i);
    for (const int i : ticked(m_clbCard))
        req.cards << m_clbCard->item(i)->text().left(6);
    if (m_chkFP->isChecked() && req.actions.contains(download::Action::User))
        req.fingerprint = static_cast<download::Fingerprint>(m_rgSubDet->checkedId() + 1);
    // The default card PIN is read from the ini file on every request.
    req.pin = SystemSettings(m_services.db.dataDir().iniPath()).defaultCardPin();
    return req;
}

void TfrmDownload::btnDownloadClick()
{
    const download::Request req = request();
    // Only the two fingerprint choices that remove data ask first; cancelling returns before
    // anything is built or sent.
    if (req.fingerprint == download::Fingerprint::ClearAll || req.fingerprint == download::Fingerprint::Delete) {
        QStringList names;
        for (const RackRow &r : req.racks)
            names << r.name.trimmed();
        const QString what = req.fingerprint == download::Fingerprint::ClearAll
                                 ? QStringLiteral("Clear every fingerprint of the readers of %1?")
                                 : QStringLiteral("Delete the fingerprints of the ticked cards from the readers of %1?");
        if (!ui::confirm(this, what.arg(names.join(QStringLiteral(", ")))))
            return;
    }
    download::Plan plan;
    QString error;
    // If building the plan fails, the error is shown and no send window opens.
    if (!download::build(m_services.db.adoDB(), req, &plan, &error)) {
        ui::generalError(this, error);
        return;
    }
    SendWindows &send = m_services.send;
    // Creating the window empties the failure list, so the plan's failure lines must be added
    // after it.
    const std::unique_ptr<TfrmSend> w = send.create(this); // empties the failure list
    for (const QString &line : std::as_const(plan.failures))
        send.failureList().addLine(line);
    if (!plan.readerOps.isEmpty()) {
        QList<ReaderStep> steps;
        // In parallel, one step runs all operations, copies each returned line straight into the
        // failure list and succeeds only when there were none. Its own failure line is left empty
        // because the lines are already in the list.
        if (m_chkParallel->isChecked()) {
            // Every reader at once, each reader's steps in order; their lines go to the list.
            FailureList &failures = send.failureList();
            steps << ReaderStep{QStringLiteral("Fingerprints on the readers of %1 racks").arg(req.racks.size()),
                                [ops = plan.readerOps, &failures] {
                                    const QStringList lines = download::run(ops, true);
                                    for (const QString &line : lines)
                                        failures.addLine(line);
                                    return ReaderResult{lines.isEmpty(), 0, lines.join(QLatin1Char('\n'))};
                                },
                                QString()};
        } else {
            // In sequence, each operation is its own step, with its own caption and failure line.
            for (const download::ReaderOp &op : std::as_const(plan.readerOps))
                steps << ReaderStep{op.caption, [op] { return download::run(op); }, op.failureLine};
        }
        send.runReaderJob(this, steps);
    }
    for (const download::Command &c : std::as_const(plan.commands))
        w->addEntry(c.entry, c.caption, c.target);
    // The send window finishes and reports by itself only when there is no fingerprint work and no
    // plan failures. Otherwise this window shows the failure list after the modal returns, and
    // only if the list is not empty.
    const bool reportHere = req.fingerprint != download::Fingerprint::None || !plan.failures.isEmpty();
    w->setSelfFinish(!reportHere);
    w->setParallel(m_chkParallel->isChecked());
    ui::execModal(*w);
    // The audit entry records whatever lines the failure list holds once the send window closes,
    // whether or not they are shown.
    consoleaudit::record(m_services, download::auditEntry(req, send.failureList().lines()), this);
    if (reportHere && !send.failureList().isEmpty())
        send.showFailures(this);
}

void openDownload(ConsoleServices &s)
{
    TfrmDownload w(s);
    ui::execModal(w);
}

} // namespace vask
