#include "app/DesignSystem/Symbols.hpp"

#include <QColor>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>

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
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information-symbolic")},
        {QStringLiteral("person"), QStringLiteral("avatar-default-symbolic")},
        {QStringLiteral("list.bullet"), QStringLiteral("view-list-symbolic")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic-symbolic")},
        {QStringLiteral("display"), QStringLiteral("video-display-symbolic")},
    };
    const auto it = names.constFind(name);
    if (it != names.constEnd()) return it.value();
    QString guess = name;
    guess.replace(QLatin1Char('.'), QLatin1Char('-'));
    return guess + QStringLiteral("-symbolic");
}

// The glyph drawn for this program, if there is one; a ".fill" variant
// falls back to the outline glyph.
QString resourcePath(const QString& name) {
    static const bool once = (vdInitSymbolResources(), true);
    (void)once;
    const QString path = QStringLiteral(":/vd/symbols/") + name + QStringLiteral(".svg");
    if (QFile::exists(path) || !name.endsWith(QLatin1String(".fill"))) return path;
    return QStringLiteral(":/vd/symbols/") + name.chopped(5) + QStringLiteral(".svg");
}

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

QPixmap tinted(QPixmap pixmap, const QColor& color) {
    QPainter p(&pixmap);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), color);
    return pixmap;
}

}  // namespace

bool hasSymbol(const QString& name) {
    return QFile::exists(resourcePath(name)) || QIcon::hasThemeIcon(themeName(name));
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
    const QString key = name + QLatin1Char('|') + QString::number(pointSize) + QLatin1Char('|') +
                        QString::number(static_cast<int>(weight)) + QLatin1Char('|') + QString::number(color.rgba()) +
                        QLatin1Char('|') + QString::number(devicePixelRatio);
    if (auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    if (cache.size() > 512) cache.clear();
    QPixmap made = renderedSymbol(name, pointSize, weight, color, devicePixelRatio);
    cache.insert(key, made);
    return made;
}

namespace {

QPixmap renderedSymbol(const QString& name, double pointSize, Studio::Weight weight, const QColor& color,
                       double devicePixelRatio) {
    const int side = std::max(1, static_cast<int>(std::ceil(pointSize * devicePixelRatio)));
    const QString theme = themeName(name);
    if (QIcon::hasThemeIcon(theme)) {
        QPixmap px = QIcon::fromTheme(theme).pixmap(QSize(side, side));
        if (!px.isNull()) {
            px = tinted(px.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation), color);
            px.setDevicePixelRatio(devicePixelRatio);
            return px;
        }
    }
    QFile file(resourcePath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    svg.replace("stroke-width=\"2\"", "stroke-width=\"" + QByteArray::number(strokeFor(weight)) + "\"");
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    QPixmap px(side, side);
    px.fill(Qt::transparent);
    {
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
    painter.drawPixmap(target, px, QRectF(0, 0, px.width(), px.height()));
    return true;
}

}  // namespace vd::app
