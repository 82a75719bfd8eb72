#include "app/shell/MainWindow.hpp"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace vd::app {

WindowGeometry mainWindowGeometry(std::optional<QSize> visible) {
    const QSize area = visible.value_or(QSize(1440, 900));
    WindowGeometry g;
    g.size = QSize(std::min(area.width() - 40, 1440), std::min(area.height() - 40, 900));
    g.minimum = QSize(std::min(area.width() - 40, 1100), std::min(area.height() - 40, 680));
    return g;
}

QWidget* makeEmptyState(const QString& title, const QString& text, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("emptyState");
    box->setWindowTitle(title);
    auto* layout = new QVBoxLayout(box);
    auto* label = new QLabel(text, box);
    label->setObjectName("emptyStateText");
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    return box;
}

MainWindow::MainWindow(QWidget* content) {
    setWindowTitle("Vellumox Dadez");
    // Closing hides the window; it lives as long as the process.
    setAttribute(Qt::WA_DeleteOnClose, false);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const auto geometry =
        mainWindowGeometry(screen ? std::optional<QSize>(screen->availableGeometry().size()) : std::nullopt);

    // The canvas colour of the current appearance.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    QPalette p = palette();
    p.setColor(QPalette::Window, dark ? QColor("#0A0C11") : QColor("#E9ECF2"));
    setPalette(p);
    setAutoFillBackground(true);

    setCentralWidget(content);
    setMinimumSize(geometry.minimum);
    resize(geometry.size);
    if (screen) move(screen->availableGeometry().center() - rect().center());
}

void MainWindow::bringForward() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

}  // namespace vd::app
