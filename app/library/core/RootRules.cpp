/*
 * Maps plain state values to what the window shows, with no widget and nothing stored between
 * calls. railItems builds on railDestination, so the selected item follows from the settings flag
 * and the panel section alone, and railAccessibilityText then words an item from its dot and
 * badge. The other functions stand alone, and each result depends only on its arguments.
 */
#include "app/library/core/RootRules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vd::app::library {

RootSurface rootSurface(bool showingSettings, bool routed) {
    if (showingSettings) return RootSurface::controlPanel;
    return routed ? RootSurface::meetingPage : RootSurface::library;
}

std::optional<TransportPillKind> transportPillKind(RecordingState::Kind state, bool playing) {
    using K = RecordingState::Kind;
    // Idle, reviewing and error fall out of the switch, so only in those states can playback claim
    // the pill. With no default case, a compiler can warn when a kind is added and not handled.
    switch (state) {
        case K::warming: return TransportPillKind::warming;
        case K::recording: return TransportPillKind::recording;
        case K::paused: return TransportPillKind::paused;
        case K::finalizing: return TransportPillKind::finalizing;
        case K::idle:
        case K::reviewing:
        case K::error: break;
    }
    if (playing) return TransportPillKind::playing;
    return std::nullopt;
}

std::string formatElapsed(double seconds) {
    // Truncated toward zero; a NaN or a start in the future reads 00:00.
    const double truncated = std::isfinite(seconds) ? std::trunc(seconds) : 0;
    // A huge positive length is capped before the cast, since converting a double beyond the range
    // of long long is undefined.
    const long long n = truncated > 9e15 ? 9000000000000000LL : static_cast<long long>(truncated);
    const long long s = std::max(0LL, n);
    char text[40];
    // A negative n takes this branch too and prints the clamped s, so -5 gives 00:00. 3599.9
    // truncates to 59:59, and 3725.8 gives 1:02:05.
    if (n < 3600) {
        std::snprintf(text, sizeof text, "%02lld:%02lld", (s % 3600) / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    }
    return text;
}

double levelFillWidth(float mic, float system) {
    double level = std::max(mic, system);
    // Written as a negated comparison so that NaN enters here as well and becomes 0, while 1 and
    // above become 1. A level of 0.5 fills 18 of the 36 points.
    if (!(level < 1)) level = std::isnan(level) ? 0 : 1;
    return std::max(2.0, level * kLevelBarWidth);
}

RailDestination railDestination(bool showingSettings, PanelSection section) {
    if (!showingSettings) return RailDestination::meetings;
    if (section == PanelSection::settings) return RailDestination::settings;
    if (section == PanelSection::profile) return RailDestination::profile;
    return RailDestination::panel;
}

std::vector<RailItem> railItems(const RailState& state) {
    using K = RecordingState::Kind;
    const RailDestination at = railDestination(state.showingSettings, state.section);
    // The panel items also need this flag, so in the profile section no rail item is selected.
    const bool panel = at == RailDestination::panel;
    // Finalizing still counts as live. The dot sits on Meetings whichever destination is open.
    const bool live = state.recording == K::warming || state.recording == K::recording ||
                      state.recording == K::paused || state.recording == K::finalizing;
    std::vector<RailItem> items;
    items.push_back({RailItemId::meetings, "Meetings", "mic", at == RailDestination::meetings, std::nullopt,
                     live ? std::optional(RailDot::live) : std::nullopt});
    items.push_back({RailItemId::dictation, "Dictation", "text.alignleft", panel && isDadezSection(state.section),
                     state.suggestionCount >= 1 ? std::optional(std::to_string(state.suggestionCount)) : std::nullopt,
                     std::nullopt});
    items.push_back({RailItemId::assistant, "Assistant", "sparkles", panel && state.section == PanelSection::assistant,
                     std::nullopt, std::nullopt});
    items.push_back({RailItemId::screenshots, "Screenshots", "photo.on.rectangle",
                     panel && state.section == PanelSection::screenshots, std::nullopt, std::nullopt});
    items.push_back({RailItemId::settings, "Settings", "gearshape", at == RailDestination::settings, std::nullopt,
                     state.updateAvailable ? std::optional(RailDot::update) : std::nullopt});
    return items;
}

std::string railAccessibilityText(const RailItem& item) {
    if (item.dot == RailDot::live) return item.title + " — recording live";
    // Live has returned above, so a dot that gets here is the update one.
    if (item.dot && !item.badge) return item.title + " — update available";
    if (item.badge) return item.title + " — " + *item.badge + " pending";
    return item.title;
}

ProfileButton profileButton(const std::optional<std::string>& accountName, bool connected, bool selected) {
    ProfileButton button;
    button.ringed = selected;
    // A known name settles the button whatever connected says, and symbol then stays empty.
    if (accountName) {
        button.avatarName = accountName;
        button.tooltip = *accountName;
        button.accessibilityText = "Profile — " + *accountName;
        return button;
    }
    button.symbol = connected ? "person.crop.circle.fill" : "person.crop.circle.badge.plus";
    button.tooltip = "Sign in to Vellumox";
    button.accessibilityText = connected ? "Profile" : "Sign in to Vellumox";
    return button;
}

}  // namespace vd::app::library
