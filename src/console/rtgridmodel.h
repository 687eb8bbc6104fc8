#pragma once

#include "link/journalsink.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QTableView>
#include <QTimer>

#include <span>

namespace vask {

// The real-time grid: nine columns, rows only appended, and always one empty row at the
// end. A million rows must stay small, so a row is a few bytes in a packed store: its date
// text, then numbers that stand for the other cells (a rack, a name or a description is
// stored once however many rows show it), and the number of its record text, which the
// rows of one reply share.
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
    // The rows of one reply in one insertion; returns the last filled row (-1 for none).
    int appendRows(std::span<const GridRow> rows);
    QString cell(int row, int column) const;
    int filledRows() const { return m_visible; }

private:
    void store(const QString *cells, qsizetype count, QByteArrayView raw);
    quint32 intern(const QString &text);
    void finishAppend(int first, int last);

    // Each row's bytes lie in one chunk; a row is found by its chunk and offset.
    static constexpr qsizetype kChunk = 1 << 20;
    QList<QByteArray> m_chunks;
    QList<quint64> m_rows; // chunk << 32 | offset
    QList<QString> m_texts; // the interned cells; 0 is the empty text
    QHash<QString, quint32> m_ids;
    QList<QByteArray> m_raws; // 0 is the empty record
    int m_visible = 0; // filled rows the view knows of
};

// The real-time grid's view. Rows arrive while the window must stay quick: a new row at the
// end repaints only the rows it changed (a plain QTableView lays out and repaints its whole
// viewport for every row added), and following the newest row scrolls at most once a frame.
class RtGridView : public QTableView
{
    Q_OBJECT
public:
    explicit RtGridView(QWidget *parent = nullptr);
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles = {}) override;

private:
    void rowsCounted(int oldCount, int newCount);
    void updateRows(int first, int last);

    QTimer m_frame;
    QPersistentModelIndex m_scrollTarget;
    ScrollHint m_scrollHint = EnsureVisible;
};

} // namespace vask
