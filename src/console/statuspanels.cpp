#include "console/statuspanels.h"

#include "core/timestamp.h"

#include <QDateTime>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

namespace vask {

StatusPanels::StatusPanels(QStatusBar *bar) : QObject(bar)
{
    m_status0 = new QLabel(bar);
    m_status0->setObjectName(QStringLiteral("StatusPanel0"));
    m_statusJournal = new QLabel(bar);
    m_statusJournal->setObjectName(QStringLiteral("StatusJournal"));
    m_statusJournal->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_statusRole = new QLabel(bar);
    m_statusRole->setObjectName(QStringLiteral("StatusRole"));
    m_statusRights = new QLabel(bar);
    m_statusRights->setObjectName(QStringLiteral("StatusRights"));
    m_statusRights->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_statusReceipt = new QLabel(bar);
    m_statusReceipt->setObjectName(QStringLiteral("StatusReceipt"));
    m_statusQual = new QLabel(bar);
    m_statusQual->setObjectName(QStringLiteral("StatusQual"));
    m_statusQual->setStyleSheet(QStringLiteral("color: #b06000;"));
    m_statusDaily = new QLabel(bar);
    m_statusDaily->setObjectName(QStringLiteral("StatusDaily"));
    m_status1 = new QLabel(bar);
    m_status1->setObjectName(QStringLiteral("StatusPanel1"));
    m_status1->setFixedWidth(200);
    m_status1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->addWidget(m_status0, 1);
    bar->addWidget(m_statusJournal);
    bar->addWidget(m_statusRights);
    bar->addWidget(m_statusReceipt);
    bar->addWidget(m_statusQual);
    bar->addWidget(m_statusDaily);
    bar->addPermanentWidget(m_statusRole);
    bar->addPermanentWidget(m_status1);

    m_TTime = new QTimer(this);
    m_TTime->setObjectName(QStringLiteral("TTime"));
    m_TTime->setInterval(1000);
    connect(m_TTime, &QTimer::timeout, this, &StatusPanels::tick);
    m_TTime->start();
}

void StatusPanels::setOperator(const QString &userIdAsTyped)
{
    m_status0->setText(userIdAsTyped.isEmpty() ? QString() : QStringLiteral("Current User: %1").arg(userIdAsTyped));
}

void StatusPanels::setJournalWarning(const QString &text) { m_statusJournal->setText(text); }

void StatusPanels::setRole(const QString &text) { m_statusRole->setText(text); }
QString StatusPanels::role() const { return m_statusRole->text(); }

void StatusPanels::setRightsWarning(const QString &text) { m_statusRights->setText(text); }
void StatusPanels::showReceiptPdf(const QString &path)
{
    m_statusReceipt->setText(QStringLiteral("No printer: receipt written to %1").arg(path));
}

void StatusPanels::setQualificationSource(std::function<QString()> source)
{
    m_qualSource = std::move(source);
    refreshQualification();
}

void StatusPanels::refreshQualification()
{
    m_statusQual->setText(m_qualSource ? m_qualSource() : QString());
}

void StatusPanels::showDailyJobs(const QString &line) { m_statusDaily->setText(line); }

void StatusPanels::tick()
{
    // Dates change slowly: the list is read again every ten minutes.
    if (++m_ticks % 600 == 0)
        refreshQualification();
    m_status1->setText(timestamp::dateTime(QDateTime::currentDateTime()) + QStringLiteral("     "));
}

} // namespace vask
