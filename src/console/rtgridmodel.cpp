/*
 * Keeps the real-time grid's rows packed in byte chunks and shows them through a QTableView that
 * repaints only what changed. A row's bytes are its date's byte length and UTF-8 date, then one
 * 7-bit-group number per column from Rack to Description (an index into the interned texts), then
 * the index of its record text. store writes those bytes and m_rows keeps where each row starts.
 * cell decodes them, and finishAppend tells the view about filled and inserted rows. RtGridView
 * turns single-row changes and rows added at the end into repaints of just those rows, and delays
 * scrolling by one 16 ms frame.
 */
#include "console/rtgridmodel.h"

#include <QAccessible>
#include <QHeaderView>

namespace vask {

namespace {
const char *const kHeaders[RtGridModel::kColumns] = {"Date/ Time", "Rack", "Slot.No", "Staff ID", "Staff",
                                                     "Card.No",    "Code", "Description", ""};

// Unsigned numbers in 7-bit groups: the small numbers of the interned cells take a byte or two.
void putNumber(QByteArray &out, quint64 n)
{
    // Low 7 bits first, with the high bit set on every byte but the last: 300 becomes 0xAC (44 |
    // 0x80), then 0x02.
    while (n >= 0x80) {
        out += char((n & 0x7f) | 0x80);
        n >>= 7;
    }
    out += char(n);
}

// Reverses putNumber and moves p past the bytes it reads: 0xAC gives 44, then 0x02 << 7 adds 256,
// so the result is 300.
quint64 takeNumber(const char *&p)
{
    quint64 n = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(*p++);
        n |= quint64(b & 0x7f) << shift;
        if (b < 0x80)
            return n;
    }
}
} // namespace

RtGridModel::RtGridModel(QObject *parent) : QAbstractTableModel(parent)
{
    // Index 0 of both tables is the empty value, so a stored 0 reads back as an empty cell and
    // intern can skip the lookup for empty text.
    m_texts.append(QString());
    m_ids.insert(QString(), 0);
    m_raws.append(QByteArray());
}

int RtGridModel::rowCount(const QModelIndex &parent) const
{
    // The extra row is the empty row kept at the end. cell returns an empty string for it because
    // its index equals m_rows.size().
    return parent.isValid() ? 0 : filledRows() + 1;
}

int RtGridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : kColumns; }

QString RtGridModel::cell(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= kColumns)
        return {};
    const quint64 at = m_rows.at(row);
    // The high half of the locator picks the chunk and the low half is the byte offset; chunk 2,
    // offset 100 is (2 << 32) | 100.
    const char *p = m_chunks.at(qsizetype(at >> 32)).constData() + (at & 0xffffffff);
    const quint64 dateLength = takeNumber(p);
    if (column == DateTime)
        return QString::fromUtf8(p, qsizetype(dateLength));
    p += dateLength;
    // Columns are only reached in order, so the ids before the wanted column are read and thrown
    // away.
    for (int c = Rack; c < column; ++c)
        takeNumber(p);
    const quint64 id = takeNumber(p);
    return column == Raw ? QString::fromLatin1(m_raws.at(qsizetype(id))) : m_texts.at(qsizetype(id));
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

quint32 RtGridModel::intern(const QString &text)
{
    if (text.isEmpty())
        return 0;
    const auto it = m_ids.constFind(text);
    if (it != m_ids.constEnd())
        return it.value();
    const auto id = quint32(m_texts.size());
    m_texts.append(text);
    m_ids.insert(text, id);
    return id;
}

