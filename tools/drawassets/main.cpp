// Draws the console's built-in pictures into assets/img and the demo's floor plans into
// assets/map, and writes the alarm tone to assets/sound. Run by hand after a change:
//   build/tools/drawassets/drawassets assets/img
// The rack pictures put each drawn slot under the place where the console lays its
// slot label (long-gun rack: label n at 163 + 45 (n - 1), 100; short-gun rack:
// 175 + 42 (n - 1) at 100 for n up to 10 and 175 + 42 (n - 11) at 308 after).
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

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

// A floor plan: outer walls, rooms with doors, and the rack bays the demo places points on.
void drawMap(const char *file, const char *title, const QList<QRect> &rooms, const QList<QRect> &bays)
{
    const int w = 760, h = 440;
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(245, 243, 236));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(225, 222, 212), 1));
    for (int x = 0; x < w; x += 20)
        p.drawLine(x, 0, x, h);
    for (int y = 0; y < h; y += 20)
        p.drawLine(0, y, w, y);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(50, 50, 60), 6));
    p.drawRect(QRect(10, 10, w - 20, h - 20));
    p.setPen(QPen(QColor(70, 70, 80), 3));
    for (const QRect &r : rooms) {
        p.drawRect(r);
        // A door gap in the bottom wall of each room.
        p.setPen(QPen(QColor(245, 243, 236), 5));
        p.drawLine(r.left() + 20, r.bottom(), r.left() + 50, r.bottom());
        p.setPen(QPen(QColor(70, 70, 80), 3));
    }
    p.setPen(QPen(QColor(120, 90, 40), 2));
    p.setBrush(QColor(210, 190, 150));
    for (const QRect &b : bays)
        p.drawRect(b);
    p.setPen(QColor(40, 40, 50));
    p.setFont(QFont(QStringLiteral("Sans"), 14, QFont::Bold));
    p.drawText(QRect(24, h - 50, w - 48, 30), Qt::AlignLeft | Qt::AlignVCenter, QLatin1String(title));
    p.end();
    img.save(g_out + QStringLiteral("/../map/") + QLatin1String(file));
}

// The alarm tone: two short notes, high then low, with soft edges so the speaker does not click.
void writeAlarmTone()
{
    constexpr int rate = 22050;
    QByteArray pcm;
    for (const auto &[freq, seconds] : {std::pair{1046.5, 0.22}, std::pair{784.0, 0.22}}) {
        const int n = int(rate * seconds);
        for (int i = 0; i < n; ++i) {
            const double edge = std::min({1.0, i / 300.0, (n - i) / 300.0});
            const auto v = qint16(0.6 * 32767 * edge * std::sin(2 * 3.14159265358979 * freq * i / rate));
            pcm.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
        }
    }
    auto le = [](quint32 v, int bytes) {
        QByteArray b;
        for (int i = 0; i < bytes; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
        return b;
    };
    QByteArray wav = "RIFF" + le(36 + quint32(pcm.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                     le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(quint32(pcm.size()), 4) + pcm;
    QDir(g_out).mkpath(QStringLiteral("../sound"));
    QFile f(g_out + QStringLiteral("/../sound/alarm.wav"));
    if (f.open(QIODevice::WriteOnly))
        f.write(wav);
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
    writeAlarmTone();
    QDir(g_out).mkpath(QStringLiteral("../map"));
    drawMap("NORTH-WING.png", "North wing - armoury hall",
            {QRect(30, 30, 340, 220), QRect(370, 30, 360, 220), QRect(30, 250, 700, 130)},
            {QRect(80, 60, 120, 50), QRect(420, 60, 120, 50)});
    drawMap("SOUTH-WING.png", "South wing - issue room",
            {QRect(30, 30, 460, 350), QRect(490, 30, 240, 350)},
            {QRect(90, 120, 120, 50), QRect(540, 120, 120, 50)});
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
    return 0;
}
