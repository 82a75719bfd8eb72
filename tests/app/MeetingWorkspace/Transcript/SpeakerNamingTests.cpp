// Naming a voice of a stored meeting: the save, the push after it, the
// order of saves and pushes of one meeting, and the messages of a failed
// save or push.

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "app/MeetingWorkspace/Transcript/TranscriptInterfaces.hpp"
#include "tests/app/MeetingWorkspace/Transcript/TranscriptFakes.hpp"
#include "tests/app/Meetings/Session/NullRecordingSession.hpp"

namespace vd::app::workspace::transcript {
namespace {

using vd::test::transcript::HeldLibrary;
using vd::test::transcript::RecordingFiling;

// Has a project, an agenda and a recording id, so a saved name has somewhere to be pushed. The
// library and the model each start from their own equal copy.
StoredMeeting filedMeeting() {
    StoredMeeting m;
    m.id = "M7";
    m.title = "Sync";
    m.speakerKeys = {"mic", "s2"};
    m.projectId = "P";
    m.agendaId = "A";
    m.recordingId = "R";
    return m;
}

struct NamingFixture {
    NamingFixture() {
        library.record = filedMeeting();
        SpeakerNamingModel::Services s;
        s.library = &library;
        s.filing = &filing;
        s.loadPeople = [this] { ++peopleLoads; };
        s.storedChanged = [this](const StoredMeeting& m) { pageStored = m; };
        model = std::make_unique<SpeakerNamingModel>(s);
        model->setStored(filedMeeting());
    }
    // Takes the steps of the card in order: open, type, pick a person if one is given, commit. The
    // picked row gets an id such as "c:c9" and the text exactly as typed, spaces included, so
    // trimming is left to the model.
    void name(const std::string& key, const QString& text, std::optional<SpeakerPerson> person = std::nullopt) {
        model->beginRename(key, QStringLiteral("dadez-") + QString::fromStdString(key));
        model->setDraft(text);
        if (person) model->pick({"c:" + person->contactId.value_or(""), text.toStdString(), std::nullopt, *person});
        model->commit();
    }
    HeldLibrary library;
    RecordingFiling filing;
    int peopleLoads = 0;
    // The record last handed to the page; empty until the model first reports a change.
    std::optional<StoredMeeting> pageStored;
    // Declared last and so destroyed first, while the library and filing it points to still exist.
    std::unique_ptr<SpeakerNamingModel> model;
};

TEST(SpeakerNamingTest, ASavedNameIsWrittenThenPushedAndShownAtOnce) {
    NamingFixture f;
    const SpeakerPerson c9{std::nullopt, std::string("c9")};
    f.name("s2", QStringLiteral("  Dana "), c9);
    // Opening the card is what asks for the people, once.
    EXPECT_EQ(f.peopleLoads, 1);
    EXPECT_EQ(f.model->renamingAnchor(), std::nullopt);
    // The write is still held by the library at this point, so the page shows the new name without
    // waiting for the disk.
    ASSERT_TRUE(f.pageStored);
    EXPECT_EQ(f.pageStored->speakerNames, (StoredMeeting::Names{{"s2", "Dana"}}));
    EXPECT_EQ(f.pageStored->speakerPeople, (StoredMeeting::People{{"s2", c9}}));
    EXPECT_EQ(f.model->speakerName("s2", SpeakerIdentity::ordinals({"s2"})), QStringLiteral("Dana"));
    // The push waits for the save.
    EXPECT_TRUE(f.filing.pushedNames().empty());
    ASSERT_EQ(f.library.updates.size(), 1u);
    // Lets the held write succeed, which updates the library's record and takes the entry out of
    // updates.
    f.library.finishNext();
    EXPECT_EQ(f.library.record.speakerNames, (StoredMeeting::Names{{"s2", "Dana"}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->busy("M7"); }, 5000));
    EXPECT_EQ(f.filing.pushedNames(), (std::vector<StoredMeeting::Names>{{{"s2", "Dana"}}}));
    // The names that reached the service are kept apart from the names chosen, and are filled in
    // once the push has succeeded.
    EXPECT_EQ(f.pageStored->speakerNamesPushed, (StoredMeeting::Names{{"s2", "Dana"}}));
    EXPECT_EQ(f.model->pushError(), std::nullopt);

    // The same name and link again write nothing and still push.
    f.name("s2", QStringLiteral("Dana"), c9);
    // A write would be waiting here, since this library holds each one until it is told to finish.
    EXPECT_TRUE(f.library.updates.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->busy("M7"); }, 5000));
    EXPECT_EQ(f.filing.pushedNames().size(), 2u);
}

