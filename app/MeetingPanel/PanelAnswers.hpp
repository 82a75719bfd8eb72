#pragma once

// How the panel reads the service's look-ups and answers, names questions
// and projects, and which projects it offers for filing. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

namespace vd::app::panel {

// What a look-up of a spotted term (or an answer to a question) found.
struct Resolution {
    enum class Phase { loading, answered, empty, failed };
    Phase phase = Phase::loading;
    std::string summary;
    std::string source;  // "workspace" or "web"
    std::optional<std::string> detail;
    std::string full;
    std::vector<meetings::ResearchLink> links;
    bool operator==(const Resolution&) const = default;

    static Resolution started();
    static Resolution nothingFound();
    static Resolution lookUpFailed();
};

// One line of an answer: trimmed, and cut to 199 characters and "…" when
// longer than 200.
std::string trimExcerpt(std::string_view text);
// A look-up reply as a resolution; workspace paths link below WEB_BASE.
Resolution resolutionFrom(const meetings::ResolvedTerm& reply, const std::string& webBase);
// An answer to a question: the reply's answer text when it has one, else
// what resolutionFrom makes of it.
Resolution answerFrom(const meetings::ResolvedTerm& reply, const std::string& webBase);
// The same question asked twice has the same key: lower case, letters,
// digits and single spaces only.
std::string questionKey(std::string_view text);
// The icon text a project tile shows: a short emoji text, else none.
std::optional<std::string> panelIcon(const std::optional<std::string>& icon);
// A project as a tile (no picture yet).
PanelDestination destinationFor(const meetings::ProjectSummary& project);
// Where a finished meeting may go: the first MAX projects other than the
// current one, and the keep button.
FilingState filing(const std::vector<PanelDestination>& projects, const std::string& currentProjectId,
                   std::size_t max = 8);

}  // namespace vd::app::panel
