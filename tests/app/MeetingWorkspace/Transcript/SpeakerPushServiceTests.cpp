// Naming a voice of a filed meeting end to end: the real library writes
// the record, the real pusher tags the speaker through the real client
// against a loopback service.

#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/MeetingWorkspace/Transcript/TranscriptInterfaces.hpp"
#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/Meetings/Pusher/MeetingPusher.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::workspace::transcript {
namespace {

// The ids P, A and R in this path are the ones the fixture stores in its record, so a change to
// one must be made in both places. A test appends the speaker key, as in speakers/s2.
const std::string kSpeakers = "/api/v1/projects/P/agendas/A/recordings/R/speakers/";

// The record is on disk before a test body starts, because the library and the pusher both work on
// the folder and not on the copy in memory.
class SpeakerPushServiceTest : public vd::test::MeetingsTest {
protected:
    SpeakerPushServiceTest() {
        StoredMeeting m;
        m.id = "M9";
        m.title = "Plan";
        // A fixed instant, 20000 whole days after the clock's epoch, so that the record does not
        // depend on when the test runs.
        m.startedAt = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
        m.durationSeconds = 60;
        m.speakerKeys = {"mic", "s2"};
        m.micFile = "mic_M9.wav";
        m.state = StoredMeeting::State::inVellumox;
        m.projectId = "P";
        m.agendaId = "A";
        m.recordingId = "R";
        MeetingStore::writeWholeRecord(folder.path(), m);
        // This copy is what the model is shown. Later writes reach the file alone, which is why
        // the tests check them through recordText().
        meeting = m;
    }
    // Reads the file afresh on each call, so it shows the last write. If the file cannot be opened
    // the result is empty, and the searches in it then fail as ordinary expectations.
    std::string recordText() const {
        std::ifstream in(folder.path() / "M9.meeting.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Goes through the rename card in a user's order: open it for a row, type, pick a contact,
    // commit. The person carries a contact link alone; the other link stays empty.
    void name(SpeakerNamingModel& model, const std::string& key, const QString& text, const std::string& contact) {
        model.beginRename(key, QStringLiteral("dadez-") + QString::fromStdString(key));
        model.setDraft(text);
        model.pick({"c:" + contact, text.toStdString(), std::nullopt, SpeakerPerson{std::nullopt, contact}});
        model.commit();
    }

    vd::test::TempDir folder;
    StoredMeeting meeting;
};

TEST_F(SpeakerPushServiceTest, ANameLinkedToAContactIsTaggedOnceAndRecordedAsPushed) {
    // The handler captures this by reference, so setting it to 500 later makes the same route fail
    // without registering another.
    int status = 200;
    server.onRegex("PUT", kSpeakers + ".*", [&](const vd::test::RecordedRequest&) {
        return vd::test::ScriptedResponse::text(status, status == 200 ? "{}" : "boom",
                                                {{"Content-Type", "application/json"}});
    });
    MeetingLibraryActor::Services ls;
    ls.directory = [dir = folder.path()] { return dir; };
    MeetingLibraryActor library(ls);
    MeetingPusher::Services ps;
    // The aliasing constructor with an empty owner gives a pointer that owns nothing: the pusher
    // can use the fixture's client but never deletes it.
    ps.api = std::shared_ptr<meetings::MeetingsBackend>(std::shared_ptr<void>(), &api());
    ps.directory = [dir = folder.path()] { return dir; };
    ps.webOrigin = [] { return std::string(); };
    // Speaker names need neither notes nor tasks.
    ps.agendaHTML = [](const std::string&, const std::vector<MeetingMarker>&) { return std::string(); };
    ps.taskBodies = [](const MeetingMarker&, const std::string&) { return MeetingPusher::TaskBodies{}; };
    // The model gets plain pointers to the library and the pusher. Both are declared before it, so
    // they are destroyed after it.
    MeetingPusher pusher(ps);
    SpeakerNamingModel::Services s;
    s.library = &library;
    s.filing = &pusher;
    SpeakerNamingModel model(s);
    model.setStored(meeting);

    name(model, "s2", QStringLiteral("Dana"), "c9");
    // The commit returns before the push has ended. qWaitFor keeps the event loop running
    // meanwhile, so results posted to this thread can arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.busy("M9"); }, 10000));
    auto puts = requestsTo(kSpeakers + "s2");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].method, "PUT");
    // Compared as parsed JSON, so the order of the keys in the body does not matter.
    EXPECT_EQ(nlohmann::json::parse(puts[0].body), (nlohmann::json{{"display_name", "Dana"}, {"contact_id", "c9"}}));
    EXPECT_NE(recordText().find(R"("speakerNamesPushed":{"s2":"Dana"})"), std::string::npos) << recordText();
    EXPECT_EQ(model.pushError(), std::nullopt);

    // Saving the same again sends nothing.
    name(model, "s2", QStringLiteral("Dana"), "c9");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.busy("M9"); }, 10000));
    // The count runs from the start of the test: one means the second commit added no request to
    // the first.
    EXPECT_EQ(requestsTo(kSpeakers + "s2").size(), 1u);

    status = 500;
    name(model, "s2", QStringLiteral("Dana Ruiz"), "c9");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.busy("M9"); }, 10000));
    ASSERT_TRUE(model.pushError());
    EXPECT_EQ(model.pushError()->toStdString(),
              "Couldn't tag the speaker in Vellumox — the name is saved here. HTTP 500: boom");
    // The failed push does not undo the rename. The closing quote after speakerNames keeps this
    // search from matching speakerNamesPushed.
    EXPECT_NE(recordText().find(R"("speakerNames":{"s2":"Dana Ruiz"})"), std::string::npos);
}

}  // namespace
}  // namespace vd::app::workspace::transcript