TEST(SpeakerNamingTest, AFailedSaveSaysSoAndPushesNothing) {
    NamingFixture f;
    f.name("s2", QStringLiteral("Dana"));
    // A text passed here makes the held write fail with that message.
    f.library.finishNext("disk full");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->busy("M7"); }, 5000));
    EXPECT_EQ(f.model->pushError(), QStringLiteral("Couldn't save the speaker name: disk full"));
    EXPECT_TRUE(f.filing.pushedNames().empty());
}

// The record's write failing on a full disk says so in words, naming the
// recordings folder, as a failed notes save does; it told the file
// system's own text with the temporary file's name.
TEST(SpeakerNamingTest, ASaveOnAFullDiskSaysSoInWords) {
    NamingFixture f;
    f.name("s2", QStringLiteral("Dana"));
    // The error carries the temporary file's path and a disk full code. The expected message uses
    // the code for its wording and the path for the folder alone, so neither "cannot write file"
    // nor the temporary name appears.
    f.library.failNext(std::make_exception_ptr(std::filesystem::filesystem_error(
        "cannot write file", std::filesystem::path("/srv/meetings/recordings/.M7.meeting.json.tmp-21324-37289"),
        std::make_error_code(std::errc::no_space_on_device))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->busy("M7"); }, 5000));
    EXPECT_EQ(f.model->pushError(),
              QStringLiteral("Couldn't save the speaker name: The disk that holds the recordings folder "
                             "(/srv/meetings/recordings) is full."));
}

TEST(SpeakerNamingTest, AFailedPushKeepsTheNameAndClipsItsMessage) {
    NamingFixture f;
    // 210 characters in all: 10 before the run of b and 200 in it. The message keeps the first
    // 120, which leaves 110 of the b, and ends with an ellipsis.
    f.filing.failure = "HTTP 500: " + std::string(200, 'b');
    f.name("s2", QStringLiteral("Dana"));
    f.library.finishNext();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->pushError().has_value(); }, 5000));
    const QString expected = QStringLiteral("Couldn't tag the speaker in Vellumox — the name is saved here. ") +
                             QString::fromStdString(f.filing.failure).left(120) + QStringLiteral("…");
    EXPECT_EQ(*f.model->pushError(), expected);
    // A failed push does not undo the save.
    EXPECT_EQ(f.library.record.speakerNames, (StoredMeeting::Names{{"s2", "Dana"}}));
}

TEST(SpeakerNamingTest, ASaveAskedForDuringAPushWaitsForItAndIsPushedAfter) {
    NamingFixture f;
    // Keeps the push from finishing until release, which opens the window in which the next names
    // are given.
    f.filing.hold();
    f.name("s2", QStringLiteral("Dana"));
    f.library.finishNext();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.filing.running() == 1; }, 5000));
    // Renamed while the first push runs: nothing is written yet.
    f.name("s2", QStringLiteral("Dana Ruiz"));
    f.name("mic", QStringLiteral("Ana"));
    // Had the saves started during the push, they would be waiting here.
    EXPECT_TRUE(f.library.updates.empty());
    f.filing.release();
    // Two saves are queued but one is handed over at a time: the second appears after the first
    // has finished. Started together they would make this count 2 and the wait would time out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.library.updates.size() == 1; }, 5000));
    f.library.finishNext();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.library.updates.size() == 1; }, 5000));
    f.library.finishNext();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->busy("M7"); }, 5000));
    // Two pushes: the first with the old name, one more with both new names.
    const auto pushes = f.filing.pushedNames();
    // No push runs between the two queued saves; the one after them carries both names, so three
    // saves cost two pushes.
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0], (StoredMeeting::Names{{"s2", "Dana"}}));
    EXPECT_EQ(pushes[1], (StoredMeeting::Names{{"mic", "Ana"}, {"s2", "Dana Ruiz"}}));
    EXPECT_EQ(f.library.record.speakerNames, (StoredMeeting::Names{{"mic", "Ana"}, {"s2", "Dana Ruiz"}}));
    // The first push's answer did not take the page's names back.
    EXPECT_EQ(f.pageStored->speakerNames, (StoredMeeting::Names{{"mic", "Ana"}, {"s2", "Dana Ruiz"}}));
}

