#pragma once

#include <QLabel>
#include <QList>
#include <QStringList>
#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QFrame;

namespace vask {

// A slot label over the rack picture; its tag is the 0-based slot index.
class SlotLabel : public QLabel
{
    Q_OBJECT
public:
    SlotLabel(int slotIndex, QWidget *parent);
    int tag() const { return m_tag; }
    void setTriggered(bool on);
    bool isTriggered() const { return m_triggered; }

    static QString normalStyle();
    static QString triggeredStyle();

signals:
    void doubleClicked(int slotIndex, QPoint globalPos);

protected:
    void mouseDoubleClickEvent(QMouseEvent *e) override;

private:
    int m_tag;
    bool m_triggered = false;
};

// The "Device Listing " page: the racks with their polling check boxes, and the chosen
// rack drawn with one label per slot in its state.
class RackView : public QWidget
{
    Q_OBJECT
public:
    explicit RackView(QWidget *parent = nullptr);

    // One item per non-empty descriptor, in rack index order; item i is rack i.
    void setRacks(const QStringList &descriptors);
    // Draws rack i (its descriptor may be empty: a short-gun rack) with its slot states.
    void showRack(int rack, const QString &descriptor, const QString &slotStates);
    void selectRack(int rack); // without emitting rackSelected

    QListWidget *list() const { return m_list; }
    QFrame *imagePanel() const { return m_pnlImage; }
    SlotLabel *slotLabel(int n) const { return m_slots.value(n - 1); } // n from 1
    int selectedRack() const;

signals:
    void rackSelected(int rack);
    void pollingTicked(int rack, bool ticked);
    void slotDoubleClicked(int slotIndex, QPoint globalPos);

private:
    QListWidget *m_list;
    QFrame *m_pnlImage;
    QLabel *m_imgRack;
    QList<SlotLabel *> m_slots;
    bool m_filling = false;
};

} // namespace vask
