#include "app/MeetingWorkspace/Review/ProjectStep.hpp"

namespace vd::app::workspace {

std::optional<meetings::ProjectSummary> ProjectStepState::chosen() const {
    if (!selectedId) return std::nullopt;
    for (const auto& candidate : candidates) {
        if (candidate.project.id == *selectedId) return candidate.project;
    }
    return std::nullopt;
}

ProjectStepState::Layout ProjectStepState::layout() const {
    if (chosen()) return Layout::chosen;
    if (!selectedId || !loading) return Layout::question;
    return Layout::nothing;
}

std::vector<MeetingProjectRanking::Candidate> ProjectStepState::shown(bool showAll) const {
    if (showAll || candidates.size() <= foldedCount) return candidates;
    return {candidates.begin(), candidates.begin() + foldedCount};
}

std::optional<std::string> ProjectStepState::toggleText(bool showAll) const {
    if (candidates.size() <= foldedCount) return std::nullopt;
    if (showAll) return "Show fewer";
    return "All " + std::to_string(candidates.size()) + " projects";
}

}  // namespace vd::app::workspace
