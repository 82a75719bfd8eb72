/*
 * Reads and writes one string per project through a default-constructed QSettings. Both functions
 * build the key with keyFor, which must stay so for a saved board to be found again.
 */
#include "app/MeetingWorkspace/Assistant/ReviewBoardMemory.hpp"

#include <QSettings>

namespace vd::app::workspace {
namespace {

QString keyFor(const std::string& projectId) {
    return QStringLiteral("meetingReview.board.") + QString::fromStdString(projectId);
}

}  // namespace

std::optional<std::string> savedReviewBoard(const std::string& projectId) {
    const QVariant value = QSettings().value(keyFor(projectId));
    // A missing entry and an empty one both read as no board.
    if (!value.isValid() || value.toString().isEmpty()) return std::nullopt;
    return value.toString().toStdString();
}

void saveReviewBoard(const std::string& projectId, const std::string& boardId) {
    QSettings().setValue(keyFor(projectId), QString::fromStdString(boardId));
}

}  // namespace vd::app::workspace
