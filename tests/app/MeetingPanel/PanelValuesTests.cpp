/*
 * Checks the plain values behind the meeting panel by calling functions directly and comparing
 * whole results, with no widgets involved. Live segments are merged into transcript blocks,
 * reported terms settle onto a shelf of chips, and look-up replies become text and links. The rest
 * covers panel state equality, pickers, labels, colours and icons. Wherever time matters the
 * caller passes it in, so no test waits. Many checks are tables whose loop adds the failing row's
 * name or input to the message.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/MeetingPanel/ChipShelf.hpp"
#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingPanel/PanelAnswers.hpp"
#include "app/MeetingPanel/PanelLook.hpp"
#include "app/MeetingPanel/TranscriptBlocks.hpp"

namespace vd::app::panel {
namespace {

// Fills the first and last fields with 0 and false, which no test here varies. Several callers
// pass an end before the start, so the end matters only where one segment has to touch the next.
LiveSegment seg(std::int64_t start, std::int64_t end, std::string text, std::string key) {
    return {0, start, end, std::move(text), std::move(key), false};
}

TEST(PanelStateTest, OnlyTheVisibleFacesMakeItNonEmpty) {
    EXPECT_TRUE(PanelState::empty.isEmpty());
    // Builds a fresh state with one change, so each row below tests one field alone.
    auto with = [](auto change) {
        PanelState s;
        change(s);
        return s;
    };
    // None of these fields count as something to show: a transcript, notes, an open picker or the
    // warming flag leaves the state empty.
    for (const auto& s : {with([](PanelState& s) {
                              s.transcript = {{"mic", "You", "hi", 0}};
                          }),
                          with([](PanelState& s) { s.notes = NotesState{}; }),
                          with([](PanelState& s) { s.projectPicker = ProjectPicker{}; }),
                          with([](PanelState& s) { s.folderPicker = FolderPicker{}; }),
                          with([](PanelState& s) { s.transcriptWarming = true; })})
        EXPECT_TRUE(s.isEmpty());
    // Any one of these is enough, even when default-constructed, so presence is what counts and
    // not the contents.
    for (const auto& s : {with([](PanelState& s) { s.prompt = PromptState{}; }),
                          with([](PanelState& s) { s.recording = RecordingState{}; }),
                          with([](PanelState& s) { s.filing = FilingState{}; }),
                          with([](PanelState& s) { s.playback = PlaybackState{}; }),
                          with([](PanelState& s) { s.postActions = PostActionsState{}; }),
                          with([](PanelState& s) { s.chips = {Chip{}}; })})
        EXPECT_FALSE(s.isEmpty());

    // Equality goes down into nested values. Resetting b to a before each change gives every
    // inequality a single cause.
    PanelState a;
    a.recording = RecordingState{1000, false, 0.5, 0.1, false, std::nullopt};
    a.chips = {Chip{"1", "a"}, Chip{"2", "b"}};
    a.postActions = PostActionsState{false, std::nullopt};
    PanelState b = a;
    EXPECT_EQ(a, b);
    b.recording->mic = 0.51;
    EXPECT_NE(a, b);
    b = a;
    // The same two chips in another order make a different state.
    std::swap(b.chips[0], b.chips[1]);
    EXPECT_NE(a, b);
    b = a;
    // The summary was nullopt, and an empty string is not equal to that: "no summary" and "an
    // empty summary" stay distinct.
    b.postActions->summary = "";
    EXPECT_NE(a, b);
}

TEST(PanelStateTest, TheFolderPickerFindsOrStandsInForTheTopLevelRecordingsFolder) {
    using meetings::FolderInfo;
    // A "Recordings" folder inside another does not count.
    const std::vector<FolderInfo> nested = {{"a", "Clients", std::nullopt}, {"b", "Recordings", std::string("a")}};
    auto picker = folderPicker(nested, std::nullopt);
    EXPECT_EQ(picker.currentId, kDefaultFolderId);
    EXPECT_EQ(picker.currentLabel, "Recordings");
    ASSERT_EQ(picker.folders.size(), 3u);
    EXPECT_EQ(picker.folders[0], (FolderOption{kDefaultFolderId, "Recordings", std::nullopt, false}));
    EXPECT_EQ(picker.folders[1], (FolderOption{"a", "Clients", std::nullopt, true}));
    EXPECT_FALSE(picker.folders[2].hasChildren);

    const std::vector<FolderInfo> top = {{"x", "Notes", std::nullopt}, {"r", "Recordings", std::nullopt}};
    picker = folderPicker(top, std::nullopt);
    EXPECT_EQ(picker.currentId, "r");
    EXPECT_EQ(picker.folders.size(), 2u);
    EXPECT_EQ(folderPicker(top, std::string("x")).currentLabel, "Notes");
    // An id that matches no folder is kept as the current one, and only its label falls back to
    // "Recordings".
    picker = folderPicker(top, std::string("gone"));
    EXPECT_EQ(picker.currentId, "gone");
    EXPECT_EQ(picker.currentLabel, "Recordings");
}

TEST(PanelStateTest, EnumsReadOnlyTheirRawValues) {
    // Each value must survive the trip to its raw string and back.
    for (auto mode : {PanelMode::none, PanelMode::note, PanelMode::transcriptHidden})
        EXPECT_EQ(panelModeFromRaw(rawValue(mode)), mode);
    for (auto state : {ChipState::offer, ChipState::loading, ChipState::answered, ChipState::empty})
        EXPECT_EQ(chipStateFromRaw(rawValue(state)), state);
    EXPECT_EQ(rawValue(PanelMode::transcriptHidden), "transcriptHidden");
    // Matching is exact: a capital letter or a leading space is enough to be refused, and an
    // unknown string gives no value instead of a default.
    for (const char* bad : {"", "Note", "hidden", "failed", " none"}) {
        EXPECT_FALSE(panelModeFromRaw(bad)) << bad;
        EXPECT_FALSE(chipStateFromRaw(bad)) << bad;
    }
}

TEST(PanelStateTest, FreshActionsDoNothing) {
    // Every callback must be callable before anyone sets it, so a caller can wire up just the ones
    // it needs.
    MeetingPanelActions a;
    a.record(), a.dismiss(), a.pause(), a.resume(), a.stop(), a.chipTapped("x"), a.noteSaved("x");
    a.modeChanged(PanelMode::note), a.toggleMicMute(), a.chipDismissed("x"), a.fileTo("x"), a.keepDefault();
    a.projectSelected("x"), a.folderSelected("x"), a.playbackDismissed(), a.openAgenda(), a.summaryRequested();
}

TEST(LiveInsightsTest, SignalsOnlyRealChangesAndIgnoresUninstalledRequests) {
    LiveInsights insights;
    insights.resolve("a");  // nothing installed: nothing happens
    insights.retryQuestion("a");
    // Counts emissions from here on; the setters below are expected to emit only when the new list
    // differs from the held one.
    QSignalSpy terms(&insights, &LiveInsights::termsChanged);
    QSignalSpy questions(&insights, &LiveInsights::questionsChanged);
    LiveInsights::Card card{
        "q1",       "What?", "",           LiveInsights::Phase::loading, "web",
        "Looking…", "",      std::nullopt, {{"A", "https://a"}},         std::chrono::system_clock::time_point{}};
    // Empty replaces empty, so nothing is emitted.
    insights.setTerms({});
    EXPECT_EQ(terms.count(), 0);
    insights.setQuestions({card});
    // The same list again is no change, so the count stays at one.
    insights.setQuestions({card});
    EXPECT_EQ(questions.count(), 1);
    // One second on askedAt, then a new address inside a link, each count as a change. With the
    // first real set that makes three signals.
    auto later = card;
    later.askedAt += std::chrono::seconds(1);
    insights.setQuestions({later});
    auto relinked = later;
    relinked.links[0].url = "https://b";
    insights.setQuestions({relinked});
    EXPECT_EQ(questions.count(), 3);
    std::string asked;
    insights.setOnRetryQuestion([&](const std::string& id) { asked = id; });
    insights.retryQuestion("q1");
    EXPECT_EQ(asked, "q1");
}

TEST(TranscriptBlocksTest, JoinsRunsAndTilesSpans) {
    const std::vector<TranscriptBlock> tail{{"s1", "Speaker 1", "Hello", 1000, {{1000, 2000, 0, 5}}}};
    // The segment starts 3000 ms after the block, inside the 20000 ms window, and has the same
    // key, so it joins. Its text is trimmed and added after one space. That space, at position 5,
    // belongs to neither span: they cover 0 to 5 and 6 to 11.
    auto blocks = TranscriptBlocks::merge(tail, {seg(4000, 5000, " world ", "s1")}, 40, 20000, std::nullopt);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0],
              (TranscriptBlock{"s1", "Speaker 1", "Hello world", 1000, {{1000, 2000, 0, 5}, {4000, 5000, 6, 11}}}));

    // A live piece cut for length that the next goes on from: the dropped
    // full stop leaves the spans tiling the text.
    blocks = TranscriptBlocks::merge({{"s1", "Speaker 1", "Second light.", 0, {{0, 8000, 0, 13}}}},
                                     {seg(8000, 9000, "and the museum", "s1")}, 40, 20000, std::nullopt);
    ASSERT_EQ(blocks.size(), 1u);
    // "Second light." has 13 characters. Without its full stop the first span must shrink to end
    // at 12, the joining space sits at 12, and the 14 characters of "and the museum" run from 13
    // to 27.
    EXPECT_EQ(blocks[0], (TranscriptBlock{"s1",
                                          "Speaker 1",
                                          "Second light and the museum",
                                          0,
                                          {{0, 8000, 0, 12}, {8000, 9000, 13, 27}}}));

    // Graphemes, not bytes or code units: é and a family emoji count one each.
    blocks = TranscriptBlocks::merge({}, {seg(0, 1, "café", "mic"), seg(2, 3, "👨‍👩‍👧 ok", "mic")}, 40,
                                     20000, "Fox");
    ASSERT_EQ(blocks.size(), 1u);
    // The account name passed as the last argument labels the "mic" key.
    EXPECT_EQ(blocks[0].speaker, "Fox");
    // "café" fills 0 to 4 and the space is at 4. The emoji then takes 5, a space 6 and "ok" 7 and
    // 8, which ends the span at 9.
    EXPECT_EQ(blocks[0].spans[1], (TranscriptBlock::Span{2, 3, 5, 9}));

    struct Case {
        const char* name;
        std::vector<LiveSegment> segments;
        std::vector<std::pair<std::string, std::string>> keyAndText;
    };
    // The window runs from start to start: "a" ends at 1, so 20001 is only 20000 after its end and
    // still splits. A blank segment from another speaker is skipped before it can end a run. The
    // full stop goes only when the next piece starts exactly where the last ended and opens in
    // lower case; a 500 ms gap, a capital or a question mark each keep the punctuation.
    const std::vector<Case> cases{
        {"window edge joins", {seg(0, 1, "a", "s1"), seg(20000, 1, "b", "s1")}, {{"s1", "a b"}}},
        {"one ms past the window splits", {seg(0, 1, "a", "s1"), seg(20001, 1, "b", "s1")}, {{"s1", "a"}, {"s1", "b"}}},
        {"another speaker ends the run",
         {seg(0, 1, "a", "s1"), seg(10, 1, "b", "s2"), seg(20, 1, "c", "s1")},
         {{"s1", "a"}, {"s2", "b"}, {"s1", "c"}}},
        {"blank segments neither add nor break",
         {seg(0, 1, "a", "s1"), seg(5, 1, " \n\t ", "s2"), seg(10, 1, "b", "s1")},
         {{"s1", "a b"}}},
        {"earlier start still joins, in order given",
         {seg(5000, 1, "a", "s1"), seg(1000, 1, "b", "s1")},
         {{"s1", "a b"}}},
        {"a piece cut for length reads on", {seg(0, 8000, "light.", "s1"), seg(8000, 9000, "and on", "s1")},
         {{"s1", "light and on"}}},
        {"a gap keeps the full stop", {seg(0, 8000, "light.", "s1"), seg(8500, 9000, "and on", "s1")},
         {{"s1", "light. and on"}}},
        {"a capital keeps it", {seg(0, 8000, "light.", "s1"), seg(8000, 9000, "And on", "s1")},
         {{"s1", "light. And on"}}},
        {"a question keeps its mark", {seg(0, 8000, "light?", "s1"), seg(8000, 9000, "and on", "s1")},
         {{"s1", "light? and on"}}},
    };
    for (const auto& c : cases) {
        // The tail is empty, so the blocks come from the segments alone, with 40 blocks as the
        // limit.
        const auto got = TranscriptBlocks::merge({}, c.segments, 40, 20000, std::nullopt);
        std::vector<std::pair<std::string, std::string>> shown;
        for (const auto& b : got) shown.emplace_back(b.speakerKey, b.text);
        EXPECT_EQ(shown, c.keyAndText) << c.name;
    }
}

// A segment of 20 MB is taken as its first characters and "…": what every
// view of the transcript shows; the spans count the text kept.
TEST(TranscriptBlocksTest, AGiantSegmentIsTakenCutAtTheShownBound) {
    const auto blocks = TranscriptBlocks::merge(
        {}, {seg(0, 1, "Hello", "s1"), seg(2, 3, std::string(20u << 20, 'w'), "s1")}, 40, 20000, std::nullopt);
    ASSERT_EQ(blocks.size(), 1u);
    // The extra one is the ellipsis, which counts as a single character in a span.
    const auto kept = static_cast<std::int64_t>(TranscriptBlocks::kShownCharacters) + 1;
    // "Hello" and the joining space take positions 0 to 5, so the second span starts at 6.
    EXPECT_EQ(blocks[0].spans[1], (TranscriptBlock::Span{2, 3, 6, 6 + kept}));
    // size() counts bytes, and the ellipsis takes three of them in UTF-8, so this total differs
    // from the character count in the span.
    EXPECT_EQ(blocks[0].text.size(), 6 + TranscriptBlocks::kShownCharacters + std::string("\u2026").size());
    EXPECT_TRUE(blocks[0].text.ends_with("w\u2026"));
}

TEST(TranscriptBlocksTest, LabelsSpeakers) {
    struct Case {
        std::vector<std::string> keys;  // one segment each, far apart
        std::optional<std::string> account;
        std::vector<std::string> labels;
    };
    // A non-empty account name is used untrimmed for "mic"; an empty or absent one gives "You". An
    // "s" followed by digits keeps its own number. Other keys take the lowest number not in use:
    // beside "s1" and "s2", "room" becomes 3, but beside "s2" alone it becomes 1. "s" and "s1a" do
    // not fit the numbered form, so they are counted in order as 1 and 2.
    const std::vector<Case> cases{
        {{"mic"}, " Fox ", {" Fox "}},
        {{"mic"}, "", {"You"}},
        {{"mic"}, std::nullopt, {"You"}},
        {{"s12"}, std::nullopt, {"Speaker 12"}},
        {{"s1", "s2", "room"}, std::nullopt, {"Speaker 1", "Speaker 2", "Speaker 3"}},
        {{"s2", "room"}, std::nullopt, {"Speaker 2", "Speaker 1"}},
        {{"s", "s1a"}, std::nullopt, {"Speaker 1", "Speaker 2"}},
    };
    for (const auto& c : cases) {
        std::vector<LiveSegment> segments;
        // Starts lie 100000 ms apart, well past the 20000 ms window, so every key gets a block of
        // its own.
        for (std::size_t i = 0; i < c.keys.size(); ++i)
            segments.push_back(seg(static_cast<std::int64_t>(i) * 100000, 0, "x", c.keys[i]));
        std::vector<std::string> labels;
        for (const auto& b : TranscriptBlocks::merge({}, segments, 40, 20000, c.account)) labels.push_back(b.speaker);
        EXPECT_EQ(labels, c.labels) << c.keys.back();
    }
    // With an empty second argument there is no number to give, and the key itself is the label.
    EXPECT_EQ(TranscriptBlocks::speakerLabel("room", {}, std::nullopt), "room");
}

TEST(TranscriptBlocksTest, KeepsTheNewestMax) {
    // Forty blocks, exactly the limit used further down, with speakers alternating and starts
    // 100000 ms apart so that none could join its neighbour.
    std::vector<TranscriptBlock> tail;
    for (int i = 0; i < 40; ++i)
        tail.push_back({i % 2 ? "s1" : "s2", "", "t", double(i) * 100000, {{double(i) * 100000, 0, 0, 1}}});
    // Keeping 3 of 40 leaves indexes 37 to 39, and index 37 starts at 3700000.
    EXPECT_EQ(TranscriptBlocks::merge(tail, {}, 3, 20000, std::nullopt).front().atMs, 3700000);
    // A limit of zero gives an empty list even when a new segment has arrived.
    EXPECT_TRUE(TranscriptBlocks::merge(tail, {seg(0, 0, "x", "s9")}, 0, 20000, std::nullopt).empty());
    // Extending the last block drops nothing; two new blocks drop the two oldest.
    auto grown = TranscriptBlocks::merge(tail, {seg(3900001, 0, "more", "s1")}, 40, 20000, std::nullopt);
    EXPECT_EQ(grown.size(), 40u);
    // The tail was given empty speaker labels, so this also shows that blocks already in the tail
    // come back with the label they had.
    EXPECT_EQ(grown.front(), tail.front());
    EXPECT_EQ(grown.back().text, "t more");
    // The last tail block belongs to "s1", so "a" from "s2" opens a new block and "b" opens
    // another. That makes 42, and tail[2] becomes the front.
    auto pushed = TranscriptBlocks::merge(tail, {seg(5000000, 0, "a", "s2"), seg(5000001, 0, "b", "s1")}, 40, 20000,
                                          std::nullopt);
    EXPECT_EQ(pushed.front(), tail[2]);
}

using Clock = ChipShelf::Clock;
// The context is derived from the term, so a test can tell whose context it got back. Leaving out
// the kind lets the shelf choose its default.
meetings::SpottedTerm spotted(const std::string& term, std::optional<std::string> kind = std::nullopt) {
    return {std::move(kind), term, "ctx " + term, std::nullopt};
}
// Lists the terms in shelf order, because the tests check position as well as membership.
std::vector<std::string> shown(const ChipShelf& shelf) {
    std::vector<std::string> out;
    for (const auto& e : shelf.terms) out.push_back(e.term);
    return out;
}

TEST(ChipShelfTest, HoldsFourAndEvictsOnlyWhatWasShownLongEnough) {
    const auto t0 = Clock::now();
    ChipShelf shelf;
    // settle returns true when the shown terms changed. All four are stamped t0 and so reach the
    // age for giving way together.
    EXPECT_TRUE(shelf.settle({spotted("A", "person"), spotted("B"), spotted("C"), spotted("D")}, {}, t0, true));
    EXPECT_EQ(shelf.terms[0].kind, "person");
    // A term reported without a kind is shown as "concept".
    EXPECT_EQ(shelf.terms[1].kind, "concept");
    // After six seconds nobody may give way yet, so "E" waits. The result is false although the
    // waiting list grew, since the shown terms are the same.
    EXPECT_FALSE(shelf.settle({spotted("E")}, {}, t0 + std::chrono::seconds(6), true));
    EXPECT_EQ(shelf.waiting.size(), 1u);
    // Exactly seven seconds old may give way; the newcomer goes to the end.
    EXPECT_TRUE(shelf.settle({}, {}, t0 + std::chrono::seconds(7), true));
    // No new term came in: the call itself moved "E" from waiting into the place of "A", the front
    // one of four equally old terms.
    EXPECT_EQ(shown(shelf), (std::vector<std::string>{"B", "C", "D", "E"}));
    EXPECT_TRUE(shelf.waiting.empty());
    // A kept oldest entry protects itself only; keeping in other case protects nothing.
    EXPECT_TRUE(shelf.settle({spotted("F")}, {"B"}, t0 + std::chrono::seconds(20), true));
    EXPECT_EQ(shown(shelf), (std::vector<std::string>{"B", "D", "E", "F"}));
    // The keep list compares exactly, so "b" does not hold "B", which now leaves as the oldest.
    EXPECT_TRUE(shelf.settle({spotted("G")}, {"b"}, t0 + std::chrono::seconds(30), true));
    EXPECT_EQ(shown(shelf), (std::vector<std::string>{"D", "E", "F", "G"}));
    EXPECT_EQ(shelf.context("D"), "ctx D");
    // Looking up a context is exact about case too, unlike the duplicate and dismissal checks in
    // the next test.
    EXPECT_EQ(shelf.context("d"), std::nullopt);
}

TEST(ChipShelfTest, DuplicatesDismissalsWaitingAndExpiry) {
    const auto t0 = Clock::now();
    struct Case {
        const char* name;
        std::function<void(ChipShelf&)> run;
        std::vector<std::string> terms;
        std::size_t waiting;
    };
    const std::vector<Case> cases{
        {"same term in other case is dropped",
         [&](ChipShelf& s) {
             // The duplicate is dropped both within one batch and, on the next call, against what
             // is already shown.
             s.settle({spotted("Kafka"), spotted("KAFKA")}, {}, t0, true);
             EXPECT_FALSE(s.settle({spotted("kafka")}, {}, t0, true));
         },
         {"Kafka"},
         0},
        {"dismissed in one case, never shown in another",
         [&](ChipShelf& s) {
             s.settle({spotted("Kafka"), spotted("Go")}, {}, t0, true);
             // A dismissal ignores case and outlasts the removal: 50 seconds later the term is
             // refused although there is room.
             s.dismiss("KAFKA");
             s.settle({spotted("kafka")}, {}, t0 + std::chrono::seconds(50), true);
         },
         {"Go"},
         0},
        {"waiting stops at eight and holds no duplicates",
         [&](ChipShelf& s) {
             s.settle({spotted("1"), spotted("2"), spotted("3"), spotted("4")}, {}, t0, true);
             std::vector<meetings::SpottedTerm> more;
             // Ten new terms and a repeat of "5" arrive while the shelf is full and too fresh to
             // give way, so all would have to wait. Eight are held.
             for (int i = 5; i <= 14; ++i) more.push_back(spotted(std::to_string(i)));
             more.push_back(spotted("5"));
             s.settle(more, {}, t0, true);
         },
         {"1", "2", "3", "4"},
         8},
        {"no expiry while paused",
         [&](ChipShelf& s) {
             s.settle({spotted("A")}, {}, t0, true);
             // The last argument switches expiry off: 400 seconds is past the 300 second limit,
             // yet "A" stays.
             EXPECT_FALSE(s.settle({}, {}, t0 + std::chrono::seconds(400), false));
         },
         {"A"},
         0},
        {"exactly 300 s stays, later goes",
         [&](ChipShelf& s) {
             s.settle({spotted("A")}, {}, t0, true);
             s.settle({spotted("B")}, {}, t0 + std::chrono::seconds(1), true);
             EXPECT_FALSE(s.settle({}, {}, t0 + std::chrono::seconds(300), true));
             // "A" is now 300.001 s old and goes, while "B", added a second later, is 299.001 s
             // old and stays.
             EXPECT_TRUE(s.settle({}, {}, t0 + std::chrono::milliseconds(300001), true));
         },
         {"B"},
         0},
    };
    for (const auto& c : cases) {
        // Each row gets a new shelf, because dismissals and waiting terms would otherwise carry
        // over into the next.
        ChipShelf shelf;
        c.run(shelf);
        EXPECT_EQ(shown(shelf), c.terms) << c.name;
        EXPECT_EQ(shelf.waiting.size(), c.waiting) << c.name;
    }
}

TEST(PanelLookTest, ColoursAndInitials) {
    // s0 and keys of other forms: the sum of their scalars picks the entry.
    const std::vector<std::pair<std::string, std::uint32_t>> speakers{
        {"mic", 0x7C8BFF},
        {"s1", 0x4DB39A},
        {"s6", 0xC9A227},
        {"s7", 0x4DB39A},
        {"s+2", 0xEAA15F},
        {"s0", 0xEAA15F /* 115 + 48 = 163, 163 % 6 = 1 */},
        {"room", 0xEAA15F /* 445 % 6 = 1 */},
        {"s-1", 0xC9A227 /* 115 + 45 + 49 = 209, % 6 = 5 */}};
    for (const auto& [key, colour] : speakers) EXPECT_EQ(speakerColor(key), colour) << key;

    // The first characters of the first two words, in upper case even outside ASCII. Extra spaces
    // do not make empty words, and a third word is ignored.
    for (const auto& [name, initials] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"Speaker 3", "S3"}, {"dana", "D"}, {"  dana   katherine scully ", "DK"}, {"élise", "É"}})
        EXPECT_EQ(avatarInitials(name), initials) << name;

    // An empty seed takes the first colour.
    EXPECT_EQ(avatarColorHex(""), "#7EB4F9");
    // The hash multiplies by 31 and adds the next character. "a" gives 97 % 7 = 6, the last
    // colour; "ab" gives 3105 % 7 = 4.
    for (const auto& [seed, slot] : std::vector<std::pair<std::string, int>>{{"a", 97 % 7}, {"ab", (97 * 31 + 98) % 7}})
        EXPECT_EQ(avatarColorHex(seed), (std::vector<std::string>{"#7EB4F9", "#C4A0F5", "#80C276", "#EAA15F", "#ED93C5",
                                                                  "#D3AC53", "#F1998F"}[slot]))
            << seed;
    // A long seed overflows into a negative hash: the slot still lands in range and is stable.
    EXPECT_EQ(avatarColorHex("Dana Katherine Scully"), avatarColorHex("Dana Katherine Scully"));

    // Exactly six hex digits, in either case, with an optional "#" and surrounding spaces.
    // "#-12345" has six characters after the "#", and a parser that takes signs would read it as a
    // number, so it must be refused explicitly.
    for (const auto& [text, colour] :
         std::vector<std::pair<std::optional<std::string>, std::optional<std::uint32_t>>>{{"#7EB4F9", 0x7EB4F9},
                                                                                          {"7eb4f9", 0x7EB4F9},
                                                                                          {"  #7EB4F9 ", 0x7EB4F9},
                                                                                          {"#FFF", std::nullopt},
                                                                                          {"#7EB4F9FF", std::nullopt},
                                                                                          {"#7EB4FG", std::nullopt},
                                                                                          {"", std::nullopt},
                                                                                          {std::nullopt, std::nullopt},
                                                                                          {"#-12345", std::nullopt}})
        EXPECT_EQ(hexColor(text), colour) << text.value_or("(none)");

    // The size argument decides how many letters fit: up to four at 30, two at 12. A shorter code
    // is used whole, and an empty one gives an empty string.
    PanelDestination d{"p", "ab"};
    EXPECT_EQ(tileInitials(d, 30), "AB");
    d.code = "platform9";
    EXPECT_EQ(tileInitials(d, 30), "PLAT");
    EXPECT_EQ(tileInitials(d, 12), "PL");
    d.code = "";
    EXPECT_EQ(tileInitials(d, 30), "");
}

}  // namespace
}  // namespace vd::app::panel

