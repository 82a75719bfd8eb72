/*
 * Runs the window in which a screenshot is marked up: a canvas that turns Qt events into
 * MarkupCanvas calls and paints the result, a toolbar and shortcuts that act on the shared
 * ScreenshotEditorModel, and saving to a file. A click on a tool changes only the model; its
 * changed signal then leads to refresh() in the window and sync() in the canvas, which read the
 * state back into the widgets. Slow work goes through runOffUi() with its own copies of the input,
 * and a second callback applies the result. Closing ends the note being typed, hands the model to
 * the finished action, gives the focus back and lets EditorWindowSet forget the window.
 */
#include "app/ScreenshotMarkup/view/ScreenshotEditorWindow.hpp"
#include "app/ScreenshotMarkup/view/ShotStyle.hpp"

#include <QCloseEvent>
#include <QFileDialog>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QGraphicsDropShadowEffect>
#include <QTextEdit>
#include <QTextFrame>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>
#include <utility>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/LookBinding.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/ScreenshotMarkup/view/EditorToolbar.hpp"
#include "app/core/FileReveal.hpp"
#include "app/ScreenshotMarkup/core/ScreenshotFiles.hpp"
#include "app/core/Log.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/input/Input.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/sys/InterruptedWrites.hpp"

namespace vd::app::shots {

namespace {

QPointF qt(Point p) { return {p.x, p.y}; }
QRectF qt(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

// The paper's shadow: black at 22 %, 6 points below it, blurred as by a
// radius of 22 points (a Gaussian of deviation 11); it fades out within
// three deviations.
constexpr double kShadowAlpha = 0.22;
constexpr double kShadowDrop = 6;
constexpr double kShadowDeviation = 11;
constexpr double kShadowReach = 3 * kShadowDeviation;

// How much of a blurred span from 0 to LENGTH covers the point T.
double blurredSpan(double t, double length) {
    // A Gaussian summed over the span, as the difference of two error functions. For a sheet 400
    // long it gives nearly 1 in the middle (t = 200), one half right on an edge (t = 0) and about
    // 0.001 at t = -33, where the image ends.
    const double k = 1 / (kShadowDeviation * std::numbers::sqrt2);
    return 0.5 * (std::erf((t)*k) - std::erf((t - length) * k));
}

// The shadow of a sheet of SIZE, reaching kShadowReach beyond it on every
// side, in device pixels of DPR. A blurred rectangle is the product of two
// blurred spans.
QImage paperShadow(QSizeF size, double dpr) {
    // Rounded up, so no part of the reach is lost: a sheet of 400 × 300 at a ratio of 2 takes (400
    // + 66) * 2 = 932 by (300 + 66) * 2 = 732 pixels.
    const QSize pixels(static_cast<int>(std::ceil((size.width() + 2 * kShadowReach) * dpr)),
                       static_cast<int>(std::ceil((size.height() + 2 * kShadowReach) * dpr)));
    QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
    if (shadow.isNull()) return shadow;
    std::vector<double> across(static_cast<std::size_t>(pixels.width()));
    // The error functions are worked out once per column and once per row, not per pixel. (x +
    // 0.5) / dpr is a pixel's centre in points, and taking the reach off puts 0 on the sheet's
    // left edge: at a ratio of 2, x = 66 gives 33.25 - 33 = 0.25.
    for (int x = 0; x < pixels.width(); ++x)
        across[static_cast<std::size_t>(x)] = blurredSpan((x + 0.5) / dpr - kShadowReach, size.width());
    for (int y = 0; y < pixels.height(); ++y) {
        const double down = kShadowAlpha * 255 * blurredSpan((y + 0.5) / dpr - kShadowReach, size.height());
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        // Black stays 0 in each channel at any alpha, so these values are already premultiplied as
        // the format demands. Under the middle of a large sheet alpha is 0.22 * 255, rounded to
        // 56.
        for (int x = 0; x < pixels.width(); ++x)
            line[x] = qRgba(0, 0, 0, static_cast<int>(std::lround(down * across[static_cast<std::size_t>(x)])));
    }
    // Makes the image measure in points, so paintEvent() can draw it at a point without scaling
    // it.
    shadow.setDevicePixelRatio(dpr);
    return shadow;
}

// Leaves its own pen and brush on the painter; paintEvent() draws the handles last in each branch
// for that reason.
void drawHandle(QPainter& p, QPointF at) {
    p.setPen(QPen(shotAccent(), 1.5));
    p.setBrush(Qt::white);
    p.drawEllipse(at, 5, 5);
}

// The contrasting rim the renderer strokes around a note's glyphs (a stroke
// 22 % of the font size wide, half of it outside), for the text being typed:
// the glyphs' shape, grown by the rim's width in the rim's colour, under
// the glyphs.
class NoteHalo : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;
    void set(QColor color, double width) {
        // sync() calls this each time it fits the box, so unchanged values must not ask for
        // another repaint.
        if (color == color_ && width == width_) return;
        color_ = color;
        width_ = width;
        // boundingRectFor() depends on width_, and Qt has to be told when its answer changes, or a
        // wider rim would be clipped to the old area.
        updateBoundingRect();
        update();
    }
    QRectF boundingRectFor(const QRectF& rect) const override {
        // The extra pixel on each side leaves room for the smoothed edge of the rim.
        return rect.adjusted(-width_ - 1, -width_ - 1, width_ + 1, width_ + 1);
    }

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        // Padded to the effect's bounding rectangle, so the pixmap has empty room around the
        // glyphs for the copies shifted outwards. offset is where its corner belongs on the
        // device.
        const QPixmap glyphs = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
        if (glyphs.isNull()) return;
        QPixmap rim(glyphs.size());
        rim.setDevicePixelRatio(glyphs.devicePixelRatio());
        rim.fill(Qt::transparent);
        {
            // Recolours the glyphs: SourceIn keeps their alpha and takes the fill's colour. The
            // colour goes in opaque and its alpha is applied once, when the grown shape is drawn;
            // sixteen overlapping translucent copies would add up to something darker. The inner
            // block ends this painter before rim is used.
            QPainter tint(&rim);
            tint.drawPixmap(0, 0, glyphs);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(rim.rect(), QColor(color_.red(), color_.green(), color_.blue()));
        }
        painter->save();
        // The source was fetched in device coordinates, so the painter must not transform it a
        // second time.
        painter->setWorldTransform(QTransform());
        painter->setOpacity(color_.alphaF());
        // Sixteen copies around a circle of the rim's width make it even.
        const double reach = width_ * glyphs.devicePixelRatio();
        QPixmap grown(glyphs.size());
        grown.setDevicePixelRatio(glyphs.devicePixelRatio());
        grown.fill(Qt::transparent);
        {
            QPainter spread(&grown);
            // Steps of 22.5 degrees, sixteen to the full turn. The offsets are divided by the
            // pixel ratio again because spread draws in points: a width of 2 shifts each copy by 2
            // points at any ratio.
            for (int i = 0; i < 16; ++i) {
                const double a = i * std::numbers::pi / 8;
                spread.drawPixmap(QPointF(reach * std::cos(a), reach * std::sin(a)) / glyphs.devicePixelRatio(),
                                  rim);
            }
        }
        painter->drawPixmap(offset, grown);
        // The glyphs themselves go on top at full strength, whatever the alpha of the halo.
        painter->setOpacity(1);
        painter->drawPixmap(offset, glyphs);
        painter->restore();
    }

private:
    QColor color_;
    double width_ = 0;
};

QString capitalized(std::string_view raw) {
    QString s = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    return s;
}

}  // namespace

