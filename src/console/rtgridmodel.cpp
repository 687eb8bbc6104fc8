#include "console/rtgridmodel.h"

namespace vask {

namespace {
constexpr char kSep = '\x1f';
const char *const kHeaders[RtGridModel::kColumns] = {"Date/ Time", "Rack", "Slot.No", "Staff ID", "Staff",
                                                     "Card.No",    "Code", "Description", ""};
} // namespace

RtGridModel::RtGridModel(QObject *parent) : QAbstractTableModel(parent) {}

int RtGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_visible + 1;
}

int RtGridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : kColumns; }

QString RtGridModel::cell(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= kColumns)
        return {};
    const Row &r = m_rows.at(row);
    if (column == Raw)
        return QString::fromLatin1(r.raw);
    int start = 0;
    for (int c = 0; c < column; ++c) {
        start = r.text.indexOf(kSep, start);
        if (start < 0)
            return {};
        ++start;
    }
    int end = r.text.indexOf(kSep, start);
    if (end < 0)
        end = r.text.size();
    return QString::fromUtf8(r.text.constData() + start, end - start);
}

QVariant RtGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    return cell(index.row(), index.column());
}

QVariant RtGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumns)
        return QString::fromLatin1(kHeaders[section]);
    return {};
}

int RtGridModel::appendRow(const QStringList &cells, const QByteArray &raw)
{
    Row r;
    for (int c = 0; c < Raw; ++c) {
        if (c)
            r.text += kSep;
        QByteArray v = c < cells.size() ? cells.at(c).toUtf8() : QByteArray();
        v.replace(kSep, ' ');
        r.text += v;
    }
    r.text.squeeze();
    r.raw = raw;
    // The empty last row is filled first, then a new empty row goes below it.
    const int filled = m_visible;
    m_rows.append(std::move(r));
    emit dataChanged(index(filled, 0), index(filled, kColumns - 1));
    beginInsertRows({}, filled + 1, filled + 1);
    ++m_visible;
    endInsertRows();
    return filled;
}

} // namespace vask
