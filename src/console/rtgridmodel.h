#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QStringList>
#include <QVector>

namespace vask {

// The real-time grid: nine columns, rows only appended, and always one empty row at the
// end. Rows are kept packed (one UTF-8 text a row, the raw record shared by the rows of
// one reply) so that a million rows stay small.
class RtGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kColumns = 9;
    enum Column { DateTime, Rack, Slot, StaffId, Staff, CardNo, Code, Description, Raw };

    explicit RtGridModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Fills the empty last row and adds a new empty one; returns the filled row.
    // Cells past the list stay empty; raw is the record text of column 8.
    int appendRow(const QStringList &cells, const QByteArray &raw = {});
    QString cell(int row, int column) const;
    int filledRows() const { return m_visible; }

private:
    struct Row
    {
        QByteArray text; // columns 0 to 7, separated by '\x1f'
        QByteArray raw;
    };
    QVector<Row> m_rows;
    int m_visible = 0; // filled rows the view knows of
};

} // namespace vask