// ---- canvas

MarkupCanvasView::MarkupCanvasView(std::shared_ptr<ScreenshotEditorModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), canvas_(*model_) {
    // A screen reader names the shot it meets here; the marks are drawn
    // with the pointer, so it offers no action.
    setAccessibleName(QStringLiteral("Screenshot"));
    setFocusPolicy(Qt::StrongFocus);
    // Moves without a pressed button are needed too: updateCursor() lives on them.
    setMouseTracking(true);
    setMinimumSize(200, 120);
    // Queued, so a change made in the middle of a canvas_ call reaches sync() only after that call
    // has returned. The press, release and key handlers call sync() themselves and do not wait for
    // it.
    connect(
        model_.get(), &ScreenshotEditorModel::changed, this, [this] { sync(); }, Qt::QueuedConnection);
}

void MarkupCanvasView::resizeEvent(QResizeEvent*) {
    // The new bounds go in before sync(), which places the note's text box by the canvas's scale.
    canvas_.setBounds({static_cast<double>(width()), static_cast<double>(height())});
    sync();
}

// Brings the text box in line with canvas_: makes it when a note begins to be edited, removes it
// when none is, and otherwise fits it to the note's place, text, colour and scale. It runs after
// presses, releases, keys, resizes and model changes, so it has to bear being called again with
// nothing new.
void MarkupCanvasView::sync() {
    const auto& editing = canvas_.editingNote();
    if (editing && !noteEditor_) {
        // A text view that scrolls by pixels: one that scrolls by lines
        // scrolls the only line out of a box just its height, and the
        // user types into what looks like an empty box.
        noteEditor_ = new QTextEdit(this);
        noteEditor_->setAcceptRichText(false);
        noteEditor_->setFrameShape(QFrame::NoFrame);
        noteEditor_->setStyleSheet(
            QStringLiteral("QTextEdit { background: transparent; border: 1px solid "
                           "rgba(79,99,255,179); border-radius: 3px; }"));
        noteEditor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        noteEditor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Filled before textChanged is connected, so the note's own text is not reported back as
        // an edit.
        noteEditor_->setPlainText(QString::fromStdString(canvas_.noteText()));
        noteEditor_->installEventFilter(this);
        connect(noteEditor_, &QTextEdit::textChanged, this,
                [this] { canvas_.noteTextChanged(noteEditor_->toPlainText().toStdString()); });
        noteEditor_->show();
        noteEditor_->setFocus();
        noteEditor_->moveCursor(QTextCursor::End);
    } else if (!editing && noteEditor_) {
        // The filter goes first and the pointer is cleared at once, while deleteLater() lets
        // events still under way in the box finish. A null noteEditor_ is also what lets the next
        // note make a new box.
        noteEditor_->removeEventFilter(this);
        noteEditor_->deleteLater();
        noteEditor_ = nullptr;
        // The keyboard goes back to the canvas, or its keys would do nothing after a note.
        setFocus();
    }
    if (noteEditor_ && editing) {
        for (const auto& m : model_->markups()) {
            if (m.id != *editing) continue;
            const auto* note = std::get_if<NoteShape>(&m.kind);
            if (!note) break;
            const double s = canvas_.scale();
            const Rect box = canvas_.toView(MarkupRenderer::noteRect(note->origin, note->text, m.weight, m.scale));
            const QFont font = MarkupRenderer::noteFont(m.noteFontSize() * s);
            // The font comes in whole pixels, up to half a pixel larger than
            // the note's text shown at this scale: the box grows by what the
            // typed lines need beyond it (beside the border, the insets and
            // the cursor), so none is cut or pushed out of sight.
            const QFontMetricsF metrics(font);
            // Each line is measured alone, as the box must hold the widest one and not their sum.
            double widest = 0;
            for (const QString& line : noteEditor_->toPlainText().split(QLatin1Char('\n')))
                widest = std::max(widest, metrics.horizontalAdvance(line));
            QRect frame = qt(box).toAlignedRect().adjusted(0, 0, 2, 2);
            // Room for the widest line, the inset on both sides and 4 pixels more. With a widest
            // line of 90.2, s = 0.5 and a note scale of 1 that is 90.2 + 4 + 4 = 98.2, so 99. It
            // only widens the frame and never narrows it below the note's own box.
            frame.setWidth(std::max(frame.width(), static_cast<int>(std::ceil(widest + 2 * 4 * s * m.scale + 4))));
            noteEditor_->setGeometry(frame);
            noteEditor_->setFont(font);
            // The text stands where the renderer draws it: 4 points in
            // from the sides of the box, 2 from its top and bottom (less
            // the border's pixel).
            noteEditor_->document()->setDocumentMargin(0);
            QTextFrameFormat inset = noteEditor_->document()->rootFrame()->frameFormat();
            // At full size the side margins come to 3 and the top and bottom ones to 1. At a small
            // scale the border alone is more than the inset: 4 * 0.2 - 1 is below zero, so the
            // margin stays at 0.
            inset.setLeftMargin(std::max(0.0, 4 * s * m.scale - 1));
            inset.setRightMargin(std::max(0.0, 4 * s * m.scale - 1));
            inset.setTopMargin(std::max(0.0, 2 * s * m.scale - 1));
            inset.setBottomMargin(std::max(0.0, 2 * s * m.scale - 1));
            noteEditor_->document()->rootFrame()->setFrameFormat(inset);
            QPalette palette = noteEditor_->palette();
            // The style sheet sets only background and border; the text's colour comes from the
            // palette and follows the markup's.
            palette.setColor(QPalette::Text, colorOf(m.color));
            noteEditor_->setPalette(palette);
            // The halo the renderer gives the text, so a white note on a
            // white page is seen while it is typed.
            auto* halo = dynamic_cast<NoteHalo*>(noteEditor_->viewport()->graphicsEffect());
            // Made once for each text box and reused after that. It sits on the viewport, where
            // the text is painted, and not on the box with its border; the viewport owns it.
            if (!halo) {
                halo = new NoteHalo(noteEditor_->viewport());
                noteEditor_->viewport()->setGraphicsEffect(halo);
            }
            // Half of the renderer's stroke of 22 %, as only the outer half shows: a font size of
            // 20 at scale 1 gives a rim of 2.2.
            halo->set(MarkupRenderer::noteHaloColor(m.color), 0.11 * m.noteFontSize() * s);
        }
    }
    update();
}

