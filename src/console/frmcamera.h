#pragma once

#include "core/preferences.h"
#include "ui/popupwindow.h"

class QButtonGroup;
class QRadioButton;
class QWebEngineView;

namespace vask {

struct ConsoleServices;

// The camera viewer: the page of camera 1 or 2 in a browser view, opened on a Weapon
// Missing alarm.
class TfrmCamera : public ui::PopupWindow
{
    Q_OBJECT
public:
    TfrmCamera(const QString &camera1, const QString &camera2, QWidget *parent = nullptr);

    // Camera pages are web pages: http or https with a host. Anything else (file:, data:,
    // javascript:) is refused, so a stored address cannot open local files.
    static bool acceptsAddress(const QString &address);

    QWebEngineView *webBrowser() const { return m_browser; }
    QRadioButton *camera(int n) const { return n == 1 ? m_cam1 : m_cam2; }
    // The camera the viewer shows: 1, 2, or 0 before any address was opened.
    int shownCamera() const { return m_shown; }
    // Click on "Camera 01" or "Camera 02".
    void rgCamClick(int n);

protected:
    void showEvent(QShowEvent *e) override;

private:
    bool navigate(int n);

    QString m_addresses[2];
    QWebEngineView *m_browser;
    QRadioButton *m_cam1;
    QRadioButton *m_cam2;
    int m_shown = 0;
    bool m_activated = false;
};

// Shows the viewer on the preferences' cameras without holding up the caller: the one
// open already is raised. It deletes itself when closed.
TfrmCamera *openCamera(QWidget *parent, const Preferences &prefs);
// The viewer open now, or null.
TfrmCamera *openCameraViewer();

// Before the application object exists: how the browser view runs here. As root
// Chromium's sandbox cannot start, and without a display or GPU it renders in software.
void prepareWebEngine();

} // namespace vask
