#pragma once

// The save panel the transcript tab asks through: the proposed name in
// the user's documents folder; none when the user cancels.

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace vd::app::workspace::transcript {

std::optional<std::filesystem::path> askSavePath(QWidget* parent, const QString& title, const QString& proposedName,
                                                 const QString& filter);

// The transcript tab's panel for the transcript text, over PARENT.
std::function<std::optional<std::filesystem::path>(const QString& proposedName)> transcriptSavePanel(QWidget* parent);

}  // namespace vd::app::workspace::transcript
