/*
 * Checks the rules behind the app's root view as plain function calls with expected results, with
 * no widget or event loop involved. They cover which surface shows, what the transport pill
 * reports, the elapsed clock, the level bar, the navigation rail and the profile button. The rail
 * tests fill a RailState, pass it to railItems and read the result by position, so reordering the
 * rail's entries breaks them even when each entry is still right.
 */
#include <gtest/gtest.h>

#include "app/library/core/RootRules.hpp"

namespace vd::app::library {
namespace {

using K = RecordingState::Kind;

TEST(RootRulesTest, SettingsWinOverARoutedMeeting) {
    EXPECT_EQ(rootSurface(true, true), RootSurface::controlPanel);
    EXPECT_EQ(rootSurface(true, false), RootSurface::controlPanel);
    EXPECT_EQ(rootSurface(false, true), RootSurface::meetingPage);
    EXPECT_EQ(rootSurface(false, false), RootSurface::library);
}

// The four running states win whether or not something plays. Idle, reviewing and error leave the
// choice to playback, and with neither there is no pill at all.
TEST(RootRulesTest, PillKindPrefersARunningRecordingOverPlayback) {
    struct Case {
        K state;
        bool playing;
        std::optional<TransportPillKind> kind;
    };
    const Case cases[] = {
        {K::warming, true, TransportPillKind::warming},
        {K::recording, false, TransportPillKind::recording},
        {K::paused, true, TransportPillKind::paused},
        {K::finalizing, true, TransportPillKind::finalizing},
        {K::idle, true, TransportPillKind::playing},
        {K::reviewing, true, TransportPillKind::playing},
        {K::error, true, TransportPillKind::playing},
        {K::idle, false, std::nullopt},
        {K::reviewing, false, std::nullopt},
        {K::error, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transportPillKind(c.state, c.playing), c.kind)
            << static_cast<int>(c.state) << " playing " << c.playing;
    }
}

TEST(RootRulesTest, ElapsedClockSwitchesToHoursAtTheHour) {
    // Fractions are cut, not rounded, so 3599.9 stays 59:59, and negative times read as zero.
    // Hours appear only from 3600 on and are not padded: 43389 is 12 × 3600 + 3 × 60 + 9.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"},      {7, "00:07"},      {7.99, "00:07"},     {-5, "00:00"},       {-0.5, "00:00"},
        {3599.9, "59:59"}, {3600, "1:00:00"}, {36000, "10:00:00"}, {43389, "12:03:09"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatElapsed(seconds), text) << seconds;
}

// The louder input scales a 36-wide bar, so 0.5 gives 18. Levels above 1 stop at 36, and anything
// under the stub is raised to 2: 0.01 would give only 0.36.
TEST(RootRulesTest, LevelBarFollowsTheLouderInputWithAStub) {
    EXPECT_DOUBLE_EQ(levelFillWidth(0, 0), 2);
    EXPECT_DOUBLE_EQ(levelFillWidth(0.5f, 0.25f), 18);
    EXPECT_DOUBLE_EQ(levelFillWidth(0.25f, 0.5f), 18);
    EXPECT_DOUBLE_EQ(levelFillWidth(3, 0), 36);
    EXPECT_DOUBLE_EQ(levelFillWidth(0.01f, 0), 2);
}

// Reduces the rail to its selected flags in order, so one comparison checks the number of items as
// well as which is marked.
std::vector<bool> selection(const RailState& state) {
    std::vector<bool> out;
    for (const auto& item : railItems(state)) out.push_back(item.selected);
    return out;
}

TEST(RootRulesTest, RailMarksTheShownDestination) {
    using S = PanelSection;
    // Meetings, Dictation, Assistant, Screenshots, Settings.
    EXPECT_EQ(selection({}), (std::vector<bool>{true, false, false, false, false}));
    // The section is ignored while the first field is false: Meetings stays marked although
    // settings is set.
    EXPECT_EQ(selection({false, S::settings}), (std::vector<bool>{true, false, false, false, false}));
    for (S s : dadezSections) EXPECT_EQ(selection({true, s}), (std::vector<bool>{false, true, false, false, false}));
    EXPECT_EQ(selection({true, S::assistant}), (std::vector<bool>{false, false, true, false, false}));
    EXPECT_EQ(selection({true, S::screenshots}), (std::vector<bool>{false, false, false, true, false}));
    EXPECT_EQ(selection({true, S::settings}), (std::vector<bool>{false, false, false, false, true}));
    // The profile section has no rail item, so nothing is marked there; the profile button carries
    // the ring instead.
    EXPECT_EQ(selection({true, S::profile}), (std::vector<bool>{false, false, false, false, false}));
    EXPECT_TRUE(profileButton(std::nullopt, true, true).ringed);
}

TEST(RootRulesTest, RailMarkersAndTheirSpokenNames) {
    RailState state;
    state.suggestionCount = 12;
    state.recording = K::paused;
    state.updateAvailable = true;
    auto items = railItems(state);
    EXPECT_EQ(items[0].dot, RailDot::live);
    EXPECT_EQ(railAccessibilityText(items[0]), "Meetings — recording live");
    EXPECT_EQ(items[1].badge, "12");
    EXPECT_EQ(railAccessibilityText(items[1]), "Dictation — 12 pending");
    EXPECT_EQ(railAccessibilityText(items[2]), "Assistant");
    EXPECT_EQ(railAccessibilityText(items[4]), "Settings — update available");

    // A zero count must remove the badge rather than show "0". The items are built again after
    // each state change because the earlier list does not follow it.
    state.suggestionCount = 0;
    state.updateAvailable = false;
    for (K quiet : {K::idle, K::reviewing, K::error}) {
        state.recording = quiet;
        items = railItems(state);
        EXPECT_FALSE(items[0].dot);
        EXPECT_EQ(railAccessibilityText(items[0]), "Meetings");
        EXPECT_FALSE(items[1].badge);
        EXPECT_EQ(railAccessibilityText(items[4]), "Settings");
    }
    for (K live : {K::warming, K::recording, K::finalizing}) {
        state.recording = live;
        EXPECT_EQ(railItems(state)[0].dot, RailDot::live);
    }
}

TEST(RootRulesTest, ProfileButtonNamesTheAccountOrAsksToSignIn) {
    const auto named = profileButton(std::string("Ada Lovelace"), true, false);
    EXPECT_EQ(named.avatarName, "Ada Lovelace");
    EXPECT_EQ(named.tooltip, "Ada Lovelace");
    EXPECT_EQ(named.accessibilityText, "Profile — Ada Lovelace");
    // Connected without a known name still has a tooltip asking to sign in, but the spoken name is
    // just "Profile".
    const auto connected = profileButton(std::nullopt, true, false);
    EXPECT_EQ(connected.symbol, "person.crop.circle.fill");
    EXPECT_EQ(connected.tooltip, "Sign in to Vellumox");
    EXPECT_EQ(connected.accessibilityText, "Profile");
    const auto signedOut = profileButton(std::nullopt, false, false);
    EXPECT_EQ(signedOut.symbol, "person.crop.circle.badge.plus");
    EXPECT_EQ(signedOut.accessibilityText, "Sign in to Vellumox");
    EXPECT_FALSE(signedOut.ringed);
}

}  // namespace
}  // namespace vd::app::library
