// The meeting document's change notifications, driven as the views will.
#include <gtest/gtest.h>

#include <map>

#include "app/Meetings/Library/MeetingDocument.hpp"

namespace vd::app {
namespace {

using Change = MeetingDocument::Change;

// Drives one document through its setters and checks which observers hear each change. The fixture
// subscribes one handler per kind, and each handler adds to its kind's count in the shared map.
// Subscribing itself runs a handler once, so the counts are cleared before a test begins. The
// tests then compare counts after each change, or end subscriptions at awkward moments.
class DocumentTest : public ::testing::Test {
protected:
    DocumentTest() {
        StoredMeeting record;
        record.id = "m";
        record.title = "Weekly";
        record.micFile = "mic_m.wav";
        document = std::make_unique<MeetingDocument>(record, std::vector<LiveSegment>{{0, 0, 500, "hi", "mic", true}});
        for (Change kind :
             {Change::record, Change::segments, Change::speakers, Change::clips, Change::notes, Change::markers}) {
            // The returned Subscription has to be stored, since resetting one ends its
            // observation.
            subscriptions.push_back(document->observe(kind, [this, kind] { ++heard[kind]; }));
        }
        heard.clear();  // each handler ran once on subscribing
    }

    // Members are destroyed in reverse order, so the subscriptions normally end before the
    // document does.
    std::unique_ptr<MeetingDocument> document;
    std::vector<Subscription> subscriptions;
    std::map<Change, int> heard;
};

TEST_F(DocumentTest, EachChangeReachesOnlyTheObserversOfItsKind) {
    struct Case {
        const char* what;
        std::function<void(MeetingDocument&)> change;
        std::map<Change, int> expected;
    };
    // The cases share one document and run in order: "same name" is silent only because "Me" was
    // set just before, and "name removed" needs that name to still be there.
    const Case cases[] = {
        {"segments", [](MeetingDocument& d) { d.setSegments({}); }, {{Change::segments, 1}}},
        {"same segments", [](MeetingDocument& d) { d.setSegments(d.segments()); }, {}},
        {"speaker named",
         [](MeetingDocument& d) { d.nameSpeaker("mic", "Me"); },
         {{Change::speakers, 1}, {Change::record, 1}}},
        {"same name", [](MeetingDocument& d) { d.nameSpeaker("mic", "Me"); }, {}},
        {"title",
         [](MeetingDocument& d) {
             // Editing a copy of the current record keeps the speaker name set earlier, so only
             // the record kind is heard.
             StoredMeeting r = d.record();
             r.title = "Renamed";
             d.setRecord(r);
         },
         {{Change::record, 1}}},
        {"clips",
         [](MeetingDocument& d) {
             d.setClips({{"c", "clip.mov", "Screen", 0, 5, std::nullopt}});
         },
         {{Change::clips, 1}}},
        {"notes", [](MeetingDocument& d) { d.setNotes("<p>agenda</p>"); }, {{Change::notes, 1}}},
        {"markers",
         [](MeetingDocument& d) {
             d.setMarkers({{"k", MeetingMarker::Kind::decision, "ship it", true, false, 1200}});
         },
         {{Change::markers, 1}}},
        {"name removed",
         [](MeetingDocument& d) { d.nameSpeaker("mic", ""); },
         {{Change::speakers, 1}, {Change::record, 1}}},
    };
    for (const auto& c : cases) {
        heard.clear();
        c.change(*document);
        // A kind that was not heard has no entry, so comparing whole maps catches an extra
        // notification as well as a missing one.
        EXPECT_EQ(heard, c.expected) << c.what;
    }
    EXPECT_EQ(document->record().title, "Renamed");
    // Removing the last name leaves the optional empty, not holding an empty map.
    EXPECT_FALSE(document->record().speakerNames.has_value());
    EXPECT_EQ(document->notes(), "<p>agenda</p>");
}

TEST_F(DocumentTest, AnObserverMayEndSubscriptionsWhileHearing) {
    int first = 0;
    int second = 0;
    Subscription b;
    Subscription a = document->observe(Change::notes, [&] {
        ++first;
        // On subscribing, b is still empty and this does nothing; during setNotes("x") it ends b
        // before b's handler is reached.
        b.reset();
    });
    b = document->observe(Change::notes, [&] { ++second; });
    document->setNotes("x");
    // One call on subscribing and one from setNotes("x").
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);  // only its first call, on subscribing
    a.reset();
    document->setNotes("y");
    EXPECT_EQ(first, 2);
    // A subscription may outlive its document.
    document.reset();
    // Ending these after the document is destroyed must not reach back into it.
    subscriptions.clear();
}

}  // namespace
}  // namespace vd::app
