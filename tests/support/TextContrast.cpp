/*
 * Finds texts that are hard to read in the program's widget windows and in a web page. For a
 * window, paintedTexts grabs the pixels and then renders the same window into RecordingDevice,
 * whose engine keeps each text item as a CaughtRun. Each run is cut to the part that shows, paired
 * with the colour behind it and given a ratio, and contrastFaults keeps those below the minimum.
 * For a page, webContrastScript does the measuring inside the page, and webContrastFaults turns
 * its JSON answer into the same PaintedText entries, so describeFaults prints both kinds.
 */
#include "tests/support/TextContrast.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QTransform>
#include <QWidget>

#include <memory>
#include <optional>
#include <unordered_map>

#include "tests/support/Contrast.hpp"

namespace vd::test {
namespace {

// Looks at one UTF-16 unit at a time, so a character stored as a surrogate pair, as most emoji
// are, does not count as a letter.
bool hasLetterOrDigit(const QString& text) {
    for (const QChar c : text)
        if (c.isLetterOrNumber()) return true;
    return false;
}

// A run of text caught on its way to the device, in device coordinates.
struct CaughtRun {
    QString text;
    // Not owned. It is the painter's device, kept so that paintedTexts can ask the widget for its
    // visible region.
    QWidget* widget = nullptr;
    QRect area;
    // The pen's colour with the painter's opacity already in its alpha. What lies behind is
    // blended in later, by over().
    QColor color;
};

// Paints nothing: it keeps each text item with its pen, the widget whose
// paint event drew it (the painter's device under redirection) and its box.
class RecordingEngine final : public QPaintEngine {
public:
    // Claiming every feature keeps QPainter from emulating missing ones, which could turn text
    // into paths before drawTextItem sees it.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    Type type() const override { return QPaintEngine::User; }

    // Turns one text item into a run. The given point is the left end of the baseline, so the box
    // starts one ascent above it: a baseline at y 20 with ascent 12 and descent 3 gives a box from
    // 8 to 23.
    void drawTextItem(const QPointF& at, const QTextItem& item) override {
        const QString text = item.text();
        if (!hasLetterOrDigit(text)) return;
        QPainter* p = painter();
        QPaintDevice* device = p ? p->device() : nullptr;
        // The check on the device type is what makes the cast to QWidget below valid; text painted
        // into a pixmap or image on the way is not recorded.
        if (!device || device->devType() != QInternal::Widget) return;
        const QTransform toDevice = state->transform();
        QRectF box(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        QRect area = toDevice.mapRect(box).toAlignedRect();
        // The clip is reported in the painter's logical coordinates, so it goes through the same
        // transform as the box before the two are intersected.
        if (p->hasClipping()) area &= toDevice.mapRect(p->clipBoundingRect()).toAlignedRect();
        const QRegion system = systemClip();
        // An empty system clip means that none is set, not that nothing may be drawn, so it must
        // not shrink the box to nothing.
        if (!system.isEmpty()) area &= system.boundingRect();
        if (state->pen().style() == Qt::NoPen) return;
        QColor color = state->pen().color();
        // Folds the painter's opacity into the alpha: a pen at alpha 0.5 under opacity 0.5 is kept
        // at 0.25.
        color.setAlphaF(color.alphaF() * state->opacity());
        runs.push_back({text, static_cast<QWidget*>(device), area, color});
    }

    std::vector<CaughtRun> runs;
};

// Stands in for a screen of the window's size and resolution, so that the window lays out and
// paints its text as it would for real. It keeps a pointer to the window, which must outlive it.
class RecordingDevice final : public QPaintDevice {
public:
    explicit RecordingDevice(const QWidget* like) : like_(like), size_(like->size()) {}

    QPaintEngine* paintEngine() const override { return &engine; }

