#pragma once

#include "ui/popupwindow.h"

#include <functional>

class QButtonGroup;
class QLabel;
class QListWidget;

namespace vask {

// "%s - Slot Actions": a chosen action for the ticked slots of one rack.
class TfrmSlotAction : public ui::PopupWindow
{
    Q_OBJECT
public:
    // Sends the entries with their captions to the rack; the window stays open after.
    using Sender = std::function<void(const QStringList &entries, const QStringList &captions)>;

    TfrmSlotAction(int rackIndex, int rackType, QString rackName, Sender sender, QWidget *parent = nullptr);

    QListWidget *clbSlot() const { return m_clbSlot; }
    static constexpr int kColumns = 4;
    void setAction(int index); // 0 open, 1 close, 2 stop
    void btnSaveClick();

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void fitColumns();

    int m_rackIndex;
    int m_rackType;
    QString m_rackName;
    Sender m_sender;
    QLabel *m_lblTitle;
    QListWidget *m_clbSlot;
    QButtonGroup *m_rgAction;
};

} // namespace vask
