#include "app/MeetingWorkspace/Transcript/view/SaveDialogs.hpp"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace vd::app::workspace::transcript {

std::optional<std::filesystem::path> askSavePath(QWidget* parent, const QString& title, const QString& proposedName,
                                                 const QString& filter) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    const QString chosen = QFileDialog::getSaveFileName(parent, title, QDir(folder).filePath(proposedName), filter);
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

}  // namespace vd::app::workspace::transcript
