#pragma once

// The project step of the review: which project a stored meeting that is
// not yet filed belongs to. The page fills a ProjectStepState; these rules
// say which layout shows and what it lists. Pure.

#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/ReviewRules/ReviewRulesInterfaces.hpp"

namespace vd::app::workspace {

struct ProjectStepState {
    std::vector<MeetingProjectRanking::Candidate> candidates;  // best-ranked first
    bool loading = false;
    std::optional<std::string> selectedId;
    bool saving = false;
    bool canSave = false;
    // Why the projects did not load, while none are listed; the step says
    // so and offers to try again.
    std::optional<std::string> error;
    // Under the step: the upload's progress, else its failure (warning
    // coloured whenever a failure stands, even under the progress).
    std::optional<std::string> busyLine;
    std::optional<std::string> actionError;

    // More candidates than this fold behind the list toggle.
    static constexpr std::size_t foldedCount = 4;

    enum class Layout { nothing, question, chosen };

    // The project of the first candidate whose id is the selected one.
    std::optional<meetings::ProjectSummary> chosen() const;
    // Chosen when the selected project is listed; nothing while a selected
    // project's list is still loading; the question otherwise.
    Layout layout() const;
    // The loading row stands in for the list only while nothing has arrived.
    bool showsLoadingRow() const { return loading && candidates.empty(); }
    std::vector<MeetingProjectRanking::Candidate> shown(bool showAll) const;
    // "All 7 projects" / "Show fewer"; none with 4 candidates or fewer.
    std::optional<std::string> toggleText(bool showAll) const;
    bool saveEnabled() const { return canSave && !saving; }
    std::optional<std::string> statusLine() const { return busyLine ? busyLine : actionError; }
    bool statusIsWarning() const { return actionError.has_value(); }
    // The load failure shown in place of the list (never over a list).
    std::optional<std::string> shownError() const {
        return !loading && candidates.empty() ? error : std::nullopt;
    }
    // Loaded, and the account has no projects: there is nothing to list,
    // so the step says so instead of showing an empty list.
    bool showsNoProjects() const { return !loading && candidates.empty() && !error; }
    bool operator==(const ProjectStepState&) const = default;
};

}  // namespace vd::app::workspace
