#pragma once

#include <QLabel>
#include <QList>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QFrame;
class QScrollArea;

namespace vask {

// A slot label over the rack picture; its tag is the 0-based slot index. A double-click,
// a right-click or Enter (it takes the focus from the Tab key) asks for the slot commands.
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
    void menuRequested(int slotIndex, QPoint globalPos);

protected:
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    int m_tag;
    bool m_triggered = false;
};

// Draws an item's check box at its right, and takes clicks and the space bar there.
class RightCheckDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Where the check box of an item with this option is drawn.
    static QRect checkRect(const QStyleOptionViewItem &option);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
};

// The "Device Listing " page: the racks with their polling check boxes, and the chosen
// rack drawn with one label per slot in its state. The picture scrolls where the page is
// smaller than the rack.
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
    // On a console that does not poll: each rack's poll state as the poller reported it
    // ("polling", "down", ...), shown after its caption; an empty text shows the caption only.
    void setPollStates(const QStringList &stateByRack);
    // The page's share of the window's layout: the list's height and the picture panel's
    // size, never smaller than the picture (the panel scrolls instead).
    void placeFor(int listHeight, QSize imagePanel);

    QListWidget *list() const { return m_list; }
    QFrame *imagePanel() const { return m_pnlImage; }
    QScrollArea *imageScroller() const { return m_scrImage; }
    QLabel *hint() const { return m_lblHint; }
    SlotLabel *slotLabel(int n) const { return m_slots.value(n - 1); } // n from 1
    int selectedRack() const;
    // The picture and its visible slot labels, in panel coordinates.
    QRect pictureExtent() const;

signals:
    void rackSelected(int rack);
    void pollingTicked(int rack, bool ticked);
    void slotMenuRequested(int slotIndex, QPoint globalPos);
    // A right-click (or the menu key) on a rack's item.
    void rackMenuRequested(int rack, QPoint globalPos);

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void fitImagePanel();

    QListWidget *m_list;
    QLabel *m_lblHint;
    QScrollArea *m_scrImage;
    QFrame *m_pnlImage;
    QLabel *m_imgRack;
    QList<SlotLabel *> m_slots;
    QSize m_panelRule;
    bool m_filling = false;
};

} // namespace vask
