/*
 * Checks the setup that holds the choices made before a recording: what it takes from the request
 * and the settings, and what it hands back through destination() and audioOptions(). Each test
 * builds its own setup and reads it directly, so no capture runs.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/Meetings/Session/MeetingRecordingSetup.hpp"

namespace vd::app {

TEST(MeetingRecordingSetup, StartsFromTheRequestAndTheSettingsMicrophoneOnly) {
    RecordingDestination request;
    request.folderId = "F1";
    request.agenda = meetings::AgendaDestination{"P1", "A1", "N1", "Weekly"};
    Settings settings;
    settings.preferredMicUID = "usb-mic";
    // Differs from the automatic expected below, so a setup that copied the settings' quality
    // would fail.
    settings.screenRecordingQuality = "quarter";
    MeetingRecordingSetup setup(request, settings);
    EXPECT_EQ(setup.title(), "");
    EXPECT_EQ(setup.projectId(), "");
    EXPECT_EQ(setup.microphoneUID(), "usb-mic");
    EXPECT_TRUE(setup.includeSystemAudio());
    EXPECT_FALSE(setup.includeScreen());
    EXPECT_EQ(setup.quality(), ScreenRecordingQuality::automatic);  // not the settings' quality
    EXPECT_FALSE(setup.starting());
    EXPECT_FALSE(setup.error());

    // A title and project missing from the request read as empty strings above but come back here
    // as nullopt.
    const auto d = setup.destination();
    EXPECT_FALSE(d.projectId);
    EXPECT_FALSE(d.title);
    EXPECT_EQ(d.folderId, "F1");
    EXPECT_EQ(d.agenda, request.agenda);
    // Equal inputs still give different ids, so an id marks one setup rather than its contents.
    EXPECT_NE(MeetingRecordingSetup(request, settings).id(), setup.id());
}

TEST(MeetingRecordingSetup, DestinationTitleAndProject) {
    struct Case {
        std::string title;
        std::string project;
        std::optional<std::string> expectedTitle;
        std::optional<std::string> expectedProject;
    };
    // A title of only whitespace counts as none, while " Planning " keeps its outer spaces
    // untrimmed.
    const Case cases[] = {
        {" \n\t ", "", std::nullopt, std::nullopt},
        {" Planning ", "P7", " Planning ", "P7"},
        {"Retro", "", "Retro", std::nullopt},
    };
    for (const auto& c : cases) {
        RecordingDestination request;
        request.title = c.title;
        request.projectId = c.project;
        MeetingRecordingSetup setup(request, Settings{});
        const auto d = setup.destination();
        EXPECT_EQ(d.title, c.expectedTitle) << "[" << c.title << "]";
        EXPECT_EQ(d.projectId, c.expectedProject) << "[" << c.project << "]";
    }
}

TEST(MeetingRecordingSetup, ChoicesAnnounceThemselvesAndOnlyAudioReachesTheCapture) {
    MeetingRecordingSetup setup({}, Settings{});
    QSignalSpy spy(&setup, &MeetingRecordingSetup::changed);
    const auto before = setup.destination();
    setup.setIncludeScreen(true);
    setup.setQuality(ScreenRecordingQuality::half);
    setup.setMicrophoneUID("other");
    setup.setMicrophoneUID("other");  // no change, no announcement
    // One each for screen, quality and the first microphone change.
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(setup.destination(), before);

    // The one system audio choice drives both flags: switching it off clears them together.
    EXPECT_EQ(setup.audioOptions(), (MeetingAudioOptions{"other", true, true}));
    setup.setIncludeSystemAudio(false);
    EXPECT_EQ(setup.audioOptions(), (MeetingAudioOptions{"other", false, false}));
}

}  // namespace vd::app
