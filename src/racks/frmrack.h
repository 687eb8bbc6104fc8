#pragma once

#include "ui/listingwindow.h"

namespace vask {

struct ConsoleServices;

// "Rack Listing": the rack register with its editor. A rack's name is its key everywhere
// (slots, profiles, map points), so it never changes once the rack exists.
class TfrmRack : public ui::ListingWindow
{
    Q_OBJECT
public:
    explicit TfrmRack(ConsoleServices &services);
    ConsoleServices &services() const { return m_services; }
    // Told once after the register changed: polling follows at the next start.
    bool changed() const { return m_changed; }
    void noteChanged();

protected:
    QString title() const override;
    QList<ui::ListColumn> columns() const override;
    ui::ListStatement listStatement() const override;
    ui::ListStatement findStatement(const QString &text) const override;
    void openEditor(ui::EditMode mode) override;
    bool deleteRow(const QSqlRecord &row, QString *error) override;

private:
    ConsoleServices &m_services;
    bool m_changed = false;
};

// Checks of a rack's fields: what the racks and the descriptor parsing can live with.
namespace rackcheck {
bool name(const QString &name, QString *error);
bool address(const QString &address, bool mayBeEmpty, QString *error);
bool port(int port, const char *what, QString *error);
bool readerNumber(int number, QString *error);
} // namespace rackcheck

void openRackRegister(ConsoleServices &s);

} // namespace vask
