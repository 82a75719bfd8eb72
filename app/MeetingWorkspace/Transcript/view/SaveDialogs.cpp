/*
 * Wraps Qt's save panel so that callers get a path or nothing, and packs it with a fixed title and
 * filter into a function that can be stored and called later.
 */
#include "app/MeetingWorkspace/Transcript/view/SaveDialogs.hpp"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

namespace vd::app::workspace::transcript {

std::optional<std::filesystem::path> askSavePath(QWidget* parent, const QString& title, const QString& proposedName,
                                                 const QString& filter) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt returns an empty string where the platform has no such folder.
    if (folder.isEmpty()) folder = QDir::homePath();
    const QString chosen = QFileDialog::getSaveFileName(parent, title, QDir(folder).filePath(proposedName), filter);
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

std::function<std::optional<std::filesystem::path>(const QString&)> transcriptSavePanel(QWidget* parent) {
    // The returned function may outlive the widget; the QPointer then reads as null and the panel
    // opens without a parent.
    return [parent = QPointer<QWidget>(parent)](const QString& proposedName) {
        return askSavePath(parent, QStringLiteral("Save Transcript"), proposedName, QStringLiteral("Text (*.txt)"));
    };
}

}  // namespace vd::app::workspace::transcript
