#pragma once

#include "link/journalsink.h"

#include <QFrame>
#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QThread;
class QTimer;

namespace vask {

// The alarm's sound, on a thread of its own with its own event loop: a poll thread starts
// it the moment it decodes an alarm, so a busy window delays the strip but not the sound.
// Every call is safe from any thread.
class AlarmTone
{
public:
    // Our tone through the sound system, or the system bell where there is no audio output.
    enum class Sound
    {
        None,
        Tone,
        Bell
    };

    AlarmTone();
    ~AlarmTone();
    AlarmTone(const AlarmTone &) = delete;
    AlarmTone &operator=(const AlarmTone &) = delete;

    // A poll thread decoded an alarm the window has not shown yet.
    void raise();
    // The window showed an alarm (raised or handed to it directly).
    void noteShown();
    void start();
    // After an acknowledgement: silent unless an alarm is decoded but not yet shown.
    void stopIfAllShown();

    bool isSounding() const { return m_sounding.load(); }
    Sound lastSound() const { return m_lastSound.load(); }
    int plays() const { return m_plays.load(); } // sounds made since the program started

    struct Worker;

private:
    std::atomic_bool m_sounding{false};
    std::atomic<Sound> m_lastSound{Sound::None};
    std::atomic_int m_plays{0};
    std::atomic<quint64> m_raised{0};
    std::atomic<quint64> m_shown{0};
    QThread *m_thread;
    Worker *m_worker;
};

class TdmCommon;
namespace reports {
class ReceiptQueue;
}

// The header strip: the alarm with its acknowledgement, the on-line print switch, the
// logo, and the warning that the journal cannot be written.
class AlarmPanel : public QFrame
{
    Q_OBJECT
public:
    AlarmPanel(TdmCommon &common, QWidget *parent = nullptr);

    // Slot marks of alarms not yet acknowledged, oldest first.
    struct Mark
    {
        quint64 sequence = 0;
        int rack = -1;
        int slotNumber = 0; // from 1; 0 for an alarm without a slot
        qint64 journalSeq = 0; // the row's TransSeq once it is stored; 0 until then
    };

    // The quick, ordered part of a transaction hand-off (alarm start, slot mark). Returns
    // the mark of a Weapon Missing or Duress Alarm, nothing for other codes.
    std::optional<Mark> handOff(const HandOff &h);
    void advtbAlarmClick();
    // This console's polls stored the rows handed off so far, up to this TransSeq.
    void noteStored(qint64 lastSeq);
    // An acknowledgement answered on another console: the alarms of rows up to this
    // TransSeq are answered here too (no S3 of this console's own).
    void acknowledgedElsewhere(qint64 upToSeq);
    // The highest TransSeq this console knows of; read when the question opens.
    void setSeqSource(std::function<qint64()> source) { m_seqSource = std::move(source); }
    bool isRunning() const;
    // One tick of tmrAlarm: the strip's next colour (the tone keeps its own time).
    void tmrAlarmTimer();
    // How the tone last sounded.
    using Sound = AlarmTone::Sound;
    Sound lastSound() const { return m_tone->lastSound(); }
    AlarmTone &tone() const { return *m_tone; }
    QList<Mark> pendingAlarms() const { return m_pending; }

    // A lasting warning while the journal refuses writes.
    void setJournalWritable(bool writable);
    // A lasting warning that nobody watches the racks; empty: none.
    void setWatchWarning(const QString &text);
    QLabel *lblWatch() const { return m_lblWatch; }
    bool journalWritable() const { return m_journalWritable; }

    // Down while on-line printing is off.
    void setOnlinePrint(bool on);
    bool onlinePrint() const;
    QPushButton *advtbAlarm() const { return m_advtbAlarm; }
    QPushButton *advtbPrint() const { return m_advtbPrint; }
    QLabel *imgTolvar() const { return m_imgTolvar; }
    QLabel *lblJournal() const { return m_lblJournal; }
    QFrame *pnlNotify() const { return m_pnlNotify; }
    QTimer *tmrAlarm() const { return m_tmrAlarm; }
    void placeLogo(int windowWidth);
    // Receipts of codes 53/54 (on-line print up) and the logo's test receipt, printed in order
    // on the UI thread once the main-window mutex is free.
    reports::ReceiptQueue *receipts();
    // Makes the receipt queue the first time one is needed; the window that holds the panel
    // knows the data folder and the status bar.
    void setReceiptFactory(std::function<reports::ReceiptQueue *(QObject *owner)> make) { m_makeReceipts = std::move(make); }
    void imgTolvarClick();

    static QString journalWarning();

signals:
    // An acknowledgement was answered Yes: the S3 event is due, and the other consoles
    // answer the alarms of rows up to `upToSeq` (the highest TransSeq known when the
    // question opened).
    void acknowledged(qint64 upToSeq);
    // After an acknowledgement the device listing shows this rack.
    void showRack(int rack);
    // The marks up to this one were answered (Yes or No): their flashing ends too.
    void marksCleared(quint64 upToSequence);
    void onlinePrintChanged(bool on);
    void journalWritableChanged(bool writable);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void stopAlarm();
    void placeWarnings();
    // Drops the marks answered, keeps the later ones marked; returns whether any remain.
    bool dropMarks(const std::function<bool(const Mark &)> &answered);

    TdmCommon &m_common;
    QFrame *m_pnlNotify;
    QPushButton *m_advtbAlarm;
    QPushButton *m_advtbPrint;
    QLabel *m_imgTolvar;
    QLabel *m_lblJournal;
    QLabel *m_lblWatch;
    QTimer *m_tmrAlarm;
    std::unique_ptr<AlarmTone> m_tone;
    bool m_alarmYellow = true;
    bool m_journalWritable = true;
    quint64 m_sequence = 0;
    QList<Mark> m_pending;
    std::function<qint64()> m_seqSource;
    reports::ReceiptQueue *m_receipts = nullptr;
    std::function<reports::ReceiptQueue *(QObject *owner)> m_makeReceipts;
};

} // namespace vask
