/*
 * Loads the mark from the first resource directory that holds the file; an unreadable file there
 * ends the search.
 */
#include "app/DesignSystem/DadezTheme.hpp"

#include <QFileInfo>
#include <QImage>

#include "app/DesignSystem/Resources.hpp"

namespace vd::app::DadezTheme {

QImage logo() {
    for (const QString& dir : resourceDirectories()) {
        const QString path = dir + QStringLiteral("/VellumoxMark.png");
        if (QFileInfo(path).isFile()) return QImage(path);  // null when unreadable
    }
    return {};
}

}  // namespace vd::app::DadezTheme
