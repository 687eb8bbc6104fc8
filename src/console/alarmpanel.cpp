/*
 * Drives the alarm display: a header strip that flashes yellow and red, a tone played on its own
 * thread, and the list of unanswered alarm marks with their slot highlights in TdmCommon.
 * handOff() starts the strip and the tone and queues a Mark, and noteStored() later attaches the
 * journal sequence to it. An acknowledgement, either local through advtbAlarmClick() or remote
 * through acknowledgedElsewhere(), drops the answered marks through dropMarks() and stops the
 * strip once none remain. The tone keeps sounding while AlarmTone's raised count exceeds its shown
 * count.
 */
#include "console/alarmpanel.h"

#include "console/statuspanels.h"
#include "core/datadir.h"
#include "link/dmcommon.h"
#include "reporting/receiptqueue.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QApplication>
#include <QAudioDevice>
#include <QDateTime>
#include <QMouseEvent>
#include <QLabel>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace vask {

namespace {
constexpr int kWeaponMissing = 0x73;

QString stripStyle(const char *colour)
{
    return QStringLiteral("#pnlNotify { background: %1; }").arg(QLatin1String(colour));
}
} // namespace

// Lives on the tone thread. Its timer and sound effect are created there lazily, so they belong to
// that thread's event loop.
struct AlarmTone::Worker : QObject
{
    explicit Worker(AlarmTone &t) : tone(t) {}

    AlarmTone &tone;
    QTimer *timer = nullptr;
    QSoundEffect *effect = nullptr;
    bool checked = false;

    void begin()
    {
        if (!timer) {
            timer = new QTimer(this);
            timer->setInterval(1000);
            QObject::connect(timer, &QTimer::timeout, this, [this] { tick(); });
        }
        // Only the first begin() of a run sounds at once; a repeat while the timer runs keeps the
        // one-second rhythm.
        if (!timer->isActive()) {
            tick();
            timer->start();
        }
    }
    void end()
    {
        if (timer)
            timer->stop();
        if (effect)
            effect->stop();
    }
    void tick()
    {
        // Clearing m_sounding from any thread silences the worker at its next tick, even before a
        // queued end() arrives.
        if (!tone.m_sounding.load()) {
            end();
            return;
        }
        // The audio outputs are looked up only once. If there were none at that moment, every
        // later tick uses the bell.
        if (!checked) {
            checked = true;
            // The bell is silent on most desktops: our tone wherever there is an audio output.
            if (!QMediaDevices::audioOutputs().isEmpty()) {
                effect = new QSoundEffect(this);
                effect->setObjectName(QStringLiteral("alarmTone"));
                effect->setSource(DataDir::assetUrl(QStringLiteral("sound/alarm.wav")));
            }
        }
        // A sound that failed to load falls back to the bell on every tick.
        if (effect && effect->status() != QSoundEffect::Error) {
            effect->play();
            tone.m_lastSound.store(Sound::Tone);
        } else {
            QApplication::beep();
            tone.m_lastSound.store(Sound::Bell);
        }
        ++tone.m_plays;
    }
};

AlarmTone::AlarmTone() : m_thread(new QThread), m_worker(new Worker(*this))
{
    m_thread->setObjectName(QStringLiteral("alarmTone"));
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

AlarmTone::~AlarmTone()
{
    m_sounding.store(false);
    // Deleted on its own thread, where its timer and sound live.
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { delete w; }, Qt::BlockingQueuedConnection);
    // The worker is deleted before quit() because a stopped event loop would never run the
    // deletion. The blocking call above must not be made from the tone thread itself.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void AlarmTone::raise()
{
    ++m_raised;
    start();
}

void AlarmTone::noteShown()
{
    ++m_shown;
}

void AlarmTone::start()
{
    // exchange lets only the first caller of a run post begin(), whichever thread that caller is
    // on.
    if (m_sounding.exchange(true))
        return;
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->begin(); }, Qt::QueuedConnection);
}

void AlarmTone::stopIfAllShown()
{
    // For example, with raised 3 and shown 2, a poll thread decoded an alarm the window has not
    // handed off yet, so the tone goes on.
    if (m_raised.load() > m_shown.load())
        return;
    m_sounding.store(false);
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->end(); }, Qt::QueuedConnection);
}

