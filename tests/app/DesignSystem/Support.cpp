/*
 * Switches the stored look and writes a widget's picture as a PNG, making the previews folder
 * first because saving a pixmap does not create missing folders.
 */
#include "tests/app/DesignSystem/Support.hpp"

#include <QDir>
#include <QPixmap>
#include <QWidget>

#include "app/DesignSystem/DadezAppearance.hpp"

namespace vd::test {

void useAppearance(const QString& choice) {
    vd::app::DadezAppearance::store(choice);
    vd::app::DadezAppearance::apply();
}

QString savePreview(QWidget* widget, const QString& name) {
    QDir().mkpath(QStringLiteral(VD_DESIGN_PREVIEWS));
    const QString path = QStringLiteral(VD_DESIGN_PREVIEWS "/") + name + QStringLiteral(".png");
    widget->grab().save(path);
    return path;
}

}  // namespace vd::test
