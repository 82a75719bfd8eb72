/*
 * Checks the functions that turn panel state into text and figures: section names and titles, the
 * status pill and its tooltip, insight totals, model cards and byte counts. They are called
 * directly with plain values, without a window or stores. Most tests walk a table of inputs and
 * expected results, so a new case is usually one more row. The insight tests pass the current time
 * in, which lets them move the day without waiting.
 */
#include "app/library/ControlPanel/PanelText.hpp"

#include <gtest/gtest.h>

#include "app/core/ByteCount.hpp"
#include "app/recognition/ModelCatalog.hpp"

using namespace vd::app;
using namespace vd::app::controlpanel;

namespace {

// Sets only the text, date and mode and leaves the other fields at their defaults. Without a mode
// the entry is an ordinary dictation, the kind the insights count.
DictationEntry entry(std::string text, std::chrono::system_clock::time_point date,
                     DictationMode mode = DictationMode::dictate) {
    DictationEntry e;
    e.text = std::move(text);
    e.date = date;
    e.mode = mode;
    return e;
}

}  // namespace

TEST(PanelTextTest, SectionsAreNamedByTheirCases) {
    // A round trip over every listed section: a name that doesn't lead back to its own section
    // fails here.
    for (PanelSection s : allPanelSections) EXPECT_EQ(panelSectionNamed(panelSectionName(s)), s);
    EXPECT_EQ(panelSectionNamed("micCheck"), PanelSection::micCheck);
    // Only the exact case name is accepted. The spaced form and the empty string give nullopt, not
    // some default section.
    EXPECT_EQ(panelSectionNamed("Mic Check"), std::nullopt);
    EXPECT_EQ(panelSectionNamed(""), std::nullopt);
    EXPECT_TRUE(isDadezSection(PanelSection::micCheck));
    EXPECT_FALSE(isDadezSection(PanelSection::settings));
}

TEST(PanelTextTest, StatusPillPutsTheActivityBeforeTheModel) {
    using A = DictationStatusModel::Activity;
    using M = ModelPrepareState;
    // The first row sets the order: while listening, even a failed model doesn't show. With a
    // default activity the model decides. An activity error shows its own message as the pill, but
    // a model failure shows only "Model error" and leaves "boom" out.
    const struct {
        A activity;
        M model;
        PillState pill;
    } cases[] = {
        {{A::Kind::listening, ""}, {M::Kind::failed, 0, "x"}, {"Listening", PillTone::accent}},
        {{A::Kind::transcribing, ""}, {}, {"Transcribing", PillTone::accent}},
        {{A::Kind::error, "Microphone unavailable"}, {M::Kind::ready}, {"Microphone unavailable", PillTone::barWarn}},
        {{}, {M::Kind::downloading, 0.3}, {"Downloading", PillTone::barWarn}},
        {{}, {M::Kind::failed, 0, "boom"}, {"Model error", PillTone::barWarn}},
        {{}, {M::Kind::notChosen}, {"No model", PillTone::barWarn}},
        {{}, {M::Kind::preparing}, {"Preparing", PillTone::barWarn}},
        {{}, {M::Kind::ready}, {"Ready", PillTone::barSuccess}},
    };
    // The pill text is printed on failure to tell which row broke.
    for (const auto& c : cases) EXPECT_EQ(dictationPill(c.activity, c.model), c.pill) << c.pill.text;
}

// The pill's tooltip says why dictation cannot run and what to do, with
// the failure's own reason; nothing while dictation is ready or busy.
TEST(PanelTextTest, TheStatusPillSaysWhatKeepsDictationFromRunning) {
    using A = DictationStatusModel::Activity;
    using M = ModelPrepareState;
    const struct {
        A activity;
        M model;
        std::vector<std::string> says;
    } cases[] = {
        {{}, {M::Kind::failed, 0, "The model hub answered 404."}, {"The model hub answered 404.", "Manage models"}},
        {{}, {M::Kind::notChosen}, {"No speech model is installed", "Manage models"}},
        {{}, {M::Kind::downloading, 0.42}, {"42%", "once it is ready"}},
        {{}, {M::Kind::preparing}, {"once it is ready"}},
        {{A::Kind::error, "Microphone unavailable"}, {M::Kind::ready}, {"Microphone unavailable"}},
        {{}, {M::Kind::ready}, {}},
        {{A::Kind::listening, ""}, {M::Kind::failed, 0, "x"}, {}},
    };
    for (const auto& c : cases) {
        const std::string help = dictationPillHelp(c.activity, c.model);
        // An empty list of parts means the tooltip itself must be empty; without this check such a
        // row would pass whatever the text was.
        EXPECT_EQ(help.empty(), c.says.empty()) << help;
        // Looks for parts, not the whole sentence, so the wording around them can change.
        for (const auto& part : c.says) EXPECT_NE(help.find(part), std::string::npos) << help;
    }
}