    // Mutable because paintEngine() is const, yet must hand out an engine that collects runs while
    // painting.
    mutable RecordingEngine engine;

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth: return size_.width();
            case PdmHeight: return size_.height();
            // Pixels to millimetres through inches: 960 pixels at 96 dots per inch are 10 inches,
            // so 254 mm.
            case PdmWidthMM: return qRound(size_.width() * 25.4 / like_->logicalDpiX());
            case PdmHeightMM: return qRound(size_.height() * 25.4 / like_->logicalDpiY());
            case PdmNumColors: return 0x7FFFFFFF;
            case PdmDepth: return 32;
            case PdmDpiX: return like_->logicalDpiX();
            case PdmDpiY: return like_->logicalDpiY();
            case PdmPhysicalDpiX: return like_->physicalDpiX();
            case PdmPhysicalDpiY: return like_->physicalDpiY();
            // A ratio of 1 whatever the screen's, so recorded boxes are in the window's logical
            // coordinates and can be intersected with widget regions as they are.
            case PdmDevicePixelRatio: return 1;
            case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
            default: return 0;
        }
    }

private:
    const QWidget* like_;
    QSize size_;
};

// Blends a colour onto an opaque one, channel by channel: white at alpha 0.2 over black gives 51
// in each channel.
QRgb over(const QColor& top, QRgb under) {
    const double a = top.alphaF();
    auto mix = [a](int t, int u) { return qBound(0, qRound(t * a + u * (1 - a)), 255); };
    return qRgb(mix(top.red(), qRed(under)), mix(top.green(), qGreen(under)), mix(top.blue(), qBlue(under)));
}

// The most frequent colour of IMAGE in AREA (logical coordinates).
std::optional<QRgb> mostFrequent(const QImage& image, const QRect& area) {
    // The grab has device pixels while the area is logical, so the edges are scaled outwards to
    // whole pixels. At a ratio of 1.5, columns 3 to 4 become pixels 4 to 7. The right edge is
    // taken as right + 1 because QRect's right() is the last column inside.
    const double scale = image.devicePixelRatio();
    const QRect pixels = QRect(QPoint(qFloor(area.left() * scale), qFloor(area.top() * scale)),
                               QPoint(qCeil((area.right() + 1) * scale) - 1, qCeil((area.bottom() + 1) * scale) - 1)) &
                         image.rect();
    if (pixels.isEmpty()) return std::nullopt;
    // The alpha byte is masked off so that the counts and the result are plain 0xRRGGBB.
    std::unordered_map<QRgb, int> counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) ++counts[image.pixel(x, y) & 0xFFFFFFu];
    QRgb best = 0;
    int most = -1;
    // On equal counts the smaller colour value wins, so the answer does not depend on the hash
    // map's order.
    for (const auto& [colour, count] : counts)
        if (count > most || (count == most && colour < best)) most = count, best = colour;
    return best;
}

QString hex(QRgb rgb) { return QStringLiteral("#%1").arg(rgb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper(); }

// The object name comes first; the accessible name is used only when there is none.
QString nameOf(const QWidget* w) {
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) name += QStringLiteral(" #") + w->objectName();
    else if (!w->accessibleName().isEmpty()) name += QStringLiteral(" \"") + w->accessibleName() + QLatin1Char('"');
    return name;
}

}  // namespace

// Names at most four ancestors, nearest first, in the form "QLabel in QFrame < QDialog".
QString describeWidget(const QWidget* widget) {
    if (!widget) return QStringLiteral("(no widget)");
    QString out = nameOf(widget);
    int depth = 0;
    for (const QWidget* p = widget->parentWidget(); p && depth < 4; p = p->parentWidget(), ++depth)
        out += (depth == 0 ? QStringLiteral(" in ") : QStringLiteral(" < ")) + nameOf(p);
    return out;
}