AlarmPanel::AlarmPanel(TdmCommon &common, QWidget *parent)
    : QFrame(parent), m_common(common), m_tone(std::make_unique<AlarmTone>())
{
    setObjectName(QStringLiteral("pnlHeader"));
    setFixedHeight(49);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("#pnlHeader { background: white; }"));
    m_pnlNotify = new QFrame(this);
    m_pnlNotify->setObjectName(QStringLiteral("pnlNotify"));
    // The strip spans 4000 pixels until placeLogo() narrows it to the window width.
    m_pnlNotify->setGeometry(0, 0, 4000, 9);
    m_pnlNotify->setStyleSheet(stripStyle("white"));
    m_advtbAlarm = new QPushButton(QStringLiteral("Acknowledge"), this);
    m_advtbAlarm->setObjectName(QStringLiteral("advtbAlarm"));
    m_advtbAlarm->setGeometry(8, 13, 120, 32);
    m_advtbPrint = new QPushButton(QStringLiteral("On-line Print"), this);
    m_advtbPrint->setObjectName(QStringLiteral("advtbPrint"));
    // Checked means on-line printing is off, hence the negation here and in setOnlinePrint() and
    // onlinePrint().
    m_advtbPrint->setCheckable(true);
    m_advtbPrint->setGeometry(136, 13, 120, 32);
    // Down while on-line printing is off; a click changes it for this run only.
    connect(m_advtbPrint, &QPushButton::toggled, this, [this](bool down) { emit onlinePrintChanged(!down); });
    m_lblJournal = new QLabel(this);
    m_lblJournal->setObjectName(QStringLiteral("lblJournal"));
    m_lblJournal->setGeometry(270, 13, 520, 32);
    m_lblJournal->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    m_lblJournal->hide();
    m_lblWatch = new QLabel(this);
    m_lblWatch->setObjectName(QStringLiteral("lblWatch"));
    m_lblWatch->setGeometry(270, 13, 520, 32);
    m_lblWatch->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    m_lblWatch->hide();
    m_imgTolvar = new QLabel(this);
    m_imgTolvar->setObjectName(QStringLiteral("imgTolvar"));
    m_imgTolvar->setPixmap(ui::picture(QStringLiteral("logo.png")));
    m_imgTolvar->setGeometry(0, 4, 110, 44);
    m_imgTolvar->hide();
    m_imgTolvar->installEventFilter(this);

    m_tmrAlarm = new QTimer(this);
    m_tmrAlarm->setObjectName(QStringLiteral("tmrAlarm"));
    m_tmrAlarm->setInterval(1000);
    connect(m_tmrAlarm, &QTimer::timeout, this, &AlarmPanel::tmrAlarmTimer);
    connect(m_advtbAlarm, &QPushButton::clicked, this, &AlarmPanel::advtbAlarmClick);
}

void AlarmPanel::placeLogo(int windowWidth)
{
    m_pnlNotify->setFixedWidth(qMax(windowWidth, 1));
    // The logo sits 120 pixels from the right edge and stays hidden until this is first called.
    m_imgTolvar->move(windowWidth - 120, m_imgTolvar->y());
    m_imgTolvar->show();
}

void AlarmPanel::setOnlinePrint(bool on) { m_advtbPrint->setChecked(!on); }
bool AlarmPanel::onlinePrint() const { return !m_advtbPrint->isChecked(); }

std::optional<AlarmPanel::Mark> AlarmPanel::handOff(const HandOff &h)
{
    bool ok = false;
    // Both fields are hexadecimal, and the slot field counts from 0: for example, "0A" gives slot
    // 11.
    const int slotNumber = h.slotField.toInt(&ok, 16) + 1;
    // An overdue hand-off skips the code field, so only its slot field must parse.
    const int code = ok && !h.isOverdue() ? h.codeField.toInt(&ok, 16) : 0;
    if (!ok)
        return std::nullopt; // a field that is no hexadecimal number ends the hand-off
    if (!h.isAlarm())
        return std::nullopt;
    // Starting a running alarm changes nothing: the strip and the tone keep their rhythm.
    m_tone->noteShown();
    // noteShown() counts this alarm against AlarmTone's raised count, which stopIfAllShown()
    // compares.
    m_tone->start();
    if (!m_tmrAlarm->isActive())
        m_tmrAlarm->start();
    // Every alarm gets a mark and returns it. Only the kWeaponMissing code or an overdue hand-off
    // gives the mark a slot; other alarms keep slotNumber 0.
    Mark mark{++m_sequence, h.rack, 0, h.seq};
    if (code == kWeaponMissing || h.isOverdue()) {
        // A slot past the rack's slots writes nothing: markSlot keeps to the text.
        mark.slotNumber = qMax(1, slotNumber);
        m_common.markSlot(h.rack, slotNumber);
    }
    m_pending << mark;
    return mark;
}

reports::ReceiptQueue *AlarmPanel::receipts()
{
    // The queue is made once, on first need. With no factory, or with a factory that returns null,
    // the next call tries again.
    if (m_receipts)
        return m_receipts;
    if (!m_makeReceipts)
        return nullptr;
    m_receipts = m_makeReceipts(this);
    if (m_receipts)
        connect(m_receipts, &reports::ReceiptQueue::failed, this,
                [this](const QString &e) { ui::generalError(window(), e); });
    return m_receipts;
}