TEST(SpeakerNamingTest, TheCardClosesOnlyForItsOwnAnchorAndAnEmptyNameChangesNothing) {
    NamingFixture f;
    f.model->beginRename("s2", QStringLiteral("row-1"));
    // A late close from another row must not shut the card that is open now, which is why closing
    // names its anchor.
    f.model->dismissed(QStringLiteral("row-0"));
    EXPECT_EQ(f.model->renamingAnchor(), QStringLiteral("row-1"));
    // Spaces alone trim to nothing, so the commit closes the card as usual but starts neither a
    // save nor a push.
    f.model->setDraft(QStringLiteral("   "));
    f.model->commit();
    EXPECT_EQ(f.model->renamingAnchor(), std::nullopt);
    EXPECT_TRUE(f.library.updates.empty());
    EXPECT_FALSE(f.model->busy("M7"));
    f.model->beginRename("s2", QStringLiteral("row-1"));
    f.model->dismissed(QStringLiteral("row-1"));
    EXPECT_EQ(f.model->renamingAnchor(), std::nullopt);
}

// A recording that keeps the names it is given and publishes them.
class NamingSession : public vd::test::NullRecordingSession {
public:
    // Keeps one handler, so a second call replaces the first, and calls it at once with the
    // current names. The setters below call the handler without checking it, so observe has to
    // come before them.
    Subscription observe(std::function<void(const RecordingSnapshot&)> handler) override {
        handler_ = std::move(handler);
        handler_(snapshot_);
        return {};
    }
    // The name comes first and the key second, the reverse of setSpeakerPerson; both publish the
    // whole snapshot after the change.
    void setSpeakerName(const std::string& name, const std::string& key) override {
        snapshot_.speakerNames[key] = name;
        handler_(snapshot_);
    }
    void setSpeakerPerson(const std::string& key, const std::optional<SpeakerPerson>& person) override {
        if (person) {
            snapshot_.speakerPeople[key] = *person;
        } else {
            // Clearing a link removes its entry, so observers see the key as missing and not as an
            // empty person.
            snapshot_.speakerPeople.erase(key);
        }
        handler_(snapshot_);
    }

private:
    RecordingSnapshot snapshot_;
    std::function<void(const RecordingSnapshot&)> handler_;
};

TEST(SpeakerNamingTest, WhileRecordingTheNamesGoToTheSessionAndNothingIsPushed) {
    // Declared before the model, which observes it and so must be destroyed first.
    NamingSession session;
    HeldLibrary library;
    RecordingFiling filing;
    SpeakerNamingModel::Services s;
    // With a session given and no stored meeting set, the names have the recording as their one
    // destination.
    s.session = &session;
    s.library = &library;
    s.filing = &filing;
    SpeakerNamingModel model(s);
    model.beginRename("s1", QStringLiteral("row-0"));
    model.setDraft(QStringLiteral(" Bo "));
    model.pick({"u:u1", "Bo", std::nullopt, SpeakerPerson{std::string("u1"), std::nullopt}});
    model.commit();
    // The session stores what it is given, so the trimmed "Bo" shows that the model removed the
    // spaces before handing the name over.
    EXPECT_EQ(model.assignedNames(), (SpeakerIdentity::Names{{"s1", "Bo"}}));
    EXPECT_EQ(model.speakerPerson("s1"), (SpeakerPerson{std::string("u1"), std::nullopt}));
    EXPECT_TRUE(library.updates.empty());
    // There is no stored meeting and so no id; the empty one is asked about to show that no save
    // was queued under it.
    EXPECT_FALSE(model.busy(""));
    EXPECT_TRUE(filing.pushedNames().empty());
    // Opening the card again starts from the recording's name and link.
    model.beginRename("s1", QStringLiteral("row-0"));
    // Nothing was typed since the card opened, so this text was read back from the names the
    // session published.
    EXPECT_EQ(model.draft(), QStringLiteral("Bo"));
    EXPECT_TRUE(model.person().has_value());
}

}  // namespace
}  // namespace vd::app::workspace::transcript