std::vector<PaintedText> paintedTexts(QWidget* window) {
    std::vector<PaintedText> out;
    if (!window || !window->isVisible()) return out;
    // Pending layout changes are applied before either painting, so the grab and the recorded
    // boxes describe the same geometry.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // A translucent window (a floating panel) shows the desktop behind what
    // it leaves clear: dark here, as the panels are drawn for.
    QImage grabbed = window->grab().toImage();
    QImage image(grabbed.size(), QImage::Format_RGB32);
    // Gives the copy the grab's scale, so the drawing below maps pixel to pixel and mostFrequent
    // converts its area correctly.
    image.setDevicePixelRatio(grabbed.devicePixelRatio());
    image.fill(Qt::black);
    {
        // The block ends the painter before the image's pixels are read.
        QPainter composite(&image);
        composite.drawImage(QPoint(0, 0), grabbed);
    }
    RecordingDevice device(window);
    // Runs the paint events of the window and its children at once, so the engine's list is
    // complete when this returns.
    window->render(&device, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    for (const CaughtRun& run : device.engine.runs) {
        QWidget* w = run.widget;
        if (!w || !w->isEnabled()) continue;
        // isAncestorOf is false for the window itself, hence the separate test. Text of a widget
        // elsewhere has no place in this grab.
        if (w != window && !window->isAncestorOf(w)) continue;
        // visibleRegion leaves out what other widgets cover or a parent cuts off. It is in the
        // widget's own coordinates, so it is moved to the window's.
        const QRegion shown = w->visibleRegion().translated(w->mapTo(window, QPoint(0, 0)));
        const QRect area = shown.intersected(run.area & window->rect()).boundingRect();
        // A sliver, such as two pixel rows of a line scrolled almost out of view, has too few
        // pixels to tell the background from the glyphs.
        if (area.width() < 3 || area.height() < 3) continue;
        const auto background = mostFrequent(image, area);
        if (!background) continue;
        PaintedText t;
        t.text = run.text;
        t.widget = describeWidget(w);
        t.painter = w;
        t.area = area;
        t.background = *background;
        // The ratio is taken from the blended colour, so faint, half-transparent text is judged as
        // it looks and not by its pen.
        t.foreground = over(run.color, *background) & 0xFFFFFFu;
        t.ratio = contrastRatio(t.foreground, t.background);
        out.push_back(std::move(t));
    }
    return out;
}

// A ratio equal to the minimum passes; only lower ones are faults.
std::vector<PaintedText> contrastFaults(QWidget* window, double minimum) {
    std::vector<PaintedText> faults;
    for (auto& t : paintedTexts(window))
        if (t.ratio < minimum) faults.push_back(std::move(t));
    return faults;
}

std::vector<PaintedText> contrastFaultsInAllWindows(double minimum) {
    std::vector<PaintedText> faults;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // A minimized window can still count as visible in Qt, so it is ruled out separately.
        if (!w->isVisible() || w->isMinimized()) continue;
        auto more = contrastFaults(w, minimum);
        faults.insert(faults.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return faults;
}

QString describeFaults(const std::vector<PaintedText>& faults) {
    QString out;
    for (const auto& f : faults)
        out += QStringLiteral("%1:1 '%2' (%3 on %4) painted by %5\n")
                   .arg(f.ratio, 0, 'f', 2)
                   .arg(f.text.left(60))
                   .arg(hex(f.foreground), hex(f.background), f.widget);
    return out;
}

// Builds the script by filling %1 to %4 with the minimum and the backdrop's channels. Any other
// percent sign followed by a digit in the script would be taken for a place marker, and its text
// must stay within Latin-1. The script's value is a JSON object with the number of texts measured
// and the list of faults.
QString webContrastScript(double minimum, QRgb backdrop) {
    // For each shown element, check() blends the background colours from the root down to the
    // element onto the backdrop, then the text colour onto that. Nested CSS opacities multiply:
    // 0.8 around 0.5 weighs the text's alpha by 0.4. Only an element's own text nodes are joined,
    // so a child's text is measured in the child's colour. Generated ::before and ::after text is
    // checked too, and a placeholder only while its field is empty. Black on white gives 1.05 /
    // 0.05, the highest ratio, 21.
    static const char* script = R"JS((() => {
  const minimum = %1, backdrop = [%2, %3, %4, 1];
  const parse = (c) => {
    const m = /rgba?\(([^)]*)\)/.exec(c || "");
    if (!m) return [0, 0, 0, 0];
    const p = m[1].split(/[\s,\/]+/).filter(s => s.length).map(parseFloat);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (top, under) => [0, 1, 2].map(i => top[i] * top[3] + under[i] * (1 - top[3])).concat([1]);
  const lin = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
  const lum = (c) => 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
  const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
  const hex = (c) => "#" + c.slice(0, 3).map(v => Math.round(v).toString(16).padStart(2, "0")).join("").toUpperCase();
  const chainOf = (el) => { const chain = []; for (let e = el; e; e = e.parentElement) chain.unshift(e); return chain; };
  const behind = (el) => chainOf(el).reduce((bg, e) => over(parse(getComputedStyle(e).backgroundColor), bg), backdrop);
  const opacity = (el) => chainOf(el).reduce((a, e) => a * parseFloat(getComputedStyle(e).opacity || "1"), 1);
  const shown = (el) => {
    const cs = getComputedStyle(el);
    if (cs.visibility !== "visible" || cs.display === "none") return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 || r.height > 0;
  };
  const describe = (el, depth = 0) => {
    let s = el.tagName.toLowerCase();
    if (el.id) s += "#" + el.id;
    if (typeof el.className === "string" && el.className.trim()) s += "." + el.className.trim().split(/\s+/).join(".");
    const up = el.parentElement;
    return up && depth < 3 ? s + " in " + describe(up, depth + 1) : s;
  };
  const readable = (s) => /[\p{L}\p{N}]/u.test(s || "");
  const faults = [];
  let measured = 0;
  const check = (el, text, color, what) => {
    ++measured;
    const bg = behind(el);
    const c = parse(color);
    c[3] *= opacity(el);
    const fg = over(c, bg);
    const r = ratio(fg, bg);
    if (r < minimum) faults.push({element: what, text: text.trim().slice(0, 60), ratio: r, fg: hex(fg), bg: hex(bg)});
  };
  const pseudoText = (el, pseudo) => {
    const content = getComputedStyle(el, pseudo).content;
    if (!content || content === "none" || content === "normal") return "";
    const attr = /^attr\(([^)]+)\)$/.exec(content);
    if (attr) return el.getAttribute(attr[1].trim()) || "";
    return content.replace(/^["']|["']$/g, "");
  };
  for (const el of [document.body, ...document.body.querySelectorAll("*")]) {
    if (!shown(el)) continue;
    let own = "";
    for (const n of el.childNodes) if (n.nodeType === Node.TEXT_NODE) own += n.textContent;
    if (readable(own)) check(el, own, getComputedStyle(el).color, describe(el));
    for (const pseudo of ["::before", "::after"]) {
      const text = pseudoText(el, pseudo);
      if (readable(text)) check(el, text, getComputedStyle(el, pseudo).color, describe(el) + pseudo);
    }
    if ((el.tagName === "INPUT" || el.tagName === "TEXTAREA") && !el.value && readable(el.placeholder))
      check(el, el.placeholder, getComputedStyle(el, "::placeholder").color, describe(el) + "::placeholder");
  }
  return JSON.stringify({measured: measured, faults: faults});
})())JS";
    return QString::fromLatin1(script).arg(minimum).arg(qRed(backdrop)).arg(qGreen(backdrop)).arg(qBlue(backdrop));
}