void RtGridModel::store(const QString *cells, qsizetype count, QByteArrayView raw)
{
    // The rows of one reply carry the same record text: it is kept once.
    if (!raw.isEmpty() && raw != QByteArrayView(m_raws.constLast()))
        m_raws.append(raw.toByteArray());
    const quint64 rawId = raw.isEmpty() ? 0 : quint64(m_raws.size() - 1);

    QByteArray row;
    const QByteArray date = count > 0 ? cells[0].toUtf8() : QByteArray();
    putNumber(row, quint64(date.size()));
    row += date;
    for (int c = Rack; c < Raw; ++c)
        putNumber(row, c < count ? intern(cells[c]) : 0);
    putNumber(row, rawId);

    // A row never spans two chunks. A new chunk starts when the row would push the last one past
    // kChunk, and the reserve stays large enough even for a row bigger than kChunk.
    if (m_chunks.isEmpty() || m_chunks.constLast().size() + row.size() > kChunk) {
        m_chunks.append(QByteArray());
        m_chunks.last().reserve(qMax(kChunk, row.size()));
    }
    QByteArray &chunk = m_chunks.last();
    // The offset is taken before the bytes are appended, so it points at the row's first byte.
    m_rows.append(quint64(m_chunks.size() - 1) << 32 | quint64(chunk.size()));
    chunk += row;
}

void RtGridModel::finishAppend(int first, int last)
{
    // The empty last row was filled first, then new empty rows went below it.
    emit dataChanged(index(first, 0), index(first, kColumns - 1));
    // Appending rows 10 to 12 after 10 filled rows: row 10 (the old empty row) changes, and rows
    // 11 to 13 are inserted, 13 being the new empty row. m_visible must change between begin and
    // end so that rowCount grows inside the insertion.
    beginInsertRows({}, first + 1, last + 1);
    m_visible = int(m_rows.size());
    endInsertRows();
}

int RtGridModel::appendRow(const QStringList &cells, const QByteArray &raw)
{
    const int filled = filledRows();
    store(cells.constData(), cells.size(), raw);
    finishAppend(filled, filled);
    return filled;
}

int RtGridModel::appendRows(std::span<const GridRow> rows)
{
    if (rows.empty())
        return -1;
    const int first = filledRows();
    for (const GridRow &r : rows)
        store(r.cells.data(), GridRow::Record, r[GridRow::Record].toLatin1());
    finishAppend(first, int(m_rows.size()) - 1);
    return filledRows() - 1;
}

RtGridView::RtGridView(QWidget *parent) : QTableView(parent)
{
    // The table's own handler of a changed row count lays out and repaints everything.
    disconnect(verticalHeader(), &QHeaderView::sectionCountChanged, this, nullptr);
    connect(verticalHeader(), &QHeaderView::sectionCountChanged, this, &RtGridView::rowsCounted);
    m_frame.setSingleShot(true);
    // A single-shot timer that is not restarted while it runs, so scrolling happens at most 16 ms
    // after the first request.
    m_frame.setInterval(16);
    connect(&m_frame, &QTimer::timeout, this, [this] {
        // The persistent index becomes invalid if its row is gone, and then nothing scrolls.
        if (m_scrollTarget.isValid())
            QTableView::scrollTo(m_scrollTarget, m_scrollHint);
    });
}

void RtGridView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    // Several rows a frame still scroll once, to the last row asked for.
    m_scrollTarget = index;
    m_scrollHint = hint;
    if (!m_frame.isActive())
        m_frame.start();
}

void RtGridView::updateRows(int first, int last)
{
    const int top = rowViewportPosition(first);
    const int bottom = rowViewportPosition(last) + rowHeight(last);
    // Repaints only when the rows' span overlaps the visible viewport.
    if (bottom >= 0 && top < viewport()->height())
        viewport()->update(0, top, viewport()->width(), bottom - top);
}

void RtGridView::rowsCounted(int oldCount, int newCount)
{
    // The first rows or a smaller count still need the full delayed layout; only growth at the end
    // takes the short path.
    if (oldCount == 0 || newCount < oldCount) {
        scheduleDelayedItemsLayout(); // what the table itself does
        return;
    }
    // Rows added at the end: the scroll range grows, the rows above stay as they are painted.
    updateGeometries();
    // Starts at the old last row because that empty row has just been filled.
    updateRows(oldCount - 1, newCount - 1);
}

void RtGridView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // A filled row repaints that row, not the viewport.
    if (topLeft.isValid() && topLeft.row() == bottomRight.row() && !QAccessible::isActive()) {
        updateRows(topLeft.row(), topLeft.row());
        return;
    }
    QTableView::dataChanged(topLeft, bottomRight, roles);
}

} // namespace vask
