/*
 * Shows one of two camera web pages in a browser view, switched by two radio buttons. Addresses
 * are trimmed at construction, and navigate() checks each with acceptsAddress() before loading it;
 * the first show opens camera 1. openCamera() keeps a single non-modal viewer through a guarded
 * pointer. prepareWebEngine() sets Chromium flags from the environment before the application
 * starts.
 */
#include "console/frmcamera.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QUrl>
#include <QWebEngineView>

#include <unistd.h>

namespace vask {

TfrmCamera::TfrmCamera(const QString &camera1, const QString &camera2, QWidget *parent)
    : ui::PopupWindow(parent, QSize(688, 500))
{
    setObjectName(QStringLiteral("frmCamera"));
    m_addresses[0] = camera1.trimmed();
    m_addresses[1] = camera2.trimmed();
    QLabel *title = makeTitle(QStringLiteral("Camera viewer"));
    QFont f(QStringLiteral("Arial Black"));
    f.setPixelSize(16);
    f.setBold(true);
    title->setFont(f);
    title->setGeometry(16, 10, 400, 28);

    auto *rgCam = new QWidget(this);
    rgCam->setObjectName(QStringLiteral("rgCam"));
    rgCam->setGeometry(32, 56, 625, 40);
    m_cam1 = new QRadioButton(QStringLiteral("Camera 01"), rgCam);
    m_cam1->setObjectName(QStringLiteral("rbCam1"));
    m_cam1->setGeometry(8, 8, 200, 24);
    m_cam2 = new QRadioButton(QStringLiteral("Camera 02"), rgCam);
    m_cam2->setObjectName(QStringLiteral("rbCam2"));
    m_cam2->setGeometry(320, 8, 200, 24);
    m_cam1->setChecked(true);
    connect(m_cam1, &QRadioButton::clicked, this, [this] { rgCamClick(1); });
    connect(m_cam2, &QRadioButton::clicked, this, [this] { rgCamClick(2); });

    m_browser = new QWebEngineView(this);
    m_browser->setObjectName(QStringLiteral("WebBrowser1"));
    m_browser->setGeometry(32, 110, 625, 330);
}

bool TfrmCamera::acceptsAddress(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool TfrmCamera::navigate(int n)
{
    // n must be 1 or 2; it indexes m_addresses from 0.
    const QString &address = m_addresses[n - 1];
    // An empty or refused address leaves the browser where it is.
    if (address.isEmpty() || !acceptsAddress(address))
        return false;
    m_browser->setUrl(QUrl(address));
    // m_shown changes only on a successful load, so after a refused click it still names the page
    // on screen while the other radio button is checked.
    m_shown = n;
    return true;
}

void TfrmCamera::rgCamClick(int n)
{
    (n == 1 ? m_cam1 : m_cam2)->setChecked(true);
    navigate(n);
}

void TfrmCamera::showEvent(QShowEvent *e)
{
    ui::PopupWindow::showEvent(e);
    // Only the first show loads a page; later shows keep whatever page was last opened.
    if (!m_activated) {
        m_activated = true;
        navigate(1);
    }
}

namespace {
// A QPointer, so it becomes null once the viewer is deleted on close, and the next call makes a
// new viewer.
QPointer<TfrmCamera> g_viewer;
} // namespace

TfrmCamera *openCamera(QWidget *parent, const Preferences &prefs)
{
    // Not modal: acknowledgements, photos and receipts go on while the operator watches.
    // A later alarm brings the open viewer to the front rather than stacking another.
    if (!g_viewer) {
        // Preferences are read only when a viewer is made; while one is open, later calls ignore
        // theirs.
        g_viewer = new TfrmCamera(prefs.ipCam1, prefs.ipCam2, parent);
        g_viewer->setModal(false);
        g_viewer->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(g_viewer.data(), &QDialog::finished, g_viewer.data(), &QObject::deleteLater);
    }
    g_viewer->show();
    g_viewer->raise();
    return g_viewer;
}

TfrmCamera *openCameraViewer() { return g_viewer; }

void prepareWebEngine()
{
    // Qt WebEngine needs this attribute set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    auto add = [&flags](const char *flag) {
        // A flag already present, whether set in the environment or by an earlier call, is not
        // added twice.
        if (!flags.contains(flag))
            flags += (flags.isEmpty() ? "" : " ") + QByteArray(flag);
    };
    // Chromium refuses to start its sandbox as root.
    if (::geteuid() == 0)
        add("--no-sandbox");
    // Offscreen there is no GPU to draw with: software rendering.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal") || qEnvironmentVariableIsSet("VASK_SOFTWARE_GL"))
        add("--disable-gpu");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

} // namespace vask