// Web entries keep a null painter and an empty area, so code that handles faults of both kinds
// must not rely on either.
std::vector<PaintedText> webContrastFaults(const QVariant& scriptAnswer) {
    std::vector<PaintedText> faults;
    const QJsonDocument doc = QJsonDocument::fromJson(scriptAnswer.toString().toUtf8());
    // An answer that is no JSON object, an empty one included, becomes a fault with ratio 0, so a
    // script that failed cannot pass for a page without faults.
    if (!doc.isObject()) {
        PaintedText t;
        t.widget = QStringLiteral("(the web page)");
        t.text = QStringLiteral("the contrast script did not answer: ") + scriptAnswer.toString().left(80);
        t.ratio = 0;
        faults.push_back(t);
        return faults;
    }
    for (const auto& v : doc.object().value(QStringLiteral("faults")).toArray()) {
        const QJsonObject o = v.toObject();
        PaintedText t;
        t.widget = QStringLiteral("web element ") + o.value(QStringLiteral("element")).toString();
        t.text = o.value(QStringLiteral("text")).toString();
        t.ratio = o.value(QStringLiteral("ratio")).toDouble();
        // QColor adds a full alpha byte; masking it leaves 0xRRGGBB as in the widget entries.
        t.foreground = QColor(o.value(QStringLiteral("fg")).toString()).rgb() & 0xFFFFFFu;
        t.background = QColor(o.value(QStringLiteral("bg")).toString()).rgb() & 0xFFFFFFu;
        faults.push_back(std::move(t));
    }
    return faults;
}

std::vector<PaintedText> webContrastFaults(
    const std::function<void(const QString&, std::function<void(const QVariant&)>)>& evaluate, double minimum,
    QRgb backdrop, int timeoutMs) {
    // Shared with the callback, which may still run after a timeout has ended this function. The
    // optional tells no answer yet from an answer that is itself empty.
    auto answer = std::make_shared<std::optional<QVariant>>();
    evaluate(webContrastScript(minimum, backdrop), [answer](const QVariant& v) { *answer = v; });
    // The wait keeps processing events, since the page may need this thread's event loop to run
    // the script and deliver its answer. Each pass handles events for up to 10 ms.
    QElapsedTimer timer;
    timer.start();
    while (!*answer && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!*answer) {
        PaintedText t;
        t.widget = QStringLiteral("(the web page)");
        t.text = QStringLiteral("the page did not run the contrast script");
        t.ratio = 0;
        return {t};
    }
    return webContrastFaults(**answer);
}

}  // namespace vd::test
