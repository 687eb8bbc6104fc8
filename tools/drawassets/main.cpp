// Draws the console's built-in pictures into assets/img and the demo's floor plans into
// assets/map, writes the alarm tone to assets/sound and the desktop icon (PNG at the menu's
// sizes and SVG from the same shapes) to assets/icons. Run by hand after a change:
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
#include <vector>

namespace {

// Folder of the console pictures, set by main before any drawing; the map, sound, fingers and
// icons folders are reached from it as siblings via '/../'.
QString g_out;

void save(const QImage &img, const char *name)
{
    // QImage::save picks the file format from the name's suffix.
    img.save(g_out + QLatin1Char('/') + QLatin1String(name));
}

QImage canvas(int w, int h)
{
    // Premultiplied ARGB filled with transparent, so every pixel not painted stays see-through.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void drawRack(bool longGun)
{
    // Both racks are 640 wide; the short-gun picture is taller, 480 against 430, to fit two bay
    // rows whose lower row ends at 338 + 110 = 448, inside the body's bottom edge at h - 20 = 460.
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
    // The body spans x 120 to w - 30 and y 40 to h - 20; the bays below are placed inside it.
    p.drawRoundedRect(QRectF(120, 40, w - 150, h - 60), 10, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 44, 50));
    p.drawRect(QRectF(135, 60, w - 180, 30)); // name plate rail
    p.setPen(QColor(220, 220, 220));
    p.setFont(QFont(QStringLiteral("Sans"), 12, QFont::Bold));
    p.drawText(QRectF(135, 60, w - 180, 30), Qt::AlignCenter,
               longGun ? QStringLiteral("LONG-GUN RACK") : QStringLiteral("SHORT-GUN RACK"));

    // Draws one slot bay into r: a rifle or a pistol shape, then a lock dot 6 above the bay's
    // bottom, centred.
    auto bay = [&](QRectF r, bool rifle) {
        p.setPen(QPen(QColor(25, 25, 25), 2));
        p.setBrush(QColor(55, 60, 66));
        p.drawRoundedRect(r, 4, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(20, 20, 20));
        if (rifle) {
            const qreal cx = r.center().x();
            // Barrel from 12 below the top to 48 above the bottom, stock from 60 above the bottom
            // down to 10 above it, so the two overlap by 12.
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
            // The label x of slot n from the header rule; the bay starts 8 to its left and is 41
            // wide, e.g. slot 10 has x 568 and bay 560 to 601, inside the body's right edge at
            // 610.
            const int x = 163 + 45 * (n - 1);
            bay(QRectF(x - 8, 130, 41, h - 170), true);
        }
    } else {
        for (int n = 1; n <= 20; ++n) {
            // Slots 11 to 20 reuse the x of slots 1 to 10 on a second row; each row's top is 30
            // below its label's y (100 and 308).
            const int x = n <= 10 ? 175 + 42 * (n - 1) : 175 + 42 * (n - 11);
            const int top = n <= 10 ? 130 : 338;
            // 39 wide, starting 7 left of the label, e.g. slot 1 covers x 168 to 207.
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
    // A shield outline symmetric about x 22, with a white V inside and the word VASK drawn to its
    // right from x 44.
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

// The desktop icon on a 64-unit grid: a tile, the logo's shield and its chevron. One list
// of path steps feeds both the painter of the PNG sizes and the SVG text, so they match.
struct PathStep
{
    char op; // M, L, Q (control point, end point) or Z
    // painterPath reads two values for M and L and four for Q, so each step must carry at least
    // that many; svgPath writes all of them.
    std::vector<double> v;
};
// Symmetric about x 32 on the 64 grid: 51 and 13 lie 19 either side, the Q controls 42 and 22 lie
// 10 either side, and the point ends at 32, 55.
const std::vector<PathStep> kShield = {{'M', {32, 9}},  {'L', {51, 15}},         {'L', {49, 36}},
                                       {'Q', {42, 49, 32, 55}}, {'Q', {22, 49, 15, 36}}, {'L', {13, 15}},
                                       {'Z', {}}};
// An open V, not closed, so it is only stroked.
const std::vector<PathStep> kChevron = {{'M', {23, 24}}, {'L', {32, 41}}, {'L', {41, 24}}};

QPainterPath painterPath(const std::vector<PathStep> &steps)
{
    QPainterPath path;
    for (const PathStep &s : steps) {
        // Any op other than M, L or Q closes the current subpath.
        if (s.op == 'M')
            path.moveTo(s.v[0], s.v[1]);
        else if (s.op == 'L')
            path.lineTo(s.v[0], s.v[1]);
        else if (s.op == 'Q')
            path.quadTo(s.v[0], s.v[1], s.v[2], s.v[3]);
        else
            path.closeSubpath();
    }
    return path;
}

QString svgPath(const std::vector<PathStep> &steps)
{
    QStringList parts;
    for (const PathStep &s : steps) {
        // e.g. {'Q', {42, 49, 32, 55}} becomes 'Q 42 49 32 55'; whole numbers print without a
        // decimal point.
        QString part(QLatin1Char(s.op));
        for (double v : s.v)
            part += QLatin1Char(' ') + QString::number(v);
        parts << part;
    }
    // Steps are joined with spaces into one SVG path data string.
    return parts.join(QLatin1Char(' '));
}

void drawIcon(const QString &folder)
{
    QDir().mkpath(folder);
    // Each size draws the 64-unit design scaled by size/64, e.g. 2 for 128, so pen widths scale
    // with it and each PNG matches the SVG rendered at that size.
    for (int size : {48, 64, 128, 256}) {
        QImage img = canvas(size, size);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 64.0, size / 64.0);
        // Gradient from y 4 to 60 in drawing units, the same as the SVG's userSpaceOnUse gradient
        // over the tile.
        QLinearGradient tile(0, 4, 0, 60);
        tile.setColorAt(0, QColor(0x2a, 0x3f, 0x5f));
        tile.setColorAt(1, QColor(0x16, 0x26, 0x3d));
        p.setPen(Qt::NoPen);
        p.setBrush(tile);
        p.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
        p.setPen(QPen(QColor(0xcf, 0xe0, 0xf5), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(0x2f, 0x6f, 0xb8));
        p.drawPath(painterPath(kShield));
        p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(painterPath(kChevron));
        // Painting is ended before the image is saved, and a fresh painter is made for each size.
        p.end();
        img.save(folder + QStringLiteral("/vask-%1.png").arg(size));
    }
    // Colours, stroke widths, joins and caps repeat the painter's settings above; %1 gets the
    // shield path and %2 the chevron, both from the shared step lists.
    const QString svg = QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n"
        "  <defs>\n"
        "    <linearGradient id=\"tile\" x1=\"0\" y1=\"4\" x2=\"0\" y2=\"60\" gradientUnits=\"userSpaceOnUse\">\n"
        "      <stop offset=\"0\" stop-color=\"#2a3f5f\"/>\n"
        "      <stop offset=\"1\" stop-color=\"#16263d\"/>\n"
        "    </linearGradient>\n"
        "  </defs>\n"
        "  <rect x=\"4\" y=\"4\" width=\"56\" height=\"56\" rx=\"12\" fill=\"url(#tile)\"/>\n"
        "  <path d=\"%1\" fill=\"#2f6fb8\" stroke=\"#cfe0f5\" stroke-width=\"2.5\" stroke-linejoin=\"round\"/>\n"
        "  <path d=\"%2\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"5\" stroke-linecap=\"round\" "
        "stroke-linejoin=\"round\"/>\n"
        "</svg>\n")
                              .arg(svgPath(kShield), svgPath(kChevron));
    QFile f(folder + QStringLiteral("/vask.svg"));
    if (f.open(QIODevice::WriteOnly))
        f.write(svg.toUtf8());
}

// A floor plan: outer walls, rooms with doors, and the rack bays the demo places points on.
void drawMap(const char *file, const char *title, const QList<QRect> &rooms, const QList<QRect> &bays)
{
    const int w = 760, h = 440;
    // Opaque RGB32 with a paper background, unlike canvas, since a map fills its whole area.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(245, 243, 236));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(225, 222, 212), 1));
    // A light grid every 20 pixels under the walls.
    for (int x = 0; x < w; x += 20)
        p.drawLine(x, 0, x, h);
    for (int y = 0; y < h; y += 20)
        p.drawLine(0, y, w, y);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(50, 50, 60), 6));
    // Outer wall inset 10 from each side with a 6-wide pen.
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
    // Bays are filled last, so they sit over the grid and walls.
    for (const QRect &b : bays)
        p.drawRect(b);
    p.setPen(QColor(40, 40, 50));
    p.setFont(QFont(QStringLiteral("Sans"), 14, QFont::Bold));
    p.drawText(QRect(24, h - 50, w - 48, 30), Qt::AlignLeft | Qt::AlignVCenter, QLatin1String(title));
    p.end();
    // Writes into the map folder beside g_out, which main creates before the first drawMap call.
    img.save(g_out + QStringLiteral("/../map/") + QLatin1String(file));
}

// The alarm tone: two short notes, high then low, with soft edges so the speaker does not click.
void writeAlarmTone()
{
    // Samples per second; each note is int(22050 * 0.22) = 4851 samples, so both notes give 9702
    // samples, 19404 bytes.
    constexpr int rate = 22050;
    QByteArray pcm;
    for (const auto &[freq, seconds] : {std::pair{1046.5, 0.22}, std::pair{784.0, 0.22}}) {
        const int n = int(rate * seconds);
        for (int i = 0; i < n; ++i) {
            // Linear ramp over the first and last 300 samples (about 14 ms) and 1 in between; e.g.
            // sample 150 has gain 0.5.
            const double edge = std::min({1.0, i / 300.0, (n - i) / 300.0});
            // Peak of 0.6 of full 16-bit scale, about 19660 out of 32767.
            const auto v = qint16(0.6 * 32767 * edge * std::sin(2 * 3.14159265358979 * freq * i / rate));
            // Each sample as two bytes, low byte first, as 16-bit PCM WAV data expects.
            pcm.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
        }
    }
    // The little-endian bytes of v, bytes long, for the WAV header fields.
    auto le = [](quint32 v, int bytes) {
        QByteArray b;
        for (int i = 0; i < bytes; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
        return b;
    };
    // Canonical 44-byte header: the RIFF size is 36 plus the data size, then a 16-byte fmt chunk
    // for PCM (format 1), one channel, the rate, a byte rate of rate * 2 = 44100, block align 2
    // and 16 bits, then the data chunk.
    QByteArray wav = "RIFF" + le(36 + quint32(pcm.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                     le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(quint32(pcm.size()), 4) + pcm;
    // The sound folder beside g_out is made here, since main does not create it.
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
        // Corners at 22.5 + 45 i degrees on a radius-15 circle around the centre, so the octagon
        // has flat top, bottom and side edges.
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

// Console page buttons: a white pictogram of what the button opens, on a rounded tile.
using Pictogram = void (*)(QPainter &p);
// Set by drawButton before each pictogram runs and read by pictograms that paint in the tile's
// colour to cut gaps; it holds the right colour only during that call.
QColor g_tile; // the tile's colour, for shapes that cut into others

void drawButton(const char *file, QColor colour, Pictogram draw)
{
    QImage img = canvas(48, 48);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // g_tile must be set before draw runs, since the pictograms read it.
    g_tile = colour;
    QLinearGradient tile(0, 2, 0, 46);
    tile.setColorAt(0, colour.lighter(125));
    tile.setColorAt(1, colour.darker(115));
    p.setPen(QPen(colour.darker(160), 1));
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(2.5, 2.5, 43, 43), 9, 9);
    // Every pictogram starts from this white 2.2 round pen and no brush; helpers that change the
    // brush reset it to none with hollow.
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p);
    save(img, file);
}

// Fill switches used by pictograms around filled parts; each filled part is followed by hollow so
// later strokes stay outlines.
void solid(QPainter &p) { p.setBrush(Qt::white); }
void hollow(QPainter &p) { p.setBrush(Qt::NoBrush); }

// A rack cabinet with its bays and a status lamp: the rack register.
void rackCabinet(QPainter &p)
{
    p.drawRoundedRect(QRectF(12, 8, 24, 32), 2, 2);
    // Four bay lines at y 15, 21.5, 28 and 34.5, with a lamp dot at x 32 on each.
    for (int i = 0; i < 4; ++i)
        p.drawLine(QPointF(16, 15 + 6.5 * i), QPointF(28, 15 + 6.5 * i));
    solid(p);
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(32, 15 + 6.5 * i), 1.2, 1.2);
    hollow(p);
}

// Slot bays with a spanner: the slot configuration.
void slotsAndSpanner(QPainter &p)
{
    // Four bays at x 8, 15, 22 and 29, each 5 wide.
    for (int i = 0; i < 4; ++i)
        p.drawRoundedRect(QRectF(8 + 7 * i, 9, 5, 22), 1.5, 1.5);
    p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(24, 38), QPointF(35, 27));
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Qt arc angles are in sixteenths of a degree: start at 200 degrees and sweep 250, leaving the
    // open jaw of the spanner head.
    p.drawArc(QRectF(32, 20, 10, 10), 200 * 16, 250 * 16);
}

void clockFace(QPainter &p, QPointF c, qreal r)
{
    p.drawEllipse(c, r, r);
    // Minute hand up to 0.6 of the radius; the hour hand is a shorter stroke toward the lower
    // right.
    p.drawLine(c, c + QPointF(0, -r * 0.6));
    p.drawLine(c, c + QPointF(r * 0.45, r * 0.2));
}

// A clock: the time sets.
void clock(QPainter &p) { clockFace(p, QPointF(24, 24), 14); }

// A globe with a small clock: the time zones.
void globeAndClock(QPainter &p)
{
    const QPointF g(21, 22);
    p.drawEllipse(g, 12, 12);
    p.drawEllipse(QRectF(g.x() - 5, g.y() - 12, 10, 24));
    p.drawLine(g + QPointF(-12, 0), g + QPointF(12, 0));
    QPainterPath cut;
    // A tile-coloured disc of radius 8.5 under the small clock of radius 7 erases the globe there,
    // leaving a 1.5 gap around the clock.
    cut.addEllipse(QPointF(34, 34), 8.5, 8.5);
    // save and restore keep the white pen for the clock drawn after.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(g_tile);
    p.drawPath(cut);
    p.restore();
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
    clockFace(p, QPointF(34, 34), 7);
}

// A calendar page with a star: the holidays.
void calendarStar(QPainter &p)
{
    p.drawRoundedRect(QRectF(9, 11, 30, 28), 3, 3);
    solid(p);
    p.drawRect(QRectF(9, 11, 30, 7));
    hollow(p);
    p.drawLine(QPointF(16, 7), QPointF(16, 13));
    p.drawLine(QPointF(32, 7), QPointF(32, 13));
    QPolygonF star;
    // Ten points every 36 degrees from straight up, alternating outer radius 7.5 and inner 3.2,
    // around 24, 29.
    for (int i = 0; i < 10; ++i) {
        const double a = (-90 + 36 * i) * 3.14159265 / 180;
        const double r = i % 2 ? 3.2 : 7.5;
        star << QPointF(24 + r * std::cos(a), 29 + r * std::sin(a));
    }
    solid(p);
    // The star is filled without an outline; it is the last shape drawn, so the state is not
    // reset.
    p.setPen(Qt::NoPen);
    p.drawPolygon(star);
}

void person(QPainter &p, QPointF head, qreal scale)
{
    solid(p);
    p.setPen(Qt::NoPen);
    // The head is a disc of radius 5.5 times scale; the shoulders are a closed curve from 11 scale
    // units left and 20 below the head, up to 8 below it and back down on the right.
    p.drawEllipse(head, 5.5 * scale, 5.5 * scale);
    QPainterPath body;
    body.moveTo(head + QPointF(-11 * scale, 20 * scale));
    body.quadTo(head + QPointF(-11 * scale, 8 * scale), head + QPointF(0, 8 * scale));
    body.quadTo(head + QPointF(11 * scale, 8 * scale), head + QPointF(11 * scale, 20 * scale));
    body.closeSubpath();
    p.drawPath(body);
    // Returns the painter to the standard stroke, so callers continue with outlines.
    hollow(p);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

// A staff member with a card: the staff register.
void staffWithCard(QPainter &p)
{
    person(p, QPointF(19, 15), 1.0);
    p.save();
    // The card is filled in the tile colour over the person's shoulder, so the person shows a gap
    // around it; restore brings back no brush.
    p.setBrush(g_tile);
    p.drawRoundedRect(QRectF(27, 25, 15, 11), 2, 2);
    p.restore();
    p.setPen(QPen(Qt::white, 1.5));
    p.drawLine(QPointF(30, 29), QPointF(39, 29));
    p.drawLine(QPointF(30, 32.5), QPointF(36, 32.5));
}

// A screen with its user: the console users.
void screenUser(QPainter &p)
{
    p.drawRoundedRect(QRectF(8, 9, 32, 22), 2, 2);
    p.drawLine(QPointF(24, 31), QPointF(24, 36));
    p.drawLine(QPointF(16, 38), QPointF(32, 38));
    // At scale 0.55 the head radius is about 3 and the shoulders about 12 wide, fitting inside the
    // screen.
    person(p, QPointF(24, 16), 0.55);
}

// A building: the departments.
void building(QPainter &p)
{
    p.drawRect(QRectF(11, 10, 26, 30));
    solid(p);
    p.setPen(Qt::NoPen);
    // Nine windows of 4 on a 7 pitch, then a door, all filled with no outline.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p.drawRect(QRectF(15 + 7 * c, 14 + 7 * r, 4, 4));
    p.drawRect(QRectF(21, 34, 6, 6));
    hollow(p);
}

// Rank chevrons: the designations.
void chevrons(QPainter &p)
{
    p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (int i = 0; i < 3; ++i) {
        // Three chevrons at y 14, 23 and 32, each rising 8 to its peak at x 24.
        const qreal y = 14 + 9 * i;
        p.drawPolyline(QPolygonF({QPointF(11, y + 8), QPointF(24, y), QPointF(37, y + 8)}));
    }
}

// A gear: the preferences.
void gear(QPainter &p)
{
    QPainterPath teeth;
    const QPointF c(24, 24);
    for (int i = 0; i < 16; ++i) {
        // Sixteen steps of 22.5 degrees alternate outer radius 15.5 (even i) and inner 11.5 (odd
        // i); each step adds two points 11.2 degrees apart, so the outline has eight flat-topped
        // teeth.
        const double a = (i * 22.5 - 5.6) * 3.14159265 / 180;
        const double r = i % 2 ? 11.5 : 15.5;
        const QPointF pt = c + QPointF(r * std::cos(a), r * std::sin(a));
        const double a2 = (i * 22.5 + 5.6) * 3.14159265 / 180;
        const QPointF pt2 = c + QPointF(r * std::cos(a2), r * std::sin(a2));
        if (i == 0)
            teeth.moveTo(pt);
        else
            teeth.lineTo(pt);
        teeth.lineTo(pt2);
    }
    teeth.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(c, 5, 5);
    solid(p);
    p.setPen(Qt::NoPen);
    // The hole of radius 5 is cut from the tooth outline, so the centre shows the tile.
    p.drawPath(teeth.subtracted(hole));
    hollow(p);
}

void padlock(QPainter &p, QRectF body)
{
    // The shackle is the upper half of an ellipse 0.6 of the body wide and centred on it; its ends
    // sit 0.15 body heights above the body (y 19.6 for the body 8, 22, 20, 16), and the two legs
    // bring them down to the body's top.
    p.drawArc(QRectF(body.left() + body.width() * 0.2, body.top() - body.height() * 0.75, body.width() * 0.6,
                     body.height() * 1.2),
              0, 180 * 16);
    p.drawLine(QPointF(body.left() + body.width() * 0.2, body.top() - body.height() * 0.15),
               QPointF(body.left() + body.width() * 0.2, body.top()));
    p.drawLine(QPointF(body.right() - body.width() * 0.2, body.top() - body.height() * 0.15),
               QPointF(body.right() - body.width() * 0.2, body.top()));
    solid(p);
    // The body is filled after the shackle, over its legs' ends.
    p.drawRoundedRect(body, 2, 2);
    hollow(p);
}

// A padlock with a clock: who may open racks, and when.
void lockAndClock(QPainter &p)
{
    padlock(p, QRectF(8, 22, 20, 16));
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
    clockFace(p, QPointF(34, 17), 8);
}

// A padlock over a slot bay: who may open which slot.
void lockAndSlots(QPainter &p)
{
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(25 + 6 * i, 10, 4, 28), 1.5, 1.5);
    padlock(p, QRectF(7, 22, 18, 15));
}

// A database with an arrow into it: the backup.
void databaseBackup(QPainter &p)
{
    p.drawEllipse(QRectF(10, 8, 20, 7));
    p.drawLine(QPointF(10, 11.5), QPointF(10, 34));
    p.drawLine(QPointF(30, 11.5), QPointF(30, 34));
    // Lower halves (180 to 360 degrees) of the base and of a middle band, so the cylinder shows
    // its bottom and one seam.
    p.drawArc(QRectF(10, 30.5, 20, 7), 180 * 16, 180 * 16);
    p.drawArc(QRectF(10, 19, 20, 7), 180 * 16, 180 * 16);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(37, 14), QPointF(37, 34));
    p.drawPolyline(QPolygonF({QPointF(32, 29), QPointF(37, 35), QPointF(42, 29)}));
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
            // u and v map the pixel to about -1..1 across the fingertip, with its centre 8 pixels
            // above the middle; edge below 1 is inside, and the 0.6 weight on the lower half (v >
            // 0) lets the tip reach further down than up.
            const double u = (x - w / 2.0) / (w / 2.0 - 6), v = (y - h / 2.0 + 8) / (h / 2.0 - 4);
            const double edge = u * u + (v > 0 ? v * v * 0.6 : v * v);
            if (edge >= 1.0) {
                line[x] = 255;
                continue;
            }
            // Distance from the core at (cx, cy), given as fractions of width and height, with the
            // vertical distance stretched by 1.3.
            const double dx = x - cx * w, dy = (y - cy * h) * 1.3;
            const double r = std::sqrt(dx * dx + dy * dy);
            // Rings every spacing pixels from the core, turned by swirl times the angle around it
            // and bent by the arch term, which grows toward the bottom.
            const double phase = r / spacing + swirl * std::atan2(dy, dx) + arch * std::sin(x / 9.0) * (y / double(h));
            const double ridge = 0.5 + 0.5 * std::cos(phase * 2 * M_PI);
            // Ridges fade in over the outer band and reach full strength once 1 - edge reaches
            // 1/6; e.g. edge 0.9 gives 0.6.
            const double fade = std::min(1.0, (1.0 - edge) * 6);
            // The darkest grey is 255 - 200 * contrast: 55 at contrast 1, 205 at the 0.25 of the
            // smudged finger.
            line[x] = uchar(255 - fade * contrast * 200 * ridge);
        }
    }
    // The format is named, so the '.q35.' in a file name does not change the file type.
    img.save(folder + QLatin1Char('/') + QLatin1String(name), "PGM");
}

