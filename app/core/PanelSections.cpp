/*
 * Turns sections into names and back; the reverse lookup compares against the forward switch's own
 * strings, so the two cannot disagree.
 */
#include "app/core/PanelSections.hpp"

#include <algorithm>

namespace vd::app {

bool isDadezSection(PanelSection s) {
    return std::find(dadezSections.begin(), dadezSections.end(), s) != dadezSections.end();
}

const char* panelSectionName(PanelSection s) {
    switch (s) {
        case PanelSection::recent: return "recent";
        case PanelSection::dictionary: return "dictionary";
        case PanelSection::insights: return "insights";
        case PanelSection::snippets: return "snippets";
        case PanelSection::micCheck: return "micCheck";
        case PanelSection::settings: return "settings";
        case PanelSection::profile: return "profile";
        case PanelSection::assistant: return "assistant";
        case PanelSection::screenshots: return "screenshots";
    }
    // Reached only by a value outside the enumerators, which then reads as recent.
    return "recent";
}

std::optional<PanelSection> panelSectionNamed(std::string_view name) {
    for (PanelSection s : allPanelSections) {
        // Case counts: "micCheck" finds its section, "miccheck" finds none.
        if (name == panelSectionName(s)) return s;
    }
    return std::nullopt;
}

}  // namespace vd::app
