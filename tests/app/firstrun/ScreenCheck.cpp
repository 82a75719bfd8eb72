/*
 * Measures a window as it is laid out and painted, so that a test can tell whether its texts are
 * readable, uncut and on the screen. The text checks walk the child widgets, take each wording
 * from textOf, and let the nearest scroll area's viewport, where there is one, bound what counts
 * as shown. textContrasts scrolls, grabs the window and has the pixels rated; lowContrastTexts
 * filters that result and adds the faults found in the painted text of all windows. The window
 * must already be laid out, since positions and sizes are read as they stand.
 */
#include "tests/app/firstrun/ScreenCheck.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>

#include "tests/support/Contrast.hpp"
#include "tests/support/TextContrast.hpp"

namespace vd::test {
namespace {

// Any other kind of widget gives an empty string, which the callers take as nothing to check. An
// empty field gives one too, even when it shows a placeholder.
QString textOf(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    if (auto* combo = qobject_cast<const QComboBox*>(w)) return combo->currentText();
    if (auto* field = qobject_cast<const QLineEdit*>(w)) return field->text();
    return {};
}

// Where the widget draws its text: buttons and fields inside their frames
// and focus rings, labels in their contents.
QRect textArea(const QWidget* w) {
    // Five pixels come off each side, so a 100 × 30 button leaves 90 × 20, and its border cannot
    // pass for glyphs.
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
        qobject_cast<const QLineEdit*>(w))
        return w->rect().adjusted(5, 5, -5, -5);
    return w->contentsRect();
}

// AREA is in pixels of IMAGE and must lie inside it. QRect's bottom and right are its last row and
// column, hence the inclusive loops.
double contrastIn(const QImage& image, const QRect& area) {
    std::vector<std::uint32_t> pixels;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) pixels.push_back(image.pixel(x, y));
    return drawnContrast(pixels);
}

// The search starts at the parent, so a scroll area is never its own answer, and the innermost of
// nested areas wins.
QScrollArea* scrollAreaOf(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(p)) return area;
    }
    return nullptr;
}

}  // namespace

std::vector<TextContrast> textContrasts(QWidget* window) {
    std::vector<TextContrast> out;
    const auto widgets = window->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        // findChildren also returns the contents of child dialogs and popups; the window() test
        // drops those, as they are not in this window's picture.
        if (!w->isVisibleTo(window) || !w->isEnabled() || w->window() != window) continue;
        const QString text = textOf(w);
        if (text.trimmed().isEmpty()) continue;
        QRect clip = window->rect();
        if (QScrollArea* area = scrollAreaOf(w)) {
            // Scrolling comes before any position is read, because it moves W within the window.
            area->ensureWidgetVisible(w, 0, 0);
            QCoreApplication::processEvents();
            clip &= QRect(area->viewport()->mapTo(window, QPoint()), area->viewport()->size());
        }
        const QRect local = textArea(w);
        // A text 20 high at y 290, in a viewport whose last row is 299, keeps 10 rows; the rest
        // would be pixels of something else.
        const QRect visible = QRect(w->mapTo(window, local.topLeft()), local.size()) & clip;
        if (visible.width() < 4 || visible.height() < 4) continue;
        // Grabbed anew for each text, since scrolling to this one may have moved the page.
        const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        out.push_back({text, contrastIn(image, visible)});
    }
    // Pages are left at their top, whatever their position was before.
    for (QWidget* w : widgets) {
        if (QScrollArea* area = qobject_cast<QScrollArea*>(w)) area->verticalScrollBar()->setValue(0);
    }
    return out;
}

QStringList cutOffTexts(QWidget* window) {
    QStringList cut;
    // A page wider than its view is cut at the right (it only scrolls down).
    for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
        // A scroll area without a page has a null widget().
        if (area->widget() && area->widget()->width() > area->viewport()->width())
            cut << QStringLiteral("(a page %1 wide in a view %2 wide)")
                       .arg(area->widget()->width())
                       .arg(area->viewport()->width());
    }
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window || textOf(w).trimmed().isEmpty()) continue;
        int right = window->width();
        if (QScrollArea* area = scrollAreaOf(w))
            right = area->viewport()->mapTo(window, QPoint()).x() + area->viewport()->width();
        // The point is one past the last column, so a widget at x 20 and 300 wide just fits an
        // edge at 320.
        if (w->mapTo(window, QPoint(w->width(), 0)).x() > right) cut << textOf(w);
        // A label given less height than its lines is cut at the top and
        // bottom.
        if (auto* label = qobject_cast<const QLabel*>(w); label && label->pixmap().isNull()) {
            const QRect inside = label->contentsRect();
            // heightForWidth counts the margins, so they come off below. With 40 needed and
            // margins of 2 and 2, an inside height of 35 passes and 34 is reported.
            const int needed =
                label->wordWrap() ? label->heightForWidth(label->width()) : label->fontMetrics().height();
            if (needed > 0 &&
                inside.height() + 1 < needed - label->contentsMargins().top() - label->contentsMargins().bottom())
                cut << textOf(w) + QStringLiteral(" (%1 high for %2)").arg(inside.height()).arg(needed);
        }
    }
    return cut;
}

QStringList lowContrastTexts(QWidget* window, double minimum) {
    // Every text as painted (placeholders and painted labels too), and in
    // the other windows of the page (its popups) as well.
    QStringList low;
    for (const auto& t : textContrasts(window)) {
        // A ratio equal to MINIMUM passes. The comparison uses the unrounded value, so 4.496 is
        // listed although it prints as 4.50.
        if (t.ratio < minimum) low << QString::number(t.ratio, 'f', 2) + ": " + t.text;
    }
    const QString painted = describeFaults(contrastFaultsInAllWindows(minimum));
    // Trimming first keeps a closing line break from adding an empty entry.
    if (!painted.isEmpty()) low << painted.trimmed().split(QLatin1Char('\n'));
    return low;
}

bool fitsScreen(const QWidget* window) {
    const QScreen* screen = window->screen();
    // A window without a screen does not fit.
    return screen && screen->availableGeometry().contains(window->frameGeometry());
}

bool wholeOnScreen(const QWidget* widget) {
    // The same rectangle in two coordinate systems: global for the screen, window-relative for the
    // window's edge.
    const QRect global(widget->mapToGlobal(QPoint()), widget->size());
    const QRect inWindow(widget->mapTo(widget->window(), QPoint()), widget->size());
    return widget->isVisible() && widget->window()->rect().contains(inWindow) &&
           widget->screen()->availableGeometry().contains(global);
}

void saveScreenshot(QWidget* window, const QString& name) {
    // mkpath also succeeds when the directory exists; a picture of the same name is overwritten.
    QDir().mkpath(QStringLiteral(VD_SCREENSHOTS));
    window->grab().save(QStringLiteral(VD_SCREENSHOTS "/") + name + QStringLiteral(".png"));
}

bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met by the last round of events still counts. DONE must
    // therefore bear being called again after it was true.
    return done();
}

}  // namespace vd::test