void drawFingers(const QString &folder)
{
    QDir().mkpath(folder);
    // Arguments: core position as fractions, ridge spacing in pixels, swirl, arch and contrast;
    // the fifth finger, at contrast 0.25, is the pale one.
    drawFinger(folder, "finger-1.pgm", 0.50, 0.42, 5.5, 1.0, 0.0, 1.0);
    drawFinger(folder, "finger-2.pgm", 0.42, 0.50, 6.0, 0.0, 0.0, 1.0);
    drawFinger(folder, "finger-3.pgm", 0.58, 0.38, 5.0, 2.0, 0.6, 1.0);
    drawFinger(folder, "finger-4.pgm", 0.50, 0.80, 6.5, 0.0, 1.5, 1.0);
    drawFinger(folder, "finger-5.q35.pgm", 0.48, 0.45, 5.5, 1.0, 0.3, 0.25);
}

int main(int argc, char **argv)
{
    // Set before QGuiApplication is constructed, so the tool runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The default folder is relative to the working directory.
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets/img");
    // Only img is made here and map below; sound, fingers and icons are made by their writers.
    QDir().mkpath(g_out);
    drawRack(true);
    drawRack(false);
    drawClose();
    drawLogo();
    drawStop();
    writeAlarmTone();
    // Must come before drawMap, which saves into this folder without creating it.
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
    drawButton("btn_device.png", QColor(40, 90, 160), rackCabinet);
    drawButton("btn_slot.png", QColor(40, 120, 150), slotsAndSpanner);
    drawButton("btn_timeset.png", QColor(90, 60, 150), clock);
    drawButton("btn_timezone.png", QColor(110, 60, 140), globeAndClock);
    drawButton("btn_holiday.png", QColor(150, 70, 60), calendarStar);
    drawButton("btn_staff.png", QColor(40, 130, 70), staffWithCard);
    drawButton("btn_sysuser.png", QColor(60, 60, 60), screenUser);
    drawButton("btn_dept.png", QColor(150, 110, 30), building);
    drawButton("btn_job.png", QColor(130, 100, 40), chevrons);
    drawButton("btn_pref.png", QColor(80, 80, 120), gear);
    drawButton("btn_tzacc.png", QColor(30, 110, 110), lockAndClock);
    drawButton("btn_slotacc.png", QColor(30, 100, 130), lockAndSlots);
    drawButton("btn_backup.png", QColor(100, 100, 100), databaseBackup);
    drawFingers(g_out + QStringLiteral("/../fingers"));
    drawIcon(g_out + QStringLiteral("/../icons"));
    return 0;
}