void MarkupCanvasView::endNoteEditing() { canvas_.endNoteEditing(); }

bool MarkupCanvasView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == noteEditor_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Asked before the plain Enter below, which would otherwise end the note on Alt+Enter too.
        // Only Alt makes a new line; Enter with Shift still ends the note.
        if (enter && (key->modifiers() & Qt::AltModifier)) {
            noteEditor_->insertPlainText(QStringLiteral("\n"));
            return true;
        }
        // Enter and Escape both keep what was typed, as canvas_ has followed each change, and both
        // go back to the select tool. Returning true keeps the text box from also acting on the
        // key.
        if (enter || key->key() == Qt::Key_Escape) {
            canvas_.endNoteEditing();
            model_->setTool(MarkupTool::select);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Chooses the picture to paint for a size in device pixels. A shot 3000 × 2000 shown at 1600 ×
// 1067 is painted as it is, since 1600 * 2 reaches 3000; at 1000 × 667 a smaller picture is used.
// The result refers to the model's image or to shown_, so it is meant for use at once and not for
// keeping.
const QImage& MarkupCanvasView::shownImage(QSize pixels) {
    const QImage& full = model_->shot().image;
    // Within twice the size shown, the shot is drawn as it is.
    if (pixels.width() * 2 >= full.width() || pixels.height() * 2 >= full.height()) return full;
    const QSize wanted = full.size().scaled(pixels, Qt::KeepAspectRatio);
    // Keeping the proportions of a very long, narrow shot can round one side to 0.
    if (wanted.isEmpty()) return full;
    wanted_ = wanted;
    // shown_ stays as it is while a new size is prepared, and paintEvent() stretches it to fit.
    // The quick picture below does not set shownFor_, so it never passes for the finished one.
    if (shownFor_ != wanted) fitLater();
    if (shown_.isNull()) {
        // Picked pixels, then smoothed: a couple of milliseconds, shown
        // only until the averaged picture comes.
        shown_ = full.scaled(wanted * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                     .scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return shown_;
}

void MarkupCanvasView::fitLater() {
    // One picture is prepared at a time. Sizes that come meanwhile, as while the window is dragged
    // larger, only change wanted_, and the last of them is taken up when the running one ends.
    if (fitting_) return;
    fitting_ = true;
    // Copied, because wanted_ may have moved on by the time the result arrives; comparing the two
    // tells whether another round is needed.
    const QSize wanted = wanted_;
    // The pixels are shared with the session, not copied.
    runOffUi(
        this, [image = model_->shot().image, wanted] { return fitImage(image, wanted); },
        [this, wanted](Outcome<QImage> outcome) {
            fitting_ = false;
            // A picture for a size left meanwhile still beats one for an
            // older size, but never the one for the size shown now.
            if (outcome.value && !outcome.value->isNull() && shownFor_ != wanted_) {
                shown_ = std::move(*outcome.value);
                shownFor_ = wanted;
                update();
            }
            // The second test stops a failing size from being tried over and over from here: only
            // a size that changed meanwhile starts another round. The next paint asks again for
            // the rest.
            if (shownFor_ != wanted_ && wanted_ != wanted) fitLater();
        });
}

// Paints from back to front in two coordinate systems: shadow, paper and the overlays in the
// widget's points, the shot and its markups in the shot's points between save() and restore(). The
// overlays of the crop tool and of a selection exclude each other.
void MarkupCanvasView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Studio::canvas.resolve(this));
    const Rect image = canvas_.imageRect();
    if (image.isEmpty()) return;
    const Screenshot& shot = model_->shot();
    const Rect viewport = canvas_.viewport();
    const double s = canvas_.scale();
    // The paper lies exactly under the shot's whole rows of pixels: the
    // image rectangle is rounded out to whole points on both sides while the
    // shot is scaled by its width, so the shot may end up to a point short
    // of its bottom, where the paper would show as a white line (or a row
    // half the shot's colour).
    const QRectF paper(image.x, image.y, image.width,
                       std::min(image.height, std::max(1.0, std::floor(viewport.height * s + 1e-6))));
    const double dpr = devicePixelRatioF();
    // The shadow takes a pass over all its pixels, so it is kept and made anew only when the
    // paper's size or the pixel ratio differs.
    if (shadowFor_ != paper.size() || shadowRatio_ != dpr) {
        shadow_ = paperShadow(paper.size(), dpr);
        shadowFor_ = paper.size();
        shadowRatio_ = dpr;
    }
    // The image begins 33 points left of the paper and 27 above it, which is the reach less the
    // drop.
    p.drawImage(paper.topLeft() + QPointF(-kShadowReach, kShadowDrop - kShadowReach), shadow_);
    p.fillRect(paper, Qt::white);
    p.setRenderHint(QPainter::Antialiasing);

    p.save();
    // Set before the transform, so the clip is in the widget's points. The steps after it put the
    // viewport's corner on the image's corner: with image.x 40, s 0.5 and viewport.x 100, a point
    // at 300 in the shot lands at 40 + 0.5 * 200 = 140.
    p.setClipRect(paper);
    p.translate(image.x, image.y);
    p.scale(s, s);
    p.translate(-viewport.x, -viewport.y);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The size of the whole shot on the device, even when the viewport shows only a part: 1000
    // points at a scale of 0.5 and a ratio of 2 are 1000 pixels.
    const QSize shownPixels(static_cast<int>(std::ceil(shot.pointSize.width * s * dpr)),
                            static_cast<int>(std::ceil(shot.pointSize.height * s * dpr)));
    p.drawImage(QRectF(0, 0, shot.pointSize.width, shot.pointSize.height), shownImage(shownPixels));
    for (const Markup& m : model_->markups()) {
        // The text box on top shows the note being edited; drawn here as well, its text would
        // appear twice.
        if (model_->editingNote() && m.id == *model_->editingNote()) continue;
        MarkupRenderer::draw(m, shot.image, shot.pointSize, p);
    }
    if (canvas_.draft()) MarkupRenderer::draw(*canvas_.draft(), shot.image, shot.pointSize, p);
    // Drops the scale and the clip, so handles and outlines keep their size at any scale and may
    // reach past the paper's edge.
    p.restore();

    if (model_->tool() == MarkupTool::crop) {
        const QRectF c = qt(canvas_.toView(canvas_.cropRect()));
        QPainterPath dim;
        dim.addRect(paper);
        dim.addRect(c);
        // A point inside the crop lies in both rectangles, an even count, and is left alone; the
        // rest of the paper lies in one and is darkened.
        dim.setFillRule(Qt::OddEvenFill);
        p.fillPath(dim, QColor(0, 0, 0, 128));
        p.setPen(QPen(QColor(255, 255, 255, 115), 0.5));
        // Two lines each way cut the crop into thirds: at 100 and 200 for a width of 300.
        for (int i = 1; i < 3; ++i) {
            p.drawLine(QPointF(c.left() + c.width() * i / 3, c.top()),
                       QPointF(c.left() + c.width() * i / 3, c.bottom()));
            p.drawLine(QPointF(c.left(), c.top() + c.height() * i / 3),
                       QPointF(c.right(), c.top() + c.height() * i / 3));
        }
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(c.adjusted(0.5, 0.5, -0.5, -0.5));
        // A throwaway markup that never enters the model, made only to get a rectangle's handles
        // for the crop. Its colour and weight play no part.
        const Markup frame{Uuid(), RectangleShape{canvas_.cropRect()}, MarkupColor::red, MarkupWeight::regular};
        for (const auto& h : frame.handles()) drawHandle(p, qt(canvas_.toView(h.point)));
        return;
    }
    const Markup* selected = model_->selected();
    // While a note is typed, its text box has a border of its own.
    if (!selected || model_->editingNote()) return;
    p.setBrush(Qt::NoBrush);
    if (std::holds_alternative<PenShape>(selected->kind) || std::holds_alternative<NoteShape>(selected->kind)) {
        QPen dashed(shotAccent(), 1.5);
        // Qt counts dashes in pen widths, so dividing by 1.5 gives dashes of 5 points and gaps of
        // 4.
        dashed.setDashPattern({5 / 1.5, 4 / 1.5});
        p.setPen(dashed);
        p.drawRoundedRect(qt(canvas_.toView(selected->bounds())).adjusted(-5, -5, 5, 5), 5, 5);
    } else if (!std::holds_alternative<ArrowShape>(selected->kind) &&
               !std::holds_alternative<LineShape>(selected->kind)) {
        QColor outline = shotAccent();
        outline.setAlphaF(0.8f);
        p.setPen(QPen(outline, 1));
        // Yields the rectangle of any shape that has a member named rect, and null for the others,
        // which then get their handles without an outline. Arrows and lines do not come here;
        // their handles are enough.
        const Rect* r = std::visit(
            [](const auto& s) -> const Rect* {
                if constexpr (requires { s.rect; }) return &s.rect;
                return nullptr;
            },
            selected->kind);
        if (r) p.drawRect(qt(canvas_.toView(r->standardized())));
    }
    for (const auto& h : selected->handles()) drawHandle(p, qt(canvas_.toView(h.point)));
}

void MarkupCanvasView::updateCursor(Point p) {
    const Point q = canvas_.toImage(p);
    const bool inside = canvas_.imageRect().contains(p);
    auto forHandle = [](const MarkupHandle& h) {
        // A box handle's x and y tell its side. With both set it is a corner, which gets the
        // cross; x = 0 is a top or bottom edge and resizes up and down; y = 0 is a left or right
        // edge and resizes sideways.
        if (h.kind != MarkupHandle::Kind::box || (h.x != 0 && h.y != 0)) return QCursor(Qt::CrossCursor);
        return QCursor(h.x == 0 ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    };
    switch (model_->tool()) {
        case MarkupTool::crop:
            if (const auto h = canvas_.cropHandleAt(p)) {
                setCursor(forHandle(*h));
            } else {
                // Without a crop in the model there is nothing to move, so the open hand appears
                // only inside a crop already made.
                const bool movable = model_->crop() && canvas_.toView(canvas_.cropRect()).contains(p);
                setCursor(movable ? Qt::OpenHandCursor : Qt::CrossCursor);
            }
            break;
        case MarkupTool::note: setCursor(inside ? Qt::IBeamCursor : Qt::ArrowCursor); break;
        case MarkupTool::select:
            // The selected markup's handles are asked before any markup's body, since they lie on
            // top and may reach beyond the shape.
            if (const Markup* m = model_->selected(); m && canvas_.handleAt(*m, p)) {
                setCursor(forHandle(*canvas_.handleAt(*m, p)));
            } else {
                setCursor(canvas_.hit(q) ? Qt::OpenHandCursor : Qt::ArrowCursor);
            }
            break;
        default: setCursor(inside ? Qt::CrossCursor : Qt::ArrowCursor);
    }
}

void MarkupCanvasView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Takes the keyboard back from a note's text box when the click lands beside it.
    setFocus();
    canvas_.mouseDown({e->position().x(), e->position().y()}, 1);
    sync();
}

void MarkupCanvasView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Qt sends the first press of a double click to mousePressEvent() and the second one here, so
    // canvas_ sees a count of 1 and then 2.
    canvas_.mouseDown({e->position().x(), e->position().y()}, 2);
    sync();
}

