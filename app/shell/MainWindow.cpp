#include "app/shell/MainWindow.hpp"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {

namespace {

// The text of an empty state, centred and wrapped; colours are resolved at
// paint time so an appearance change shows without rebuilding the view.
class EmptyStateView : public QWidget {
public:
    EmptyStateView(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
        setObjectName("emptyState");
        setAccessibleName(text);
        setMinimumSize(320, 120);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        if (isWindow()) p.fillRect(rect(), Studio::canvas.resolve(this));
        p.setFont(Studio::font(13, Studio::Weight::regular));
        p.setPen(Studio::muted.resolve(this));
        p.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, text_);
    }

private:
    QString text_;
};

}  // namespace

WindowGeometry mainWindowGeometry(std::optional<QSize> visible) {
    const QSize area = visible.value_or(QSize(1440, 900));
    WindowGeometry g;
    g.size = QSize(std::min(area.width() - 40, 1440), std::min(area.height() - 40, 900));
    g.minimum = QSize(std::min(area.width() - 40, 1100), std::min(area.height() - 40, 680));
    return g;
}

void centreOnScreen(QWidget* window) {
    if (!window) return;
    window->adjustSize();
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect frame(QPoint(), window->size());
    frame.moveCenter(area.center());
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
    window->move(frame.topLeft());
}

QWidget* makeEmptyState(const QString& title, const QString& text, QWidget* parent) {
    auto* view = new EmptyStateView(text, parent);
    view->setWindowTitle(title);
    // A window of its own follows the user's appearance choice, as the
    // windows it stands in for do.
    if (!parent) DadezAppearance::setAppearance(view, DadezAppearance::current());
    return view;
}

MainWindow::MainWindow(QWidget* content) {
    setWindowTitle("Vellumox Dadez");
    // Closing hides the window; it lives as long as the process.
    setAttribute(Qt::WA_DeleteOnClose, false);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const auto geometry =
        mainWindowGeometry(screen ? std::optional<QSize>(screen->availableGeometry().size()) : std::nullopt);

    // The user's appearance choice; the canvas is painted per appearance.
    DadezAppearance::setAppearance(this, DadezAppearance::current());
    setAutoFillBackground(false);

    setCentralWidget(content);
    setMinimumSize(geometry.minimum);
    resize(geometry.size);
    if (screen) move(screen->availableGeometry().center() - rect().center());
}

QColor MainWindow::canvasColor() const { return DadezTheme::canvas.resolve(this); }

void MainWindow::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), canvasColor());
}

void MainWindow::bringForward() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

}  // namespace vd::app
