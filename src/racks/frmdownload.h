#pragma once

#include "link/download.h"
#include "ui/popupwindow.h"

class QButtonGroup;
class QCheckBox;
class QListWidget;
class QMenu;
class QPushButton;

namespace vask {

struct ConsoleServices;

// "Download/ Diagnostic": brings the ticked racks up to date with the database.
class TfrmDownload : public ui::PopupWindow
{
    Q_OBJECT
public:
    explicit TfrmDownload(ConsoleServices &services);

    QListWidget *clbCtrl() const { return m_clbCtrl; }
    QListWidget *clbAction() const { return m_clbAction; }
    QListWidget *clbCard() const { return m_clbCard; }
    QCheckBox *chkFP() const { return m_chkFP; }
    QCheckBox *chkParallel() const { return m_chkParallel; }
    QButtonGroup *rgSubDet() const { return m_rgSubDet; }
    QMenu *pmnuCmd() const { return m_pmnuCmd; }

    // What is ticked, as a download request.
    download::Request request() const;
    void btnDownloadClick();
    void setAllCards(bool ticked);

private:
    ConsoleServices &m_services;
    QList<RackRow> m_racks; // the endpoint table, item i of clbCtrl
    QListWidget *m_clbCtrl;
    QListWidget *m_clbAction;
    QListWidget *m_clbCard;
    QCheckBox *m_chkFP;
    QCheckBox *m_chkParallel;
    QButtonGroup *m_rgSubDet;
    QMenu *m_pmnuCmd;
};

void openDownload(ConsoleServices &s);

} // namespace vask
