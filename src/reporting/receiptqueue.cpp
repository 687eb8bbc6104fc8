/*
 * Prints queued receipts one at a time from the event loop. enqueue adds the parameters and arms a
 * zero-delay timer, and each timer tick runs printNext, which handles one receipt. Each receipt
 * goes to the configured printer, or else the system default printer, or, when neither is found,
 * to a PDF file under Rep/receipts. The outcome is reported through printed, savedAsPdf or failed.
 */
#include "reporting/receiptqueue.h"

#include <QDir>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSettings>
#include <QTimer>

namespace vask::reports {

ReceiptQueue::ReceiptQueue(DataDir dataDir, QObject *parent)
    : QObject(parent), m_dir(std::move(dataDir)), m_report(TdmReport::forDataDir(m_dir))
{
}

QString ReceiptQueue::printerSetting(const DataDir &dir)
{
    QSettings ini(dir.iniPath(), QSettings::IniFormat);
    return ini.value(QStringLiteral("System/ReceiptPrinter")).toString().trimmed();
}

void ReceiptQueue::enqueue(const ReportParams &params)
{
    m_queue.enqueue(params);
    schedule(0);
}

// m_scheduled keeps at most one timer pending, so several enqueues in a row lead to a single
// printNext call. printNext then re-arms the timer itself while receipts remain.
void ReceiptQueue::schedule(int delayMs)
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(delayMs, this, [this] {
        m_scheduled = false;
        printNext();
    });
}

void ReceiptQueue::printNext()
{
    if (m_queue.isEmpty())
        return;
    // While the busy check says to wait, the receipt stays at the head of the queue and the check
    // is retried every 20 ms.
    if (m_busy && m_busy()) {
        schedule(20);
        return;
    }
    const ReportParams params = m_queue.dequeue();
    QString error;
    QString where;
    // The setting is read from the ini file for every receipt, so a changed printer applies from
    // the next receipt on. A name with no matching printer gives a null info and falls through to
    // the PDF branch.
    const QString name = printerSetting();
    const QPrinterInfo info = name.isEmpty() ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(name);
    bool ok = false;
    if (!info.isNull()) {
        const ReportLayout *layout = m_report.open(kReceiptReport, &error);
        if (layout) {
            QPrinter printer(info, QPrinter::HighResolution);
            printer.setFullPage(true);
            printer.setDocName(QStringLiteral("Receipt"));
            TdmReport::preparePages(printer, *layout);
            ok = m_report.renderPage(printer, *layout, params, &error);
            where = info.printerName();
        }
    } else {
        // No printer: the receipt is kept as a PDF file.
        const QString folder = m_dir.file(QStringLiteral("Rep/receipts"));
        if (!QDir().mkpath(folder)) {
            error = QStringLiteral("The folder %1 cannot be made").arg(folder);
        } else {
            // The sequence counter keeps apart two receipts saved within the same millisecond; for
            // example, the seventh file gets the suffix 0007.
            const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
            where = QDir(folder).filePath(QStringLiteral("receipt-%1-%2.pdf").arg(stamp).arg(++m_sequence, 4, 10, QLatin1Char('0')));
            ok = m_report.receiptToPdf(where, params, &error);
        }
    }
    // A receipt that fails has already been dequeued and is not queued again.
    if (ok) {
        emit printed(where);
        if (info.isNull())
            emit savedAsPdf(where);
    }
    else
        emit failed(error);
    // The next receipt goes through the timer rather than a loop, so the event loop runs between
    // receipts.
    if (!m_queue.isEmpty())
        schedule(0);
}

} // namespace vask::reports
