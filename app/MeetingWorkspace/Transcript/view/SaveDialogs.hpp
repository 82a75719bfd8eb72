#pragma once

// The save panel the transcript tab asks through: the proposed name in
// the user's documents folder; none when the user cancels.

#include <QString>

#include <filesystem>
#include <optional>

class QWidget;

namespace vd::app::workspace::transcript {

std::optional<std::filesystem::path> askSavePath(QWidget* parent, const QString& title, const QString& proposedName,
                                                 const QString& filter);

}  // namespace vd::app::workspace::transcript
