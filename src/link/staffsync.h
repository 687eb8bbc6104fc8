#pragma once

#include "link/lookups.h"
#include "link/reader.h"
#include "link/sendrun.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QStringList>

#include <functional>

namespace vask {

// What a change to a staff member makes the racks and their readers do: card records
// for the send window, reader steps for a worker, and the lines of what is refused
// before anything goes out. Everything is read here, on the caller's connection, so a
// database error stops the change before anything is stored or sent; the reader steps
// carry copies of what they need. A rack without a controller address is left out.
class StaffSync
{
public:
    StaffSync(QSqlDatabase db, QString pin, ReaderTiming timing = {});

    // The card record of the staff member on each rack, with the time zone and slot mask
    // of the staff's profiles there ("Sending RACK - Card.No CARD"). A rack that is not in
    // the register gets a failure line, never another rack's address.
    bool addCardRecords(const lookups::StaffValues &staff, const QStringList &racks, QString *error);
    // The card switched off on each rack: inactive, time zone 000, no slot.
    bool addRevocations(const QString &cardId, const QStringList &racks, const QString &captionFormat,
                        QString *error);
    // The card's user deleted on each rack's reader; `action` begins the caption and the
    // failure line ("Deleting" gives "Deleting RACK - FP CARD failed").
    bool addReaderDeletes(const QString &cardId, const QString &staffId, const QStringList &racks,
                          const QString &action, QString *error);
    // On each rack's reader the user is deleted, then the templates installed; with both
    // templates empty only the delete is left, and its failure counts.
    bool addTemplateInstalls(const QString &cardId, const QString &staffId, const QStringList &racks,
                             const QString &template1, const QString &template2, QString *error);

    const QList<SendEntry> &entries() const { return m_entries; }
    const QList<ReaderStep> &steps() const { return m_steps; }
    const QStringList &refusals() const { return m_refusals; }

    // What a reader step does, in the worker, with the rack's reader and the user id.
    using ReaderOperation = std::function<ReaderResult(const ReaderClient &, const ReaderEndpoint &, qint64)>;

private:
    struct ServedRack
    {
        QString name;
        lookups::RackEndpoints endpoints;
    };
    // The racks of the list that are in the register and have a controller address.
    bool servedRacks(const QStringList &racks, QList<ServedRack> *out, QString *error);
    bool addReaderSteps(const QString &cardId, const QString &staffId, const QStringList &racks,
                        const QString &action, const ReaderOperation &operation, QString *error);
    // The rack's row; false with the error on a database error. `*found` false: not in TCtrl.
    bool endpoints(const QString &rack, lookups::RackEndpoints *out, bool *found, QString *error);
    // True when reader steps for the card may run; otherwise one refusal per rack is added.
    bool readerStepsAllowed(const QString &cardId, const QString &staffId, const QStringList &racks,
                            const QString &action, qint64 *userId, QString *error);

    QSqlDatabase m_db;
    QString m_pin;
    ReaderTiming m_timing;
    QHash<QString, lookups::RackEndpoints> m_racks;
    QList<SendEntry> m_entries;
    QList<ReaderStep> m_steps;
    QStringList m_refusals;
};

} // namespace vask
