#include "app/MeetingWorkspace/Review/RecapCard.hpp"

namespace vd::app::workspace {

std::string RecapCardState::statusText() const { return reviewedLine.value_or("Vellumox AI review"); }

}  // namespace vd::app::workspace