void MarkupCanvasView::mouseMoveEvent(QMouseEvent* e) {
    const Point p{e->position().x(), e->position().y()};
    // buttons() and not button(), which is empty for a move. A drag only repaints; sync() follows
    // with the release.
    if (e->buttons() & Qt::LeftButton) {
        canvas_.mouseDragged(p, e->modifiers() & Qt::ShiftModifier);
        update();
    } else {
        updateCursor(p);
    }
}

void MarkupCanvasView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    canvas_.mouseUp();
    sync();
}

void MarkupCanvasView::keyPressEvent(QKeyEvent* e) {
    // Combinations with Ctrl, Alt or Meta are passed on, so they cannot be taken for the canvas's
    // plain keys. Shift is not among them: keyDown() is told of it.
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QWidget::keyPressEvent(e);
        return;
    }
    using Key = MarkupCanvas::Key;
    // Keys without a name of their own go in as other, together with their text, so canvas_ can
    // still tell letters apart.
    Key key = Key::other;
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: key = Key::returnKey; break;
        case Qt::Key_Escape: key = Key::escape; break;
        case Qt::Key_Backspace: key = Key::backspace; break;
        case Qt::Key_Delete: key = Key::deleteForward; break;
        case Qt::Key_Left: key = Key::left; break;
        case Qt::Key_Right: key = Key::right; break;
        case Qt::Key_Up: key = Key::up; break;
        case Qt::Key_Down: key = Key::down; break;
        default: break;
    }
    // A key canvas_ has no use for goes to the base class, which leaves it to the parent widget.
    if (!canvas_.keyDown(key, e->text(), e->modifiers() & Qt::ShiftModifier)) {
        QWidget::keyPressEvent(e);
        return;
    }
    sync();
}

