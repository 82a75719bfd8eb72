/*
 * Turns a service reply into the text and links shown for a look-up or a question, and prepares
 * question keys, icon texts and filing choices. resolutionFrom prefers workspace sources to the
 * web summary and ends in nothingFound when both are lacking. answerFrom starts from that result,
 * puts the written answer in front and carries over the links. No state is kept between calls, so
 * a result depends on the arguments alone.
 */
#include "app/MeetingPanel/PanelAnswers.hpp"

#include <algorithm>

#include "app/MeetingPanel/PanelLook.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::panel {

namespace {

// substr stops at the end of a shorter text, which then compares unequal, so no length check is
// needed.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A path inside the service's web application ("/x", never "//host").
bool isAppPath(const std::optional<std::string>& path) {
    return path && startsWith(*path, "/") && !startsWith(*path, "//");
}

bool hasURL(const std::vector<meetings::ResearchLink>& links, const std::string& url) {
    return std::any_of(links.begin(), links.end(), [&](const auto& link) { return link.url == url; });
}

std::string sourceLabel(const meetings::ResearchSource& source) {
    return source.project_name ? source.label + " · " + *source.project_name : source.label;
}

}  // namespace

Resolution Resolution::started() { return {Phase::loading, "Looking…", "workspace", std::nullopt, "", {}}; }

Resolution Resolution::nothingFound() {
    return {Phase::empty, "No workspace match.", "workspace", std::nullopt, "", {}};
}

Resolution Resolution::lookUpFailed() {
    return {Phase::failed, "Couldn't look that up — tap to retry", "workspace", std::nullopt, "", {}};
}

std::string trimExcerpt(std::string_view text) {
    const std::string trimmed = vd::unicode::trimWhitespace(text);
    if (vd::unicode::characterCount(trimmed) <= 200) return trimmed;
    // Cutting at 199 leaves room for the ellipsis: a text of 201 characters loses two and gains
    // one. The second trim keeps a space at the cut from standing before the ellipsis.
    return vd::unicode::trimWhitespace(vd::unicode::firstCharacters(trimmed, 199)) + "…";
}

Resolution resolutionFrom(const meetings::ResolvedTerm& reply, const std::string& webBase) {
    std::vector<meetings::ResearchLink> links;
    for (const auto& source : reply.workspace) {
        // A source without a usable path still counts as a find below; it only gets no link. The
        // path brings its own leading slash, so webBase is joined without adding one.
        if (isAppPath(source.path)) links.push_back({source.label, webBase + *source.path});
    }
    const auto webLinks = reply.web && reply.web->links ? *reply.web->links : std::vector<meetings::ResearchLink>{};
    links.insert(links.end(), webLinks.begin(), webLinks.end());

    // One workspace source is enough to leave the web summary out, though the web links stay in
    // the list after the workspace ones.
    if (!reply.workspace.empty()) {
        const auto& first = reply.workspace.front();
        std::string full;
        for (const auto& source : reply.workspace) {
            if (!full.empty()) full += "\n\n";
            full += sourceLabel(source) + "\n" + vd::unicode::trimWhitespace(source.excerpt);
        }
        return {Resolution::Phase::answered, trimExcerpt(first.excerpt), "workspace", sourceLabel(first), full, links};
    }
    // A summary of nothing but blanks counts as none and ends in nothingFound, even when the reply
    // has web links.
    const std::string web = reply.web && reply.web->summary ? vd::unicode::trimWhitespace(*reply.web->summary) : "";
    if (!web.empty()) return {Resolution::Phase::answered, trimExcerpt(web), "web", std::nullopt, web, webLinks};
    return Resolution::nothingFound();
}

Resolution answerFrom(const meetings::ResolvedTerm& reply, const std::string& webBase) {
    // Made first because it is both the fallback for an absent or blank answer and the supply of
    // further links.
    Resolution base = resolutionFrom(reply, webBase);
    if (!reply.answer) return base;
    const std::string text = vd::unicode::trimWhitespace(reply.answer->text);
    if (text.empty()) return base;
    Resolution answer;
    answer.phase = Resolution::Phase::answered;
    // A reply that doesn't say whether the workspace answered is credited to the workspace.
    answer.source = reply.answer->workspace_answered.value_or(true) ? "workspace" : "web";
    if (reply.answer->confidence) answer.detail = "Confidence: " + *reply.answer->confidence;
    for (const auto& source : reply.answer->sources) {
        if (isAppPath(source.path)) answer.links.push_back({source.title, webBase + *source.path});
        else if (source.url && startsWith(*source.url, "http")) answer.links.push_back({source.title, *source.url});
    }
    // The answer's own sources stay in front, and a page cited in both places keeps the title the
    // answer gave it.
    for (const auto& link : base.links) {
        if (!hasURL(answer.links, link.url)) answer.links.push_back(link);
    }
    answer.summary = trimExcerpt(text);
    answer.full = text;
    return answer;
}

std::string questionKey(std::string_view text) {
    std::string key;
    std::string word;
    // Other marks are dropped without ending the word, and a run of spaces ends it once: "What's
    // up?" becomes "whats up".
    for (char32_t c : vd::text::codePoints(vd::unicode::lowercased(text))) {
        if (c == U' ') {
            if (!word.empty()) key += (key.empty() ? "" : " ") + std::exchange(word, {});
        } else if (vd::unicode::isLetter(c) || vd::unicode::isNumeric(c)) {
            word += vd::text::encodeUtf8(c);
        }
    }
    // The last word may have no space after it, so it is added here.
    if (!word.empty()) key += (key.empty() ? "" : " ") + word;
    return key;
}

std::optional<std::string> panelIcon(const std::optional<std::string>& icon) {
    if (!icon) return std::nullopt;
    const std::string trimmed = vd::unicode::trimWhitespace(*icon);
    if (trimmed.empty() || startsWith(trimmed, "http") || startsWith(trimmed, "/") || startsWith(trimmed, "data:"))
        return std::nullopt;
    if (vd::unicode::characterCount(trimmed) > 8) return std::nullopt;
    const auto scalars = vd::text::codePoints(trimmed);
    // One pictographic code point is enough: "🚀 A" passes, while "AB" gives no icon.
    if (std::none_of(scalars.begin(), scalars.end(), vd::unicode::isPictographicEmoji)) return std::nullopt;
    return trimmed;
}

PanelDestination destinationFor(const meetings::ProjectSummary& project) {
    PanelDestination destination;
    destination.id = project.id;
    destination.name = project.name;
    destination.code = project.code;
    // The colour follows the name alone, so projects of the same name share it and a rename may
    // change it.
    destination.color = avatarColorHex(project.name);
    destination.icon = panelIcon(project.icon);
    return destination;
}

FilingState filing(const std::vector<PanelDestination>& projects, const std::string& currentProjectId,
                   std::size_t max) {
    FilingState state{{}, "Keep where it is"};
    for (const auto& project : projects) {
        // Counts what was added, so the current project uses up no place: with a max of 8 and nine
        // projects including the current one, the other eight are offered. A max of 0 offers none.
        if (state.destinations.size() == max) break;
        if (project.id != currentProjectId) state.destinations.push_back(project);
    }
    return state;
}

}  // namespace vd::app::panel
