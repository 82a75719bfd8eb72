#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vellumox Dadez");
    QLabel window("Vellumox Dadez");
    window.setWindowTitle("Vellumox Dadez");
    window.show();
    return app.exec();
}