// ---- window

QSizeF ScreenshotEditorWindow::contentSizeFor(Size pointSize, QSizeF visible) {
    // The shot plus a margin, not below 1120 × 560, but at most 90 % of the screen. On 1440 × 900
    // a shot of 800 × 600 gives 1120 × 744, and one of 3000 × 2000 gives 1296 × 810.
    return {std::min(0.9 * visible.width(), std::max(pointSize.width + 56, 1120.0)),
            std::min(0.9 * visible.height(), std::max(pointSize.height + 144, 560.0))};
}

ScreenshotEditorWindow::ScreenshotEditorWindow(std::shared_ptr<ScreenshotEditorModel> model, EditorActions actions)
    : QWidget(nullptr, Qt::Window), model_(std::move(model)), actions_(std::move(actions)) {
    setWindowTitle(QStringLiteral("Mark Up Screenshot"));
    revealFile = [](const std::filesystem::path& file, RevealFailed failed) {
        revealInFileManager(file, std::move(failed));
    };
    // Closing deletes the window, so it must be made with new, and callbacks that may come later
    // hold it through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(1000, 460);
    setFont(Studio::font(13));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* toolbar = new EditorBar(EditorBar::Edge::bottom, this);
    toolbar->setFixedHeight(56);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);
    auto connectTo = [this](QAbstractButton* b, std::function<void()> act) {
        connect(b, &QAbstractButton::clicked, this, [act = std::move(act)] { act(); });
    };
    auto separator = [&] {
        auto* line = new QWidget(toolbar);
        line->setFixedSize(1, 22);
        line->setAutoFillBackground(true);
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, Studio::hairline.resolve(this));
        line->setPalette(palette);
        row->addWidget(line);
    };

    // The tools sit together on a soft rounded tray.
    auto* tray = new QWidget(toolbar);
    tray->setObjectName(QStringLiteral("toolTray"));
    tray->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    tray->setAttribute(Qt::WA_StyledBackground);
    tray->setStyleSheet(
        QStringLiteral("#toolTray { background: %1; border-radius: 11px; }").arg(Studio::soft.resolve(this).name()));
    auto* toolStrip = new QHBoxLayout(tray);
    toolStrip->setContentsMargins(3, 3, 3, 3);
    toolStrip->setSpacing(1);
    // The buttons are added in the order of kMarkupTools, and refresh() pairs them with it by
    // index; colours and weights below work the same way.
    for (MarkupTool tool : kMarkupTools) {
        const QString label = capitalized(toolLabel(tool));
        auto* b = new ToolbarGlyph(
            QString::fromUtf8(toolSymbol(tool).data(), static_cast<qsizetype>(toolSymbol(tool).size())), label,
            QStringLiteral("%1 (%2)").arg(label, QChar(toolKey(tool)).toUpper()), tray);
        b->setCheckable(true);
        // Only the model is told. The button's check follows when changed leads to refresh(), so a
        // tool chosen by key or by code shows just the same.
        connectTo(b, [this, tool] { model_->setTool(tool); });
        toolStrip->addWidget(b);
        tools_.push_back(b);
    }
    row->addWidget(tray);
    separator();
    auto* swatches = new QHBoxLayout;
    swatches->setSpacing(5);
    for (MarkupColor color : kMarkupColors) {
        auto* b = new ColorSwatch(color, toolbar);
        connectTo(b, [this, color] { model_->setColor(color); });
        swatches->addWidget(b);
        colors_.push_back(b);
    }
    row->addLayout(swatches);
    separator();
    auto* weightRow = new QHBoxLayout;
    weightRow->setSpacing(2);
    for (MarkupWeight weight : kMarkupWeights) {
        auto* b = new WeightGlyph(weight, toolbar);
        connectTo(b, [this, weight] { model_->setWeight(weight); });
        weightRow->addWidget(b);
        weights_.push_back(b);
    }
    row->addLayout(weightRow);
    // The flexible space (at least the row's spacing) gives way to the
    // clipboard status, which takes nearly all of what is left.
    row->addStretch(1);

    // The status slot: the clipboard's state, or a flash message over it.
    flash_ = new FlashPill(toolbar);
    connect(flash_, &QAbstractButton::clicked, this, [this] {
        // The "Saved to" message opens the folder that holds the file.
        if (!model_->flashRevealsFile() || !model_->savedURL || !revealFile) return;
        // Copied, as the answer may come after the model holds another file, or after the window
        // is gone.
        const std::filesystem::path file = *model_->savedURL;
        // Without a program that opens folders the click must not look
        // like it did nothing: the editor tells why, and where the file is.
        QPointer<ScreenshotEditorWindow> self(this);
        revealFile(file, [self, file](const std::string& why) {
            if (!self) return;
            self->warn(QStringLiteral("Couldn't show the screenshot"),
                       QString::fromStdString("It is saved as " + file.string() + ", but " + why + "."));
        });
    });
    clipboard_ = new ClipboardStatus(toolbar);
    row->addWidget(new StatusSlot(clipboard_, flash_, toolbar), 100);

    auto* history = new QHBoxLayout;
    history->setSpacing(2);
    auto historyGlyph = [&](const char* symbol, const QString& name, const QString& help, std::function<void()> act) {
        auto* b = new ToolbarGlyph(QString::fromLatin1(symbol), name, help, toolbar);
        connectTo(b, std::move(act));
        history->addWidget(b);
        return b;
    };
    undo_ = historyGlyph("arrow.uturn.backward", QStringLiteral("Undo"), QStringLiteral("Undo (Ctrl+Z)"),
                         [this] { model_->undo(); });
    redo_ = historyGlyph("arrow.uturn.forward", QStringLiteral("Redo"), QStringLiteral("Redo (Ctrl+Shift+Z)"),
                         [this] { model_->redo(); });
    trash_ = historyGlyph("trash", QStringLiteral("Delete"), QStringLiteral("Delete the selected markup (Backspace)"),
                          [this] { model_->deleteSelection(); });
    row->addLayout(history);

    auto textButton = [&](StudioButton::Kind kind, const QString& text, const QString& help) {
        auto* b = new StudioButton(kind, 32, text, toolbar);
        b->setToolTip(help);
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(b);
        return b;
    };
    clear_ = textButton(StudioButton::Kind::quiet, QStringLiteral("Clear"),
                        QStringLiteral("Remove all markup and the crop — undo brings it back"));
    connectTo(clear_, [this] { model_->clearAll(); });
    auto* saveButton =
        textButton(StudioButton::Kind::outline, QStringLiteral("Save"),
                   QStringLiteral("Save a PNG to %1 (Ctrl+S) · Save As… is Ctrl+Shift+S")
                       .arg(QString::fromStdString(ScreenshotFiles::saveDirectory().filename().string())));
    connectTo(saveButton, [this] { save(); });
    auto* done = textButton(StudioButton::Kind::accent, QStringLiteral("Done"),
                            QStringLiteral("Copy to your clipboard and close (Ctrl+Enter)"));
    // Done only closes. The rest is left to closeEvent(), so this button, Ctrl+Enter and the
    // window's own close button take the same path.
    connectTo(done, [this] { close(); });
    column->addWidget(toolbar);

    canvas_ = new MarkupCanvasView(model_, this);
    // Ctrl+C below calls this function too, without testing it, so it must stay set; an absent
    // copy action is tested inside.
    canvas_->onCopy = [this] {
        if (actions_.copy) actions_.copy(*model_);
    };
    column->addWidget(canvas_, 1);
    auto* hintBar = new EditorBar(EditorBar::Edge::top, this);
    hintBar->setFixedHeight(32);
    auto* hintRow = new QHBoxLayout(hintBar);
    hintRow->setContentsMargins(14, 0, 14, 0);
    hint_ = new QLabel(hintBar);
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setFont(Studio::font(11.5));
    // The width of the text is ignored, so a long hint cannot widen the window or hold its minimum
    // up.
    hint_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette hintPalette = hint_->palette();
    hintPalette.setColor(QPalette::WindowText, Studio::muted.resolve(this));
    hint_->setPalette(hintPalette);
    hintRow->addWidget(hint_);
    column->addWidget(hintBar);

    auto shortcut = [this](const QKeySequence& keys, std::function<void()> act) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [act = std::move(act)] { act(); });
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { save(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { saveAs(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), [this] { close(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { model_->undo(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] { model_->redo(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_C), [this] { canvas_->onCopy(); });

    // Connected only now, as refresh() touches the toolbar, the canvas and the hint, which all
    // have to exist. The call after it sets the first state, for which no signal comes.
    connect(model_.get(), &ScreenshotEditorModel::changed, this, [this] { refresh(); });
    refresh();

    QScreen* screen = QGuiApplication::primaryScreen();
    const QSizeF visible = screen ? QSizeF(screen->availableGeometry().size()) : QSizeF(1440, 900);
    resize(contentSizeFor(model_->shot().pointSize, visible).toSize());
    // After resize(), since rect() has to hold the final size for the window to be centred.
    if (screen) move(screen->availableGeometry().center() - rect().center());
}

ScreenshotEditorWindow::~ScreenshotEditorWindow() = default;

// The single place where the toolbar takes its state from the model. tools_[i] stands for
// kMarkupTools[i], and likewise for colours and weights, which holds because the constructor
// filled the lists by walking the same arrays.
void ScreenshotEditorWindow::refresh() {
    for (std::size_t i = 0; i < tools_.size(); ++i) tools_[i]->setChecked(model_->tool() == kMarkupTools[i]);
    for (std::size_t i = 0; i < colors_.size(); ++i) colors_[i]->setChecked(model_->color() == kMarkupColors[i]);
    for (std::size_t i = 0; i < weights_.size(); ++i) weights_[i]->setChecked(model_->weight() == kMarkupWeights[i]);
    undo_->setEnabled(!model_->undoStack().empty());
    redo_->setEnabled(!model_->redoStack().empty());
    trash_->setEnabled(model_->selection().has_value());
    clear_->setEnabled(model_->isEdited());
    using Clip = ScreenshotEditorModel::ClipboardState;
    const Clip clip = model_->clipboardState();
    clipboard_->setState(clip == Clip::behind    ? ClipboardStatus::State::behind
                         : clip == Clip::copying ? ClipboardStatus::State::copying
                                                 : ClipboardStatus::State::current);
    if (model_->flash()) {
        flash_->setToolTip(model_->flashRevealsFile() ? QStringLiteral("Show in the file manager") : QString());
        flash_->showText(QString::fromStdString(*model_->flash()));
        clipboard_->hide();
    } else if (!flash_->isHidden()) {
        // The clipboard status comes back only when the pill is gone, so the two are not drawn
        // over each other. The flash is asked again then, as a new one may have come during the
        // fade. Further changes during the fade land here too and are ignored by fadeOut().
        flash_->fadeOut([this] {
            if (!model_->flash()) clipboard_->show();
        });
    } else {
        clipboard_->show();
    }
    hint_->setText(canvas_->canvas().hintText());
}

void ScreenshotEditorWindow::present() {
    // Where the keyboard was: one of this program's widgets, or another
    // program's window. When this editor is already in front the earlier
    // answer stands; when nothing was in front, nothing is remembered.
    QWidget* active = QApplication::activeWindow();
    if (active != this) {
        QWidget* focus = QApplication::focusWidget();
        returnTo_ = focus ? focus : active;
        returnToWindow_.reset();
        // Asked only when no window of this program is active, and before show() and
        // activateWindow(), after which the answer could be this editor.
        if (!active) returnToWindow_ = input::activeWindowId();
    }
    show();
    raise();
    activateWindow();
    canvas_->setFocus();
}

// Renders, encodes and writes the picture off the UI thread, one save at a time. With EXCLUSIVE a
// new file is made in FILE's folder under an unused name, which may differ from FILE's; without it
// FILE itself is replaced.
void ScreenshotEditorWindow::saveTo(const std::filesystem::path& file, bool exclusive) {
    if (saving_) {
        // There is one waiting place: a later request takes it over from an earlier one.
        saveNext_ = [this, file, exclusive] { saveTo(file, exclusive); };
        return;
    }
    struct Saved {
        // The file's SHA-256 (hex), made here: a huge shot's PNG is
        // hundreds of megabytes, neither hashed nor handed back on the UI
        // thread.
        std::string digest;
        std::optional<std::string> png;
        std::filesystem::path written;
        std::string error;
    };
    saving_ = true;
    const Screenshot& shot = model_->shot();
    // The worker gets its own copies of markups and crop, so edits made while it runs neither
    // disturb it nor end up in this file.
    runOffUi(
        this,
        [image = shot.image, size = shot.pointSize, markups = model_->markups(), crop = model_->crop(),
         name = shot.suggestedName(), file, exclusive] {
            Saved saved;
            const auto rendered = MarkupRenderer::render(image, size, markups, crop);
            if (!rendered) return saved;
            saved.png = encodePng(rendered->pixels);
            if (!saved.png) return saved;
            saved.written = file;
            if (exclusive) {
                std::error_code failure;
                const auto made = ScreenshotFiles::createUnused(name, file.parent_path(), *saved.png, &failure);
                if (made) {
                    // The name really taken; it becomes savedURL, so the next save goes to this
                    // very file.
                    saved.written = *made;
                } else {
                    saved.error = "could not save a file in " + file.parent_path().string() + ": " + failure.message();
                }
                // Made only for a file that was written: the callback takes a digest that is not
                // empty as the sign of success.
                if (saved.error.empty()) saved.digest = crypto::sha256Hex(*saved.png);
                saved.png.reset();
                return saved;
            }
            // A save of this file cut short before (the program killed while
            // it wrote) left its temporary beside it, in a folder no sweep of
            // ours looks into when the user chose it.
            if (const int swept = sys::sweepInterruptedWritesOf(file); swept > 0) {
                Log::line("screenshots: removed " + std::to_string(swept) + " unfinished temporary file(s) of " +
                          file.string());
            }
            try {
                paths::writeFileAtomically(file, *saved.png,
                                           std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
            } catch (const std::filesystem::filesystem_error& e) {
                // Named by the file the user saves to, not the temporary one.
                saved.error = "could not save " + file.string() + ": " + e.code().message();
            } catch (const std::exception& e) {
                // filesystem_error is a std::exception too, so its handler has to stand before
                // this one.
                saved.error = e.what();
            }
            if (saved.error.empty()) saved.digest = crypto::sha256Hex(*saved.png);
            saved.png.reset();
            return saved;
        },
        [this](Outcome<Saved> outcome) {
            // Cleared before anything else, because the waiting save started at the end goes
            // through saveTo() again and would otherwise queue itself.
            saving_ = false;
            Saved saved = outcome.value ? std::move(*outcome.value) : Saved{};
            if (!outcome.ok()) saved.error = outcome.message();
            if (!saved.error.empty()) {
                Log::line("screenshots: save failed: " + saved.error);
                warn(QStringLiteral("Couldn't save the screenshot"), QString::fromStdString(saved.error));
            } else if (!saved.digest.empty()) {
                if (actions_.saved) actions_.saved(saved.digest);
                // Set before the flash is shown, since a click on the flash needs the file. The
                // message names only the folder: /home/me/Pictures/shot.png gives "Saved to
                // Pictures".
                model_->savedURL = saved.written;
                model_->showFlash("Saved to " + saved.written.parent_path().filename().string(), true);
            }
            // The place is emptied before the call, as the save it starts may be followed by
            // another that waits there. It runs after a failed save as well.
            if (auto next = std::exchange(saveNext_, nullptr)) next();
        });
}

void ScreenshotEditorWindow::warn(const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and blocks only this window, where exec() would run an event loop of
    // its own inside the caller; the box deletes itself when closed.
    box->open();
}

void ScreenshotEditorWindow::save() {
    // Ends the note first, so its text is among the markups that saveTo() copies.
    canvas_->endNoteEditing();
    // savedURL is set only when the running save ends, so the choice between the two ways below
    // has to wait as well. Pressing Ctrl+S twice in a row then writes one file twice and does not
    // make two.
    if (saving_) {
        // After the save running, to the file it chose.
        saveNext_ = [this] { save(); };
        return;
    }
    if (model_->savedURL) {
        saveTo(*model_->savedURL, false);
    } else {
        const auto folder = ScreenshotFiles::saveDirectory();
        // A failure here is left aside, as the write that follows fails in that folder too and
        // reports it.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        // The name is free at this moment but may be taken before the worker writes, hence the
        // exclusive way.
        saveTo(ScreenshotFiles::unusedURL(model_->shot().suggestedName(), folder), true);
    }
}

void ScreenshotEditorWindow::saveAs() {
    canvas_->endNoteEditing();
    // A folder that is not there yet would open the dialog wherever the
    // program was started from: it proposes the home folder then.
    std::filesystem::path folder = ScreenshotFiles::saveDirectory();
    std::error_code missing;
    if (!std::filesystem::is_directory(folder, missing)) folder = paths::homeDirectory();
    const std::filesystem::path proposed =
        model_->savedURL ? *model_->savedURL : folder / (model_->shot().suggestedName() + ".png");
    QPointer<ScreenshotEditorWindow> self(this);
    auto* dialog = new QFileDialog(this, QStringLiteral("Save As"), QString::fromStdString(proposed.string()),
                                   QStringLiteral("PNG image (*.png)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an ending gets one: shot becomes shot.png.
    dialog->setDefaultSuffix(QStringLiteral("png"));
    // Qt's own dialog, in the editor's look: a desktop's dialog keeps the
    // desktop's colours, a light page over a dark editor.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    DadezAppearance::setAppearance(dialog, DadezAppearance::effective(this));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& file) {
        // The file was picked by the user, so it is replaced and no other name is sought. If a
        // save is running, this one waits its turn in saveTo().
        if (self && !file.isEmpty()) self->saveTo(file.toStdString(), false);
    });
    dialog->open();
    // Its buttons flat on the look's surface, as the program's own are (a
    // sheet on the dialog would take its other widgets' palette away).
    for (auto* button : dialog->findChildren<QPushButton*>()) {
        tokenStyleSheet(button, [](Appearance look) {
            return QStringLiteral(
                       "QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:8px;"
                       "padding:5px 14px;}QPushButton:default{border-color:%4;}"
                       "QPushButton:pressed{background:%5;}QPushButton:disabled{color:%6;}")
                .arg(Studio::surface.resolve(look).name(), Studio::ink.resolve(look).name(),
                     Studio::hairline.resolve(look).name(), Studio::accent.resolve(look).name(),
                     Studio::chip.resolve(look).name(), Studio::faint.resolve(look).name());
        });
    }
}

void ScreenshotEditorWindow::closeEvent(QCloseEvent* e) {
    // A window can be asked to close more than once; the finished action, the return of the focus
    // and onClosed run the first time only.
    if (!finished_) {
        finished_ = true;
        // Before the finished action, so it gets the model with the last note in it.
        canvas_->endNoteEditing();
        if (actions_.finished) actions_.finished(*model_);
        // A widget hidden meanwhile cannot take the focus. Its window is activated first, then the
        // widget within it gets the keyboard.
        if (returnTo_ && returnTo_->isVisible()) {
            returnTo_->window()->activateWindow();
            returnTo_->setFocus(Qt::OtherFocusReason);
        } else if (returnToWindow_) {
            input::requestActivation(*returnToWindow_);
        }
        // Last of all, when nothing here needs the set any more. The window itself still exists:
        // it is deleted after the event, by WA_DeleteOnClose.
        if (onClosed) onClosed();
    }
    e->accept();
}

void EditorWindowSet::open(std::shared_ptr<ScreenshotEditorModel> session, EditorActions actions,
                           std::function<void()> onClosed) {
    // Read before the session is moved into the window, which leaves the pointer here empty.
    const Uuid id = session->shot().id;
    auto* window = new ScreenshotEditorWindow(std::move(session), std::move(actions));
    // The callback reaches into windows_, so the set has to outlive the windows it opens. The
    // entry is gone before the caller's onClosed runs, so raise() no longer finds this window from
    // there.
    window->onClosed = [this, id, onClosed = std::move(onClosed)] {
        windows_.erase(id);
        if (onClosed) onClosed();
    };
    windows_[id] = window;
    window->present();
}

// Brings the editor of a shot to the front if one is open; false tells the caller there is none.
// Going through present() also notes afresh where the keyboard was.
bool EditorWindowSet::raise(const Uuid& id) {
    auto it = windows_.find(id);
    if (it == windows_.end() || !it->second) return false;
    it->second->present();
    return true;
}

}  // namespace vd::app::shots
