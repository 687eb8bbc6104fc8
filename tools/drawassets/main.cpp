// Draws the console's built-in pictures into assets/img. Run by hand after a change:
//   build/tools/drawassets/drawassets assets/img
// The rack pictures put each drawn slot under the place where the console lays its
// slot label (long-gun rack: label n at 163 + 45 (n - 1), 100; short-gun rack:
// 175 + 42 (n - 1) at 100 for n up to 10 and 175 + 42 (n - 11) at 308 after).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

QString g_out;

void save(const QImage &img, const char *name)
{
    img.save(g_out + QLatin1Char('/') + QLatin1String(name));
}

QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void drawRack(bool longGun)
{
    const int w = longGun ? 640 : 640, h = longGun ? 430 : 480;
    QImage img = canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(0, 0, w, 0);
    body.setColorAt(0, QColor(70, 76, 84));
    body.setColorAt(0.5, QColor(110, 118, 128));
    body.setColorAt(1, QColor(70, 76, 84));
    p.setPen(QPen(QColor(30, 30, 30), 3));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(120, 40, w - 150, h - 60), 10, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 44, 50));
    p.drawRect(QRectF(135, 60, w - 180, 30)); // name plate rail
    p.setPen(QColor(220, 220, 220));
    p.setFont(QFont(QStringLiteral("Sans"), 12, QFont::Bold));
    p.drawText(QRectF(135, 60, w - 180, 30), Qt::AlignCenter,
               longGun ? QStringLiteral("LONG-GUN RACK") : QStringLiteral("SHORT-GUN RACK"));

    auto bay = [&](QRectF r, bool rifle) {
        p.setPen(QPen(QColor(25, 25, 25), 2));
        p.setBrush(QColor(55, 60, 66));
        p.drawRoundedRect(r, 4, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(20, 20, 20));
        if (rifle) {
            const qreal cx = r.center().x();
            p.drawRoundedRect(QRectF(cx - 4, r.top() + 12, 8, r.height() - 60), 3, 3);   // barrel
            p.drawRoundedRect(QRectF(cx - 9, r.bottom() - 60, 18, 50), 5, 5);           // stock
        } else {
            p.drawRoundedRect(QRectF(r.left() + 6, r.top() + 10, r.width() - 12, 14), 3, 3); // slide
            p.drawRoundedRect(QRectF(r.center().x() - 4, r.top() + 22, 10, 28), 3, 3);       // grip
        }
        p.setBrush(QColor(200, 170, 40));
        p.drawEllipse(QPointF(r.center().x(), r.bottom() - 6), 3, 3); // lock
    };

    if (longGun) {
        for (int n = 1; n <= 10; ++n) {
            const int x = 163 + 45 * (n - 1);
            bay(QRectF(x - 8, 130, 41, h - 170), true);
        }
    } else {
        for (int n = 1; n <= 20; ++n) {
            const int x = n <= 10 ? 175 + 42 * (n - 1) : 175 + 42 * (n - 11);
            const int top = n <= 10 ? 130 : 338;
            bay(QRectF(x - 7, top, 39, 110), false);
        }
    }
    save(img, longGun ? "longgun.png" : "shortgun.png");
}

void drawClose()
{
    QImage img = canvas(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(180, 30, 30));
    p.setPen(QPen(Qt::white, 1.5));
    p.drawEllipse(QRectF(1, 1, 22, 22));
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 8), QPointF(16, 16));
    p.drawLine(QPointF(16, 8), QPointF(8, 16));
    save(img, "close.png");
}

void drawLogo()
{
    QImage img = canvas(110, 44);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    shield.moveTo(22, 4);
    shield.lineTo(40, 10);
    shield.lineTo(38, 28);
    shield.quadTo(30, 38, 22, 41);
    shield.quadTo(14, 38, 6, 28);
    shield.lineTo(4, 10);
    shield.closeSubpath();
    p.setPen(QPen(QColor(20, 40, 80), 2));
    p.setBrush(QColor(40, 90, 160));
    p.drawPath(shield);
    p.setPen(QPen(Qt::white, 3));
    p.drawLine(QPointF(14, 16), QPointF(22, 30));
    p.drawLine(QPointF(22, 30), QPointF(30, 16));
    p.setPen(QColor(20, 40, 80));
    p.setFont(QFont(QStringLiteral("Sans"), 17, QFont::Black));
    p.drawText(QRectF(44, 0, 66, 44), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("VASK"));
    save(img, "logo.png");
}

void drawStop()
{
    QImage img = canvas(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF oct;
    for (int i = 0; i < 8; ++i) {
        const double a = (22.5 + 45 * i) * 3.14159265 / 180;
        oct << QPointF(16 + 15 * std::cos(a), 16 + 15 * std::sin(a));
    }
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(200, 20, 20));
    p.drawPolygon(oct);
    p.setPen(Qt::white);
    p.setFont(QFont(QStringLiteral("Sans"), 7, QFont::Bold));
    p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("RACK"));
    save(img, "stop_32.png");
}

