#include "console/transactionhandoff.h"

#include "console/alarmpanel.h"
#include "console/frmcamera.h"
#include "console/frmphoto.h"
#include "console/handoffqueue.h"
#include "console/mapview.h"
#include "core/dmdb.h"
#include "core/preferences.h"
#include "link/dmcommon.h"
#include "ui/messages.h"

#include <QTabWidget>

namespace vask {

namespace {
constexpr int kValidAccess = 0x30;
constexpr int kUnknownCard = 0x32;
constexpr int kWrongTimeZone = 0x4A;
constexpr int kWeaponTaken = 0x53;
constexpr int kWeaponPlaced = 0x54;
} // namespace

void TransactionHandOff::handOff(const HandOff &h)
{
    bool ok = false;
    const int slotNumber = h.slotField.toInt(&ok, 16) + 1;
    const int code = ok && !h.isOverdue() ? h.codeField.toInt(&ok, 16) : 0;
    if (!ok)
        return; // a field that is no hexadecimal number ends the hand-off
    const QString rackName = m.common.rackName(h.rack).trimmed();
    if (const std::optional<AlarmPanel::Mark> mark = m.alarm.handOff(h)) {
        if (mark->slotNumber == 0)
            return; // Duress Alarm: the alarm only
        m.showRack(h.rack);
        if (!m.prefs.alrmOlFloor)
            return;
        m.map.flashRack(rackName, mark->sequence);
        m.queue.enqueue([this, rackName](const HandOffQueue::Done &done) { showRackOnMap(rackName, done); });
        return;
    }
    switch (code) {
    case kWeaponTaken:
    case kWeaponPlaced:
        // The switch as it stands now: a click changes it for this run only.
        if (m.alarm.onlinePrint() && m_receiptPrinter)
            m.queue.enqueue([this, rackName, slotNumber, taken = code == kWeaponTaken](const HandOffQueue::Done &done) {
                m_receiptPrinter(rackName, slotNumber, taken);
                done();
            });
        break;
    case kValidAccess:
    case kUnknownCard:
    case kWrongTimeZone:
        if (m.prefs.olPhoto)
            m.queue.enqueue([this, staffId = h.staffId](const HandOffQueue::Done &done) {
                showPhoto(staffId);
                done();
            });
        break;
    default:
        break;
    }
}

void TransactionHandOff::showRackOnMap(const QString &rackName, const std::function<void()> &done)
{
    m.queue.after(500, [this, rackName, done] {
        // The list as the map page would show it: maps may have been added since.
        if (m.pages.currentWidget() != &m.map)
            m.map.rebuild();
        const int map = m.map.findRackMap(rackName);
        if (map < 0) {
            offerCamera();
            done();
            return;
        }
        m.pages.setCurrentWidget(&m.map);
        m.map.selectMap(map);
        m.queue.after(10, [this, done] {
            offerCamera();
            done();
        });
    });
}

void TransactionHandOff::offerCamera()
{
    if (m.prefs.alrmOlCam && !m.prefs.ipCam1.trimmed().isEmpty())
        openCamera(m.parent, m.prefs);
}

void TransactionHandOff::showPhoto(const QString &staffId)
{
    m.photo.move(m.prefs.olpX, m.prefs.olpY);
    m.photo.setAutoHide(m.prefs.olpHide);
    if (!m.photo.isVisible())
        m.photo.show();
    m.photo.raise();
    if (!m.photo.showStaff(m.db.adoDB(), staffId))
        ui::error(m.parent, QStringLiteral("Err-") + staffId);
}

} // namespace vask
