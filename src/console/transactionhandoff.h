#pragma once

#include "link/journalsink.h"

#include <QString>

#include <functional>

class QTabWidget;
class QWidget;

namespace vask {

class AlarmPanel;
class HandOffQueue;
class MapView;
class TdmCommon;
class TdmDB;
class TfrmPhoto;
struct Preferences;

// What a decoded transaction sets off in the console. Under the main-window mutex only the
// quick, ordered part runs (alarm, slot mark, rack shown, point flashing); the map, the
// camera, the photo and the receipt are queued on the UI thread in record order.
class TransactionHandOff
{
public:
    using ReceiptPrinter = std::function<void(const QString &rackName, int slotNumber, bool taken)>;
    struct Parts
    {
        TdmDB &db;
        TdmCommon &common;
        AlarmPanel &alarm;
        MapView &map;
        QTabWidget &pages;
        HandOffQueue &queue;
        TfrmPhoto &photo;
        const Preferences &prefs;
        QWidget *parent;
        std::function<void(int rack)> showRack; // in the device listing
    };
    explicit TransactionHandOff(Parts parts) : m(std::move(parts)) {}

    void handOff(const HandOff &h);
    void setReceiptPrinter(ReceiptPrinter printer) { m_receiptPrinter = std::move(printer); }
    // The photo window at its preferred place, showing the staff member.
    void showPhoto(const QString &staffId);

private:
    void showRackOnMap(const QString &rackName, const std::function<void()> &done);
    void offerCamera();

    Parts m;
    ReceiptPrinter m_receiptPrinter;
};

} // namespace vask
