#include "shell/workprogress.h"

#include "ui/popupwindow.h"

#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>

#include <QThread>

#include <memory>

namespace vask::reports {

namespace {

// Stays until the work ends: Escape does not close it.
class ProgressWindow : public ui::PopupWindow
{
public:
    using ui::PopupWindow::PopupWindow;
    void reject() override {}
};

} // namespace

void runWithProgress(QWidget *parent, const QString &title, const std::function<void(const ProgressReport &)> &work)
{
    ProgressWindow window(parent, QSize(380, 110));
    window.setObjectName(QStringLiteral("frmProgress"));
    window.setWindowTitle(title);
    window.closePicture()->hide();
    QLabel *caption = window.makeTitle(title);
    caption->move(10, 8);
    caption->adjustSize();
    auto *stage = new QLabel(&window);
    stage->setObjectName(QStringLiteral("lblStage"));
    stage->setStyleSheet(QStringLiteral("color: white;"));
    stage->setGeometry(10, 40, 360, 22);
    auto *bar = new QProgressBar(&window);
    bar->setObjectName(QStringLiteral("pbWork"));
    bar->setRange(0, 0); // busy: the stages have no known length
    bar->setGeometry(10, 70, 360, 20);
    window.setWindowModality(Qt::ApplicationModal);
    window.show();

    QEventLoop loop;
    // A QThread, not a bare thread: the work may run processes (pg_dump), which want the
    // thread's event dispatcher. The label and the loop outlive it: it is waited for first.
    std::unique_ptr<QThread> worker(QThread::create([&work, stage] {
        work([stage](const QString &text) {
            QMetaObject::invokeMethod(stage, [stage, text] { stage->setText(text); }, Qt::QueuedConnection);
        });
    }));
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start();
    loop.exec();
    worker->wait();
    window.hide();
}

} // namespace vask::reports