void AlarmPanel::imgTolvarClick()
{
    if (reports::ReceiptQueue *q = receipts())
        q->enqueue(reports::receiptParams(QDateTime::currentDateTime(), QStringLiteral("Test"), 1, true));
}

bool AlarmPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_imgTolvar && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
        imgTolvarClick();
    return QFrame::eventFilter(watched, event);
}

bool AlarmPanel::isRunning() const { return m_tmrAlarm->isActive(); }

void AlarmPanel::tmrAlarmTimer()
{
    // m_alarmYellow starts true and stopAlarm() resets it, so the first tick of each run paints
    // yellow.
    m_pnlNotify->setStyleSheet(stripStyle(m_alarmYellow ? "yellow" : "red"));
    m_alarmYellow = !m_alarmYellow;
}

void AlarmPanel::stopAlarm()
{
    // Only the strip is sure to stop here; the tone goes on if an alarm was decoded but not yet
    // shown.
    m_tone->stopIfAllShown();
    m_tmrAlarm->stop();
    m_alarmYellow = true;
    m_pnlNotify->setStyleSheet(stripStyle("white"));
}

void AlarmPanel::advtbAlarmClick()
{
    if (!m_tmrAlarm->isActive())
        return;
    // The question runs a nested event loop that delivers hand-offs: only the alarms
    // raised before it opened are answered by it.
    const quint64 upTo = m_sequence;
    const qint64 upToSeq = m_seqSource ? m_seqSource() : 0;
    const bool yes = ui::confirm(window(), QStringLiteral("Acknowledge alarm?"));
    // Marks up to upTo are dropped whether the answer is Yes or No. On No, the strip and the tone
    // go on.
    const bool later = dropMarks([upTo](const Mark &m) { return m.sequence <= upTo; });
    if (yes) {
        if (!later)
            stopAlarm();
        emit acknowledged(upToSeq);
    }
    emit marksCleared(upTo);
    // The last pending mark with a slot picks the rack. For example, with one kept mark on rack 4
    // slot 7, rack 4 is shown; with none, rack 0 is shown.
    int show = 0;
    for (const Mark &m : std::as_const(m_pending))
        if (m.slotNumber > 0)
            show = m.rack;
    emit showRack(show);
}

bool AlarmPanel::dropMarks(const std::function<bool(const Mark &)> &answered)
{
    QList<Mark> later;
    for (const Mark &m : std::as_const(m_pending))
        if (!answered(m))
            later << m;
    m_pending = later;
    // All slot states are cleared and the kept marks are written back, which removes the
    // highlights of the answered marks.
    m_common.clearSlotStates();
    for (const Mark &m : std::as_const(later))
        m_common.markSlot(m.rack, m.slotNumber);
    return !later.isEmpty();
}

void AlarmPanel::noteStored(qint64 lastSeq)
{
    // Every mark that still has no journal sequence takes lastSeq; marks that already have one
    // keep it.
    for (Mark &m : m_pending)
        if (m.journalSeq == 0)
            m.journalSeq = lastSeq;
}

void AlarmPanel::acknowledgedElsewhere(qint64 upToSeq)
{
    quint64 upTo = 0;
    bool any = false;
    for (const Mark &m : std::as_const(m_pending))
        if (m.journalSeq > 0 && m.journalSeq <= upToSeq) {
            upTo = qMax(upTo, m.sequence);
            any = true;
        }
    if (!any)
        return;
    const bool later = dropMarks([upToSeq](const Mark &m) { return m.journalSeq > 0 && m.journalSeq <= upToSeq; });
    if (!later && m_tmrAlarm->isActive())
        stopAlarm();
    emit marksCleared(upTo);
}

QString AlarmPanel::journalWarning()
{
    return QStringLiteral("Journal not writable: events stay with the racks until it is");
}

void AlarmPanel::setJournalWritable(bool writable)
{
    // A repeated call with the same state does nothing, so journalWritableChanged fires only on a
    // change.
    if (writable == m_journalWritable)
        return;
    m_journalWritable = writable;
    m_lblJournal->setText(writable ? QString() : journalWarning());
    m_lblJournal->setVisible(!writable);
    placeWarnings();
    emit journalWritableChanged(writable);
}

void AlarmPanel::setWatchWarning(const QString &text)
{
    m_lblWatch->setText(text);
    m_lblWatch->setVisible(!text.isEmpty());
    placeWarnings();
}

// isVisibleTo(this) follows the label's own visibility, so the placement is right even while the
// panel is hidden.
void AlarmPanel::placeWarnings()
{
    // Both warnings side by side when both stand.
    m_lblWatch->move(m_lblJournal->isVisibleTo(this) ? 800 : 270, m_lblWatch->y());
}

} // namespace vask