void drawUser()
{
    QImage img = canvas(64, 64);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 130, 145));
    p.drawEllipse(QRectF(20, 8, 24, 24));
    p.drawRoundedRect(QRectF(10, 36, 44, 26), 12, 12);
    save(img, "User_64.png");
}

void drawFlag()
{
    QImage img = canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.drawLine(QPointF(3, 1), QPointF(3, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 160, 60));
    p.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(14, 5), QPointF(4, 9)}));
    save(img, "flag_16.png");
}

void drawWarning()
{
    QImage img = canvas(48, 48);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 40, 0), 2));
    p.setBrush(QColor(250, 200, 30));
    p.drawPolygon(QPolygonF({QPointF(24, 3), QPointF(45, 43), QPointF(3, 43)}));
    p.setPen(QColor(40, 30, 0));
    p.setFont(QFont(QStringLiteral("Sans"), 20, QFont::Black));
    p.drawText(QRectF(0, 12, 48, 32), Qt::AlignCenter, QStringLiteral("!"));
    save(img, "warning_48.png");
}

// Console page buttons: a glyph in a rounded tile.
void drawButton(const char *file, const char *glyph, QColor colour)
{
    QImage img = canvas(48, 48);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(2, 2, 44, 44), 10, 10);
    p.setPen(Qt::white);
    p.setFont(QFont(QStringLiteral("Sans"), 15, QFont::Black));
    p.drawText(QRectF(2, 2, 44, 44), Qt::AlignCenter, QString::fromUtf8(glyph));
    save(img, file);
}

} // namespace

// Finger pictures for the simulated scanner: ridges around a core, inside a fingertip,
// as grey pictures (".pgm"), the format the scanner layer reads without a GUI library.
// The last one is smudged and named ".q35.", so the demo also shows a capture refused
// for its quality.
void drawFinger(const QString &folder, const char *name, double cx, double cy, double spacing, double swirl,
                double arch, double contrast)
{
    const int w = 112, h = 144;
    QImage img(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        uchar *line = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const double u = (x - w / 2.0) / (w / 2.0 - 6), v = (y - h / 2.0 + 8) / (h / 2.0 - 4);
            const double edge = u * u + (v > 0 ? v * v * 0.6 : v * v);
            if (edge >= 1.0) {
                line[x] = 255;
                continue;
            }
            const double dx = x - cx * w, dy = (y - cy * h) * 1.3;
            const double r = std::sqrt(dx * dx + dy * dy);
            const double phase = r / spacing + swirl * std::atan2(dy, dx) + arch * std::sin(x / 9.0) * (y / double(h));
            const double ridge = 0.5 + 0.5 * std::cos(phase * 2 * M_PI);
            const double fade = std::min(1.0, (1.0 - edge) * 6);
            line[x] = uchar(255 - fade * contrast * 200 * ridge);
        }
    }
    img.save(folder + QLatin1Char('/') + QLatin1String(name), "PGM");
}

void drawFingers(const QString &folder)
{
    QDir().mkpath(folder);
    drawFinger(folder, "finger-1.pgm", 0.50, 0.42, 5.5, 1.0, 0.0, 1.0);
    drawFinger(folder, "finger-2.pgm", 0.42, 0.50, 6.0, 0.0, 0.0, 1.0);
    drawFinger(folder, "finger-3.pgm", 0.58, 0.38, 5.0, 2.0, 0.6, 1.0);
    drawFinger(folder, "finger-4.pgm", 0.50, 0.80, 6.5, 0.0, 1.5, 1.0);
    drawFinger(folder, "finger-5.q35.pgm", 0.48, 0.45, 5.5, 1.0, 0.3, 0.25);
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets/img");
    QDir().mkpath(g_out);
    drawRack(true);
    drawRack(false);
    drawClose();
    drawLogo();
    drawStop();
    drawUser();
    drawFlag();
    drawWarning();
    drawButton("btn_device.png", "R", QColor(40, 90, 160));
    drawButton("btn_slot.png", "S", QColor(40, 120, 150));
    drawButton("btn_timeset.png", "TS", QColor(90, 60, 150));
    drawButton("btn_timezone.png", "TZ", QColor(110, 60, 140));
    drawButton("btn_holiday.png", "H", QColor(150, 70, 60));
    drawButton("btn_staff.png", "ST", QColor(40, 130, 70));
    drawButton("btn_sysuser.png", "SU", QColor(60, 60, 60));
    drawButton("btn_dept.png", "D", QColor(150, 110, 30));
    drawButton("btn_job.png", "J", QColor(130, 100, 40));
    drawButton("btn_pref.png", "P", QColor(80, 80, 120));
    drawButton("btn_tzacc.png", "A", QColor(30, 110, 110));
    drawButton("btn_slotacc.png", "AS", QColor(30, 100, 130));
    drawButton("btn_backup.png", "B", QColor(100, 100, 100));
    drawFingers(g_out + QStringLiteral("/../fingers"));
    return 0;
}
