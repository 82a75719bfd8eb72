#pragma once

// The main window's rules without widgets: which surface shows, which
// transport pill the bars carry, the recording clock's label, the level
// bar's fill, and what each navigation rail item shows and says.

#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/core/PanelSections.hpp"

namespace vd::app::library {

// The window's content beside the rail.
enum class RootSurface { controlPanel, meetingPage, library };
// Settings win over a routed meeting, which stays set underneath.
RootSurface rootSurface(bool showingSettings, bool routed);

enum class TransportPillKind { warming, recording, paused, finalizing, playing };
// A running recording always wins over playback; none when neither applies.
std::optional<TransportPillKind> transportPillKind(RecordingState::Kind state, bool playing);

// "mm:ss" below an hour, else "h:mm:ss"; negative spans read 00:00.
std::string formatElapsed(double seconds);

inline constexpr double kLevelBarWidth = 36;
// The level bar's fill: the louder input, 1 filling the bar, never under a
// 2-point stub so silence still shows.
double levelFillWidth(float mic, float system);

enum class RailDestination { meetings, panel, settings, profile };
RailDestination railDestination(bool showingSettings, PanelSection section);

enum class RailItemId { meetings, dictation, assistant, screenshots, settings };
enum class RailDot { live, update };

struct RailItem {
    RailItemId id;
    std::string title;
    std::string symbol;
    bool selected = false;
    std::optional<std::string> badge;
    std::optional<RailDot> dot;  // shown instead of the badge
    bool operator==(const RailItem&) const = default;
};

struct RailState {
    bool showingSettings = false;
    PanelSection section = PanelSection::recent;
    RecordingState::Kind recording = RecordingState::Kind::idle;
    int suggestionCount = 0;
    bool updateAvailable = false;
};

// Meetings, Dictation, Assistant, Screenshots, Settings, in rail order.
std::vector<RailItem> railItems(const RailState& state);
// What assistive technology reads for ITEM.
std::string railAccessibilityText(const RailItem& item);

struct ProfileButton {
    std::optional<std::string> avatarName;  // an avatar with these initials
    std::string symbol;                     // else this symbol
    bool ringed = false;
    std::string tooltip;
    std::string accessibilityText;
};
ProfileButton profileButton(const std::optional<std::string>& accountName, bool connected, bool selected);

}  // namespace vd::app::library
