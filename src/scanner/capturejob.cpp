#include "scanner/capturejob.h"

#include "scanner/scannerowner.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace vask::scanner {

CaptureJob::CaptureJob(std::shared_ptr<Scanner> scanner, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), m_scanner(std::move(scanner)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(timeout);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_stop.request_stop();
        Enrolment e;
        e.status = EnrolStatus::TimedOut;
        e.error = QStringLiteral("no finger within %1 s").arg(m_timer->interval() / 1000.0);
        deliver(e);
    });
}

CaptureJob::~CaptureJob()
{
    m_stop.request_stop(); // the worker owns what it uses
}

void CaptureJob::start()
{
    if (m_started)
        return;
    m_started = true;
    if (!m_scanner) {
        Enrolment e;
        e.error = QStringLiteral("no scanner");
        deliver(e);
        return;
    }
    m_timer->start();
    QPointer<CaptureJob> self(this);
    m_stop = ScannerOwner::instance().startCapture([self, scanner = m_scanner](std::stop_token stop) {
        const Enrolment result = enrol(*scanner, stop);
        // Posted to the application object: the job may be gone by now, which only the
        // starting thread may find out.
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return; // the program is ending
        QMetaObject::invokeMethod(
            app,
            [self, result] {
                if (self)
                    self->deliver(result);
            },
            Qt::QueuedConnection);
    });
}

void CaptureJob::cancel()
{
    if (!isRunning())
        return;
    m_stop.request_stop();
    Enrolment e;
    e.status = EnrolStatus::Cancelled;
    e.error = QStringLiteral("cancelled");
    deliver(e);
}

void CaptureJob::deliver(const Enrolment &result)
{
    if (m_delivered)
        return;
    m_delivered = true;
    m_timer->stop();
    // From now on only a worker still inside the scanner holds it.
    m_scanner.reset();
    emit finished(result);
}

} // namespace vask::scanner