TEST(PanelTextTest, WordsSplitOnlyAtSpacesAndMinutesRoundHalfAway) {
    // A line break or tab doesn't end a word, so "two\nwords" is one and "a\tb c" is two. A run of
    // spaces splits once, and spaces alone hold no words.
    EXPECT_EQ(wordCount("two\nwords"), 1);
    EXPECT_EQ(wordCount("two   words"), 2);
    EXPECT_EQ(wordCount("   "), 0);
    EXPECT_EQ(wordCount("a\tb c"), 2);
    // 27 and 28 words sit on either side of the first minute. 300 words give 6 but 1000 give 18,
    // not 20, so the 6 is rounded up from a smaller figure.
    const struct { std::int64_t words, minutes; } cases[] = {{0, 0}, {27, 0}, {28, 1}, {300, 6}, {1000, 18}};
    for (const auto& c : cases) EXPECT_EQ(minutesSaved(c.words), c.minutes) << c.words;
}

TEST(PanelTextTest, InsightsCountTodayByTheLocalCalendar) {
    using namespace std::chrono;
    // Taken once, so the entries and the calls below agree on what today is even if midnight
    // passes during the test.
    const auto now = system_clock::now();
    std::string threeHundred;
    for (int i = 0; i < 300; ++i) threeHundred += "word ";
    // Three days back falls on an earlier date at whatever hour the test runs.
    const std::vector<DictationEntry> history{entry(threeHundred, now), entry("older one", now - hours(24 * 3))};
    const InsightFigures f = insightFigures(history, now);
    // Two dictations, 300 + 2 = 302 words, one of them today, 6 minutes saved. The trailing space
    // in the long text adds no word.
    EXPECT_EQ(f, (InsightFigures{2, 302, 1, 6}));
    EXPECT_EQ(insightFigures({}, now), InsightFigures{});
    // The next day's page no longer counts yesterday.
    EXPECT_EQ(insightFigures(history, now + hours(48)).today, 0);
}

TEST(PanelTextTest, FiledToDosAreNotCountedAsDictations) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    std::string thirtyWords;
    for (int i = 0; i < 30; ++i) thirtyWords += "word ";
    // Newest first, as the history keeps them: to-dos of today around a
    // dictation, the to-dos' words enough on their own to save a minute.
    const std::vector<DictationEntry> history{entry(thirtyWords, now, DictationMode::todo),
                                              entry("send the draft", now),
                                              entry(thirtyWords, now - minutes(5), DictationMode::todo)};
    // Only "send the draft" counts: one dictation, 3 words, one today, and too few words for a
    // minute. With the to-dos it would be three entries and 63 words.
    EXPECT_EQ(insightFigures(history, now), (InsightFigures{1, 3, 1, 0}));
}

TEST(PanelTextTest, ModelCardTexts) {
    // Rounds to the nearest whole percent, so 0.425 becomes 43%, and 0.995 already reads 100%
    // before the download is complete.
    EXPECT_EQ(percentText(0.004), "0%");
    EXPECT_EQ(percentText(0.995), "100%");
    EXPECT_EQ(percentText(0.425), "43%");
    EXPECT_EQ(modelProgressText({ModelPrepareState::Kind::downloading, 0.5}, "my-model"), "Downloading my-model… 50%");
    EXPECT_EQ(modelProgressText({ModelPrepareState::Kind::preparing}, "Parakeet"), "Preparing Parakeet…");
    EXPECT_EQ(modelProgressText({ModelPrepareState::Kind::ready}, "Parakeet"), "");
    // Takes whichever model the catalog lists first, so the test doesn't depend on a certain id.
    // The catalog must not be empty, since front() needs an element. An unknown id is shown as it
    // is.
    const auto& known = ModelCatalog::all().front();
    EXPECT_EQ(modelDisplayName(known.id), known.name);
    EXPECT_EQ(modelDisplayName("no-such-model"), "no-such-model");
}

TEST(PanelTextTest, HeaderTexts) {
    // The last field is empty here, so the profile section falls back to its general line; with an
    // address set, as further down, the address itself is the subtitle.
    const SubtitleInputs in{{"Right Alt", false}, "dev", std::nullopt};
    EXPECT_EQ(sectionSubtitle(PanelSection::snippets, in),
              "Hold Right Alt in any app, speak, and release — your words land at the cursor");
    EXPECT_EQ(sectionSubtitle(PanelSection::settings, in), "Version dev · everything here stays on this computer");
    EXPECT_EQ(sectionSubtitle(PanelSection::profile, in), "Your Vellumox account");
    EXPECT_EQ(sectionSubtitle(PanelSection::profile, {{}, "", "ada@example.org"}), "ada@example.org");
    EXPECT_EQ(sectionTitle(PanelSection::assistant), "Dadez assistant");
    EXPECT_EQ(sectionTitle(PanelSection::insights), "Dictation");
}

TEST(PanelTextTest, ByteCountsReadLikeFileSizes) {
    // Units step by 1000, not 1024. Zero and negative counts both read "Zero KB", counts below
    // 1000 are exact with a singular for 1, kilobytes are whole (1499 gives 1 KB), and the larger
    // units show one decimal, even for a round 2.0 GB.
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {{0, "Zero KB"}, {-5, "Zero KB"}, {1, "1 byte"},         {999, "999 bytes"},
                 {1000, "1 KB"}, {1499, "1 KB"},  {1'500'000, "1.5 MB"}, {2'000'000'000, "2.0 GB"}};
    for (const auto& c : cases) EXPECT_EQ(formatByteCount(c.bytes), c.text) << c.bytes;
}
