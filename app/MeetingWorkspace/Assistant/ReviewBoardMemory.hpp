#pragma once

// The board a project's review tasks go to by default, remembered in the
// application's QSettings under "meetingReview.board." and the project id.
// The assistant controller's savedBoard and saveBoard are bound to these.

#include <optional>
#include <string>

namespace vd::app::workspace {

std::optional<std::string> savedReviewBoard(const std::string& projectId);
void saveReviewBoard(const std::string& projectId, const std::string& boardId);

}  // namespace vd::app::workspace
