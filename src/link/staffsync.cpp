/*
 * Turns staff changes into two queues, controller entries (card records and revocations aimed at
 * one rack's controller) and reader steps (deferred calls on a rack's reader), plus refusal lines
 * for racks that cannot take the work. Every add method resolves rack names through endpoints(),
 * which caches racks found in the register, and returns false only on a database error with its
 * text in error. A rack that cannot be served gets a refusal line, or is skipped when it has no
 * controller address, and the loop moves on to the next rack. Reader work is gated by
 * readerStepsAllowed, which needs the card to give a usable reader user id.
 */
#include "link/staffsync.h"

#include "link/commands.h"
#include "link/failurelist.h"

namespace vask {

namespace {

// Reader host and port, plus the rack's rdrAddr.
ReaderEndpoint readerOf(const lookups::RackEndpoints &e)
{
    const Endpoint rdr = e.reader();
    return ReaderEndpoint{rdr.host, rdr.port, e.rdrAddr};
}

StaffSync::ReaderOperation deleteOperation()
{
    // Shared by removals and by template installs with no templates; the step's result is the
    // reader's.
    return [](const ReaderClient &client, const ReaderEndpoint &rdr, qint64 userId) {
        return client.deleteUser(rdr, userId);
    };
}

} // namespace

StaffSync::StaffSync(QSqlDatabase db, QString pin, ReaderTiming timing)
    : m_db(std::move(db)), m_pin(std::move(pin)), m_timing(timing)
{
}

// A cache hit always reports found. A rack missing from the register is not cached, so asking
// again queries again; on a lookup error found is left unset.
bool StaffSync::endpoints(const QString &rack, lookups::RackEndpoints *out, bool *found, QString *error)
{
    if (const auto it = m_racks.constFind(rack); it != m_racks.constEnd()) {
        *out = *it;
        *found = true;
        return true;
    }
    const auto ep = lookups::rackEndpoints(m_db, rack);
    if (!ep.ok()) {
        *error = ep.error;
        return false;
    }
    *found = ep.found;
    if (ep.found) {
        m_racks.insert(rack, ep.value);
        *out = ep.value;
    }
    return true;
}

bool StaffSync::servedRacks(const QStringList &racks, QList<ServedRack> *out, QString *error)
{
    for (const QString &rack : racks) {
        lookups::RackEndpoints ep;
        bool found = false;
        if (!endpoints(rack, &ep, &found, error))
            return false;
        // Unknown racks and racks with an empty CtrlIp are dropped silently here, whereas
        // addCardRecords gives an unknown rack a refusal line.
        if (found && !ep.ctrlIp.isEmpty())
            *out << ServedRack{rack, ep};
    }
    return true;
}

bool StaffSync::addCardRecords(const lookups::StaffValues &staff, const QStringList &racks, QString *error)
{
    for (const QString &rack : racks) {
        lookups::RackEndpoints ep;
        bool found = false;
        if (!endpoints(rack, &ep, &found, error))
            return false;
        const QString caption = QStringLiteral("Sending %1 - Card.No %2").arg(rack, staff.cardId);
        if (!found) {
            m_refusals << caption + QStringLiteral(" failed: %1 is not in the rack register").arg(rack);
            continue;
        }
        if (ep.ctrlIp.isEmpty())
            continue;
        const Endpoint ctrl = ep.controller();
        if (!ctrl.valid()) {
            m_refusals << caption + QStringLiteral(" - ") + ctrl.problemText();
            continue;
        }
        // A database error aborts the whole plan; entries already added for earlier racks stay
        // queued.
        const auto tz = lookups::rackTimeZone(m_db, staff.tzProfile, rack);
        const auto rights = lookups::slotRights(m_db, staff.slotProfile, rack);
        if (!tz.ok() || !rights.ok()) {
            *error = !tz.ok() ? tz.error : rights.error;
            return false;
        }
        // Three digits on the wire: a larger number would shift every later field.
        if (tz.value < 0 || tz.value > 999) {
            // A time zone of 1000, for example, gives "... failed: time zone 1000 does not fit
            // three digits" and the next rack is tried.
            m_refusals << caption +
                              QStringLiteral(" failed: time zone %1 does not fit three digits").arg(tz.value);
            continue;
        }
        commands::CardRecordValues v;
        v.cardId = staff.cardId;
        v.pin = m_pin;
        v.timeZone = tz.value;
        v.active = staff.active;
        v.slotDet = rights.value;
        QString why;
        // An empty entry means cardRecord refused the values; why holds its reason.
        const QString entry = commands::cardRecord(v, &why);
        if (entry.isEmpty()) {
            m_refusals << caption + QStringLiteral(" failed: ") + why;
            continue;
        }
        // The target carries the controller's exact host and port, so the run sends the entry only
        // to a rack whose address and port match them.
        m_entries << SendEntry{entry, caption, SendTarget::of(ctrl)};
    }
    return true;
}

bool StaffSync::addRevocations(const QString &cardId, const QStringList &racks, const QString &captionFormat,
                               QString *error)
{
    QString why;
    // Built once and sent unchanged to every rack; when it is empty, each served rack gets a
    // refusal line with why instead.
    const QString entry = commands::revokedCardRecord(cardId, m_pin, &why);
    QList<ServedRack> served;
    if (!servedRacks(racks, &served, error))
        return false;
    for (const ServedRack &r : std::as_const(served)) {
        const QString caption = captionFormat.arg(r.name, cardId);
        const Endpoint ctrl = r.endpoints.controller();
        if (entry.isEmpty())
            m_refusals << caption + QStringLiteral(" failed: ") + why;
        else if (!ctrl.valid())
            m_refusals << caption + QStringLiteral(" - ") + ctrl.problemText();
        else
            m_entries << SendEntry{entry, caption, SendTarget::of(ctrl)};
    }
    return true;
}

// True when reader steps may be queued; false with error set on a database failure; false with
// error cleared when the card is refused, after one refusal line per served rack.
bool StaffSync::readerStepsAllowed(const QString &cardId, const QString &staffId, const QStringList &racks,
                                   const QString &action, qint64 *userId, QString *error)
{
    QString why;
    if (!reader::userIdFromCard(cardId, userId)) {
        why = QStringLiteral("the card number is not a number");
    } else if (!reader::readerNumberClash(m_db, cardId, staffId, &why, error)) {
        return false;
    }
    if (why.isEmpty())
        return true;
    QList<ServedRack> served;
    if (!servedRacks(racks, &served, error))
        return false;
    for (const ServedRack &r : std::as_const(served))
        m_refusals << QStringLiteral("%1 %2 - FP %3 failed: %4").arg(action, r.name, cardId, why);
    *error = QString();
    return false;
}

bool StaffSync::addReaderSteps(const QString &cardId, const QString &staffId, const QStringList &racks,
                               const QString &action, const ReaderOperation &operation, QString *error)
{
    qint64 userId = 0;
    // A refusal returns true, so the rest of the save still goes ahead; only a database error
    // stops it.
    if (!readerStepsAllowed(cardId, staffId, racks, action, &userId, error))
        return error->isEmpty();
    QList<ServedRack> served;
    if (!servedRacks(racks, &served, error))
        return false;
    for (const ServedRack &r : std::as_const(served)) {
        const ReaderEndpoint rdr = readerOf(r.endpoints);
        const ReaderTiming timing = m_timing;
        // e.g. action "Deleting", rack R1 and card 123456 give "Deleting R1 - FP 123456".
        const QString caption = QStringLiteral("%1 %2 - FP %3").arg(action, r.name, cardId);
        if (const Endpoint where = r.endpoints.reader(); !where.valid()) {
            m_refusals << caption + QStringLiteral(" - ") + where.problemText();
            continue;
        }
        // The closure captures copies only, never this, so a step can run after the StaffSync is
        // gone; each run builds a fresh ReaderClient with the timing held when it was planned.
        m_steps << ReaderStep{
            caption,
            [rdr, userId, timing, operation] { return operation(ReaderClient(timing), rdr, userId); },
            caption + QStringLiteral(" failed")};
    }
    return true;
}

bool StaffSync::addReaderDeletes(const QString &cardId, const QString &staffId, const QStringList &racks,
                                 const QString &action, QString *error)
{
    return addReaderSteps(cardId, staffId, racks, action, deleteOperation(), error);
}

bool StaffSync::addTemplateInstalls(const QString &cardId, const QString &staffId, const QStringList &racks,
                                    const QString &template1, const QString &template2, QString *error)
{
    // With both templates blank there is nothing to install, so the reader user is only deleted,
    // under the caption "Sending".
    if (template1.trimmed().isEmpty() && template2.trimmed().isEmpty())
        return addReaderSteps(cardId, staffId, racks, QStringLiteral("Sending"), deleteOperation(), error);
    // The delete clears what the reader held; its result says nothing the install does not.
    const ReaderOperation install = [template1, template2](const ReaderClient &client,
                                                           const ReaderEndpoint &rdr, qint64 userId) {
        client.deleteUser(rdr, userId);
        return client.installTemplates(rdr, userId, template1, template2);
    };
    return addReaderSteps(cardId, staffId, racks, QStringLiteral("Sending"), install, error);
}

} // namespace vask
