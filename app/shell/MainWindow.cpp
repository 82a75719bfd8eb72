#include "app/shell/MainWindow.hpp"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezTheme.hpp"

namespace vd::app {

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
    // Where windows float, the window keeps its least size. A Wayland
    // compositor that tiles gives the window the size of its tile, and a
    // least size larger than the tile would have the window draw past it:
    // there the content makes do with what it is given (the surface
    // scrolls sideways before anything is cut off).
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) setMinimumSize(geometry.minimum);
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
