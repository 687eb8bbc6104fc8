#pragma once

#include "scanner/scanner.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <stop_token>

class QTimer;

namespace vask::scanner {

// One enrolment capture in a worker, so the window that started it stays responsive,
// with a time-out and a Cancel. `finished` comes exactly once, on the starting thread:
// with the worker's result, or Cancelled or TimedOut as soon as either happens. The
// worker runs under the ScannerOwner: it starts only once the capture before it has
// been stopped and has ended; one held up inside the scanner library is asked to stop
// and ends on its own, keeping the scanner alive until it does.
class CaptureJob : public QObject
{
    Q_OBJECT
public:
    CaptureJob(std::shared_ptr<Scanner> scanner, std::chrono::milliseconds timeout,
               QObject *parent = nullptr);
    ~CaptureJob() override;

    void start();
    void cancel();
    bool isRunning() const { return m_started && !m_delivered; }

signals:
    void finished(const vask::scanner::Enrolment &result);

private:
    void deliver(const Enrolment &result);

    std::shared_ptr<Scanner> m_scanner;
    QTimer *m_timer;
    std::stop_source m_stop;
    bool m_started = false;
    bool m_delivered = false;
};

} // namespace vask::scanner
