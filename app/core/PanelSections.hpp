#pragma once

// The sections of the main window's control panel and the actions the shell
// hands to the panel and its pages. Plain values, so the shell (which owns
// the navigation state) and the pages (which live in their own room) share
// them without including each other.

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace vd::app {

// In declaration order; the stored name of each is the case name.
enum class PanelSection { recent, dictionary, insights, snippets, micCheck, settings, profile, assistant, screenshots };

inline constexpr std::array<PanelSection, 9> allPanelSections{
    PanelSection::recent,   PanelSection::dictionary, PanelSection::insights,
    PanelSection::snippets, PanelSection::micCheck,   PanelSection::settings,
    PanelSection::profile,  PanelSection::assistant,  PanelSection::screenshots};
// The dictation sections, shown as the segments of one control.
inline constexpr std::array<PanelSection, 5> dadezSections{PanelSection::recent, PanelSection::dictionary,
                                                           PanelSection::insights, PanelSection::snippets,
                                                           PanelSection::micCheck};

bool isDadezSection(PanelSection section);
const char* panelSectionName(PanelSection section);
// The section whose name is NAME exactly.
std::optional<PanelSection> panelSectionNamed(std::string_view name);

// The actions the main window's sections are given. Built once by the shell;
// each holds the shell weakly and does nothing once it is gone.
struct PanelActions {
    std::function<void()> openSettings;
    std::function<void()> openModelSetup;
    std::function<void()> reloadSettings;
    std::function<void()> refreshDictionary;
    std::function<void()> checkForUpdates;
    std::function<void()> recordMeeting;
    std::function<void()> quit;
    std::function<void()> toggleTodo;
};

}  // namespace vd::app
