/*
 * Finds the program's folder and derives from it where resources are searched.
 */
#include "app/DesignSystem/Resources.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace vd::app {

QString programDirectory() {
    // /proc/self/exe works before (and without) an application object.
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.symLinkTarget();
    if (!target.isEmpty()) return QFileInfo(target).absolutePath();
    // Used only when the link's target cannot be read.
    return QDir::currentPath();
}

QStringList resourceDirectories() {
    const QString dir = programDirectory();
    // For a program in /usr/bin this gives /usr/bin and /usr/share/vellumox-dadez.
    return {dir, QDir::cleanPath(dir + QStringLiteral("/../share/vellumox-dadez"))};
}

}  // namespace vd::app