namespace vd::app::panel {
namespace {

TEST(PanelAnswersTest, ExcerptsQuestionKeysAndIcons) {
    // Trimming comes before measuring: 203 characters go in, and the 200 left are not cut.
    EXPECT_EQ(trimExcerpt("  " + std::string(200, 'a') + "\n"), std::string(200, 'a'));
    // This text has 201 characters, one too many. The ellipsis follows the last "a" directly, with
    // no space left before it.
    EXPECT_EQ(trimExcerpt(std::string(198, 'a') + " b" + "c"), std::string(198, 'a') + "…");
    // Case, the apostrophe, the question mark and repeated spaces make no difference, so both
    // spellings share one key.
    EXPECT_EQ(questionKey("What's the  Q3 budget?"), questionKey("whats the q3 budget"));
    // Only a short emoji passes, after trimming; addresses and paths do not, even with an emoji in
    // them. "#" and "1" are listed because Unicode gives them the Emoji property too, so a check
    // on that property alone would accept them.
    const struct {
        std::optional<std::string> icon;
        std::optional<std::string> shown;
    } icons[] = {{std::string(" 🚀 "), std::string("🚀")},
                 {std::string("abcdefgh🚀"), std::nullopt},
                 {std::string("https://x/🚀"), std::nullopt},
                 {std::string("/img🚀"), std::nullopt},
                 {std::string("data:🚀"), std::nullopt},
                 {std::string("AB"), std::nullopt},
                 {std::string("#"), std::nullopt},
                 {std::string("1"), std::nullopt},
                 {std::nullopt, std::nullopt}};
    for (const auto& c : icons) EXPECT_EQ(panelIcon(c.icon), c.shown) << c.icon.value_or("<none>");
}

TEST(PanelAnswersTest, LookUpsAndAnswersKeepTheirLinksInOrder) {
    meetings::ResolvedTerm reply;
    // Three forms of address: one rooted in the site, one starting with two slashes, which in a
    // URL names another host, and one without a leading slash. Only the first becomes a link,
    // joined to the base address.
    reply.workspace = {{std::string("/docs/1"), "Plan", std::string("Apollo"), " First. "},
                       {std::string("//evil/x"), "Other", std::nullopt, "Second."},
                       {std::string("docs/2"), "Third", std::nullopt, "Third."}};
    reply.web = meetings::WebAnswer{std::string("web"), std::vector<meetings::ResearchLink>{{"W", "https://w"}}};
    const Resolution found = resolutionFrom(reply, "https://app.test");
    EXPECT_EQ(found.phase, Resolution::Phase::answered);
    // The detail names the first match alone, title and then project.
    EXPECT_EQ(found.detail, "Plan · Apollo");
    // Matches without a link still appear in the full text. Each excerpt is trimmed, and a blank
    // line parts the matches.
    EXPECT_EQ(found.full, "Plan · Apollo\nFirst.\n\nOther\nSecond.\n\nThird\nThird.");
    // Workspace links come before web links.
    EXPECT_EQ(found.links,
              (std::vector<meetings::ResearchLink>{{"Plan", "https://app.test/docs/1"}, {"W", "https://w"}}));
    // An empty reply still gets a summary to show.
    EXPECT_EQ(resolutionFrom({}, "").summary, "No workspace match.");

    // One source given by a site path, one by a web address and one by a mailto address; the last
    // yields no link.
    reply.answer = meetings::ResolvedTerm::Answer{" It ships in May. ",
                                                  std::string("high"),
                                                  false,
                                                  {{"Doc", std::nullopt, std::string("/docs/1")},
                                                   {"Site", std::nullopt, std::nullopt, std::string("https://w")},
                                                   {"Bad", std::nullopt, std::nullopt, std::string("mailto:x")}}};
    // The reply still holds the look-up's matches, so their links compete with the answer's own.
    // "Plan" resolves to the same address as "Doc", and "W" to that of "Site"; the answer's titles
    // win because its links are listed first.
    const Resolution answer = answerFrom(reply, "https://app.test");
    EXPECT_EQ(answer.source, "web");
    EXPECT_EQ(answer.detail, "Confidence: high");
    EXPECT_EQ(answer.full, "It ships in May.");
    // The look-up's links already listed by their address are not repeated.
    EXPECT_EQ(answer.links,
              (std::vector<meetings::ResearchLink>{{"Doc", "https://app.test/docs/1"}, {"Site", "https://w"}}));
}

TEST(PanelAnswersTest, FilingLeavesOutTheCurrentProject) {
    const std::vector<PanelDestination> projects = {{"A", "A"}, {"C", "C"}, {"D", "D"}};
    // Taking "C" out leaves two of three, in their given order and below the limit of 8.
    const auto state = filing(projects, "C", 8);
    ASSERT_EQ(state.destinations.size(), 2u);
    EXPECT_EQ(state.destinations[0].id, "A");
    EXPECT_EQ(state.destinations[1].id, "D");
    // An empty current id excludes nothing, so here it is the limit of 2 that cuts the list.
    EXPECT_EQ(filing(projects, "", 2).destinations.size(), 2u);
}

}  // namespace
}  // namespace vd::app::panel
