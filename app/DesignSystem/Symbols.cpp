/*
 * Turns a symbol name into a square pixmap tinted in one colour. Three sources are tried in turn:
 * glyphs drawn here as paths, the desktop's icon theme, then SVG files in the program's resources.
 * Whatever the source, its own colours are dropped, since tinting keeps just the alpha.
 * symbolPixmap puts a cache in front of that search, and drawSymbol goes through it, taking the
 * pixel ratio from the painter's device. A null pixmap means that no source had an image.
 */
#include "app/DesignSystem/Symbols.hpp"

#include <QColor>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <optional>

// Q_INIT_RESOURCE declares an external function, so it must be expanded outside any namespace;
// this wrapper lets the code inside the namespace call it.
static void vdInitSymbolResources() { Q_INIT_RESOURCE(symbols); }

namespace vd::app {
namespace {

// Freedesktop names of the symbols that have a close match in icon themes.
QString themeName(const QString& name) {
    static const QHash<QString, QString> names{
        {QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic")},
        {QStringLiteral("xmark"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("minus"), QStringLiteral("list-remove-symbolic")},
        {QStringLiteral("plus"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("chevron.down"), QStringLiteral("pan-down-symbolic")},
        {QStringLiteral("chevron.up"), QStringLiteral("pan-up-symbolic")},
        {QStringLiteral("chevron.right"), QStringLiteral("pan-end-symbolic")},
        {QStringLiteral("chevron.left"), QStringLiteral("pan-start-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        {QStringLiteral("gearshape"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("mic"), QStringLiteral("audio-input-microphone-symbolic")},
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("pencil"), QStringLiteral("document-edit-symbolic")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause-symbolic")},
        {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop-symbolic")},
        {QStringLiteral("record.circle"), QStringLiteral("media-record-symbolic")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information-symbolic")},
        {QStringLiteral("globe"), QStringLiteral("web-browser-symbolic")},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("view-grid-symbolic")},
        {QStringLiteral("person"), QStringLiteral("avatar-default-symbolic")},
        {QStringLiteral("list.bullet"), QStringLiteral("view-list-symbolic")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic-symbolic")},
        {QStringLiteral("display"), QStringLiteral("video-display-symbolic")},
    };
    const auto it = names.constFind(name);
    if (it != names.constEnd()) return it.value();
    // Names outside the table are converted by pattern: "arrow.down" becomes
    // "arrow-down-symbolic". The theme may have no such icon, so callers ask it before using the
    // result.
    QString guess = name;
    guess.replace(QLatin1Char('.'), QLatin1Char('-'));
    return guess + QStringLiteral("-symbolic");
}

// The glyph drawn for this program, if there is one; a ".fill" variant
// falls back to the outline glyph.
QString resourcePath(const QString& name) {
    // The static's initialiser registers the resources once, before the first look-up below.
    // Resources linked in from a static library are not found without this call.
    static const bool once = (vdInitSymbolResources(), true);
    (void)once;
    const QString path = QStringLiteral(":/vd/symbols/") + name + QStringLiteral(".svg");
    // The path comes back even when no file is there, so callers must check or open it. With no
    // file of its own, "bell.fill" loses its last five characters and gives the path of bell.svg.
    if (QFile::exists(path) || !name.endsWith(QLatin1String(".fill"))) return path;
    return QStringLiteral(":/vd/symbols/") + name.chopped(5) + QStringLiteral(".svg");
}

// Widths are in units of the 24-unit grid the glyphs are drawn on. The same number replaces a
// stroke width of 2 in the SVG files, which therefore look unchanged at the regular weight.
double strokeFor(Studio::Weight weight) {
    switch (weight) {
        case Studio::Weight::ultraLight:
        case Studio::Weight::thin: return 1.2;
        case Studio::Weight::light: return 1.6;
        case Studio::Weight::regular: return 2.0;
        case Studio::Weight::medium: return 2.3;
        case Studio::Weight::semibold: return 2.6;
        case Studio::Weight::bold: return 3.0;
        case Studio::Weight::heavy:
        case Studio::Weight::black: return 3.4;
    }
    return 2.0;
}

// SourceIn puts the new colour in every pixel and multiplies its alpha by the alpha already there,
// so the shape and its smooth edges survive. A half-transparent colour gives a half-transparent
// symbol.
QPixmap tinted(QPixmap pixmap, const QColor& color) {
    QPainter p(&pixmap);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), color);
    return pixmap;
}

// ---- glyphs drawn as paths (24 × 24 units, stroked with the weight's width)

// Appends an arc of radius r that turns from the line (current point → t1)
// into the line (t1 → t2), as a rounded corner: a straight piece to where
// the arc starts, then a cubic that follows the circle.
void cornerArc(QPainterPath& path, QPointF t1, QPointF t2, double r) {
    // The incoming line starts at the path's current point, so a moveTo or lineTo has to come
    // before this call.
    const QPointF p0 = path.currentPosition();
    auto unit = [](QPointF v) {
        const double l = std::hypot(v.x(), v.y());
        return l > 0 ? v / l : QPointF();
    };
    // Both vectors point away from the corner. A line of no length gives a zero vector rather than
    // a division by zero.
    const QPointF u1 = unit(p0 - t1), u2 = unit(t2 - t1);
    // Rounding can push the dot product slightly past 1 or -1, where acos would return NaN.
    const double cosTheta = std::clamp(u1.x() * u2.x() + u1.y() * u2.y(), -1.0, 1.0);
    const double theta = std::acos(cosTheta);  // the angle between the two lines at t1
    // A line that folds back on itself or runs straight on has no corner to round, and the tangent
    // below would be near zero or huge, so the path just goes to t1.
    if (theta < 1e-6 || theta > M_PI - 1e-6) {
        path.lineTo(t1);
        return;
    }
    // The arc touches each line at this distance from the corner: with a right angle and r = 2 it
    // is 2 / tan 45° = 2. Lines shorter than that are not detected, so callers must leave enough
    // room.
    const double d = r / std::tan(theta / 2);
    const QPointF start = t1 + u1 * d, end = t1 + u2 * d;
    // The path turns by what the corner angle lacks to a half turn. The handle length is the usual
    // one for a cubic that stands in for a circular arc: for 90° and r = 2 it is 8/3 · tan 22.5°,
    // about 1.1.
    const double sweep = M_PI - theta;
    const double handle = 4.0 / 3.0 * r * std::tan(sweep / 4);
    path.lineTo(start);
    // Both control points lie on the lines, towards the corner, so the curve meets each line
    // without a kink.
    path.cubicTo(start - u1 * handle, end - u2 * handle, end);
}

// The pen's lines and an optional solid part; filled stays empty for a glyph made of lines alone.
struct DrawnGlyph {
    QPainterPath stroked;
    QPainterPath filled;
};

// Builds the path afresh at each call, with y growing downwards. An unknown name gives nullopt,
// which sends the caller on to the theme and the resources.
std::optional<DrawnGlyph> drawnGlyph(const QString& name) {
    DrawnGlyph g;
    QPainterPath& s = g.stroked;
    if (name == QLatin1String("cursorarrow")) {
        s.moveTo(6, 3);
        s.lineTo(6, 19.5);
        s.lineTo(10.2, 15.4);
        s.lineTo(13, 21.2);
        s.lineTo(15.6, 20);
        s.lineTo(12.9, 14.3);
        s.lineTo(18.5, 14.3);
        s.closeSubpath();
    } else if (name == QLatin1String("arrow.up.right")) {
        s.moveTo(6, 18);
        s.lineTo(18, 6);
        s.moveTo(8.5, 6);
        s.lineTo(18, 6);
        s.lineTo(18, 15.5);
    } else if (name == QLatin1String("line.diagonal")) {
        s.moveTo(5, 19);
        s.lineTo(19, 5);
    } else if (name == QLatin1String("rectangle")) {
        s.addRoundedRect(QRectF(3, 6, 18, 12), 2.5, 2.5);
    } else if (name == QLatin1String("highlighter")) {
        // A marker tilted to the right over the line it leaves.
        s.moveTo(9, 11);
        s.lineTo(3, 17);
        s.lineTo(3, 20);
        s.lineTo(12, 20);
        s.lineTo(15, 17);
        s.moveTo(22, 12);
        s.lineTo(17.4, 16.6);
        // The lines meet at a right angle in (16, 18), so an arc of radius 2 starts 2 units before
        // it, at about (17.4, 16.6), where the line above ends. Moving one of these points means
        // working out the others again.
        cornerArc(s, {16, 18}, {14.6, 16.6}, 2);
        s.lineTo(9.4, 11.4);
        cornerArc(s, {8, 10}, {9.4, 8.6}, 2);
        s.lineTo(14, 4);
    } else if (name == QLatin1String("scribble.variable")) {
        s.moveTo(3, 16);
        s.cubicTo(5, 8, 8, 4, 10, 9);
        s.cubicTo(11.5, 13, 9, 19, 12.5, 18.5);
        s.cubicTo(16, 18, 15, 9, 18, 8);
        s.cubicTo(20, 7.5, 20.5, 10, 21, 12);
    } else if (name == QLatin1String("character.cursor.ibeam")) {
        s.moveTo(3, 19);
        s.lineTo(8, 5);
        s.lineTo(13, 19);
        s.moveTo(5, 14);
        s.lineTo(11, 14);
        s.moveTo(18.5, 4);
        s.lineTo(18.5, 20);
        s.moveTo(16, 4);
        s.lineTo(21, 4);
        s.moveTo(16, 20);
        s.lineTo(21, 20);
    } else if (name == QLatin1String("eye.slash")) {
        s.moveTo(2, 12);
        // A quadratic curve goes only halfway to its control point: the upper lid peaks at y =
        // 6.75, not 1.5, and the lower one at 17.25.
        s.quadTo(12, 1.5, 22, 12);
        s.quadTo(12, 22.5, 2, 12);
        s.closeSubpath();
        s.addEllipse(QPointF(12, 12), 3, 3);
        s.moveTo(4, 3.5);
        s.lineTo(20, 20.5);
    } else if (name == QLatin1String("crop")) {
        s.moveTo(6, 2);
        s.lineTo(6, 18);
        s.lineTo(22, 18);
        s.moveTo(2, 6);
        s.lineTo(18, 6);
        s.lineTo(18, 22);
    } else if (name == QLatin1String("arrow.uturn.backward")) {
        s.moveTo(9, 14);
        s.lineTo(4, 9);
        s.lineTo(9, 4);
        s.moveTo(4, 9);
        s.lineTo(15, 9);
        // Angles run anticlockwise from three o'clock. Starting at 90, the top of the circle at
        // (15, 9), a sweep of -180 goes down the right side to (15, 19).
        s.arcTo(QRectF(10, 9, 10, 10), 90, -180);
        s.lineTo(11, 19);
    } else if (name == QLatin1String("arrow.uturn.forward")) {
        s.moveTo(15, 14);
        s.lineTo(20, 9);
        s.lineTo(15, 4);
        s.moveTo(20, 9);
        s.lineTo(9, 9);
        // The mirrored turn: a positive sweep goes down the left side, from (9, 9) to (9, 19).
        s.arcTo(QRectF(4, 9, 10, 10), 90, 180);
        s.lineTo(13, 19);
    } else if (name == QLatin1String("clipboard")) {
        s.addRoundedRect(QRectF(5, 4, 14, 17.5), 2, 2);
        s.addRoundedRect(QRectF(9, 2.5, 6, 3.5), 1, 1);
    } else if (name == QLatin1String("pencil.tip.crop.circle")) {
        s.addEllipse(QPointF(12, 12), 10, 10);
        s.moveTo(7.5, 16.5);
        s.lineTo(8.4, 13.2);
        s.lineTo(14.6, 7);
        s.lineTo(17, 9.4);
        s.lineTo(10.8, 15.6);
        s.closeSubpath();
        // The pencil's point, made solid; its three corners repeat points of the outline above and
        // must move with them.
        g.filled.moveTo(7.5, 16.5);
        g.filled.lineTo(8.4, 13.2);
        g.filled.lineTo(10.8, 15.6);
        g.filled.closeSubpath();
    } else {
        return std::nullopt;
    }
    return g;
}

// Draws in opaque black, as only the alpha outlives tinting. The scale applies to the pen too: at
// side 48 a regular stroke of 2.0 units is 4 pixels wide.
QPixmap drawnPixmap(const DrawnGlyph& glyph, int side, Studio::Weight weight) {
    QPixmap px(side, side);
    // A new pixmap holds undefined pixels, which would otherwise show up in the tinted result.
    px.fill(Qt::transparent);
    QPainter p(&px);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / 24.0, side / 24.0);
    QPen pen(Qt::black, strokeFor(weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(glyph.stroked);
    if (!glyph.filled.isEmpty()) p.fillPath(glyph.filled, Qt::black);
    return px;
}

}  // namespace

// Looks for a source without rendering it, so true does not promise that the image will load.
bool hasSymbol(const QString& name) {
    return drawnGlyph(name).has_value() || QFile::exists(resourcePath(name)) || QIcon::hasThemeIcon(themeName(name));
}

namespace {

QPixmap renderedSymbol(const QString& name, double pointSize, Studio::Weight weight, const QColor& color,
                       double devicePixelRatio);

}  // namespace

QPixmap symbolPixmap(const QString& name, double pointSize, Studio::Weight weight, const QColor& color,
                     double devicePixelRatio) {
    // Lists draw the same few symbols on every row; rendering an SVG (or
    // looking up the icon theme) each time costs far more than a look-up.
    // Pixmaps belong to the UI thread, and so does this cache.
    static QHash<QString, QPixmap> cache;
    // Each input that changes the pixels is in the key. The separators keep neighbouring numbers
    // apart: size 1 with weight 12 must not read like size 11 with weight 2.
    const QString key = name + QLatin1Char('|') + QString::number(pointSize) + QLatin1Char('|') +
                        QString::number(static_cast<int>(weight)) + QLatin1Char('|') + QString::number(color.rgba()) +
                        QLatin1Char('|') + QString::number(devicePixelRatio);
    if (auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    // Bounds the memory: a miss that finds 513 entries drops them all. Pixmaps already handed out
    // share their data by reference count and stay valid.
    if (cache.size() > 512) cache.clear();
    QPixmap made = renderedSymbol(name, pointSize, weight, color, devicePixelRatio);
    // Null results are stored as well, so an unknown name does not repeat the whole search at
    // every paint.
    cache.insert(key, made);
    return made;
}

namespace {

QPixmap renderedSymbol(const QString& name, double pointSize, Studio::Weight weight, const QColor& color,
                       double devicePixelRatio) {
    // Physical pixels, rounded up: 13 points at a ratio of 1.5 make 19.5, so 20. The lower bound
    // of 1 avoids an empty pixmap.
    const int side = std::max(1, static_cast<int>(std::ceil(pointSize * devicePixelRatio)));
    // The drawn glyphs come first: icon themes hold other pictures under
    // these names (a "crop" that is a photo frame, a "clipboard" that is a
    // paste icon).
    if (const auto glyph = drawnGlyph(name)) {
        QPixmap px = tinted(drawnPixmap(*glyph, side, weight), color);
        // The ratio is set last because a painter on a pixmap that has one works in
        // device-independent units, while the steps before count physical pixels.
        px.setDevicePixelRatio(devicePixelRatio);
        return px;
    }
    const QString theme = themeName(name);
    if (QIcon::hasThemeIcon(theme)) {
        QPixmap px = QIcon::fromTheme(theme).pixmap(QSize(side, side));
        // A theme can list an icon and still give no pixmap; the search then goes on to the
        // resources. One smaller than requested is scaled up.
        if (!px.isNull()) {
            px = tinted(px.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation), color);
            px.setDevicePixelRatio(devicePixelRatio);
            return px;
        }
    }
    QFile file(resourcePath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    // This is a plain text replacement: only attributes written exactly as stroke-width="2" follow
    // the weight, and any other width in the file stays.
    svg.replace("stroke-width=\"2\"", "stroke-width=\"" + QByteArray::number(strokeFor(weight)) + "\"");
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    QPixmap px(side, side);
    px.fill(Qt::transparent);
    {
        // The inner scope ends this painter before tinted opens its own.
        QPainter p(&px);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, side, side));
    }
    px = tinted(px, color);
    px.setDevicePixelRatio(devicePixelRatio);
    return px;
}

}  // namespace

bool drawSymbol(QPainter& painter, const QRectF& rect, const QString& name, double pointSize, Studio::Weight weight,
                const QColor& color) {
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap px = symbolPixmap(name, pointSize, weight, color, dpr);
    if (px.isNull()) return false;
    const QRectF target(rect.center().x() - pointSize / 2, rect.center().y() - pointSize / 2, pointSize, pointSize);
    // The source rectangle counts the pixmap's pixels and the target logical units, so a 20-pixel
    // image made for 13 points is fitted to exactly 13.
    painter.drawPixmap(target, px, QRectF(0, 0, px.width(), px.height()));
    return true;
}

}  // namespace vd::app
