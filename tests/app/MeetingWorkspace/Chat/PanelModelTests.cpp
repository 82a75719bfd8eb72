/*
 * Checks the model behind the conversation panel and the transcript text it hands to the chat. The
 * fixture gives the model lambdas over its own fields, so a test changes notes or inputs and the
 * model reads them when it is next asked. Search and the people filter decide which block indices
 * are visible; citations and action items go the other way, from meeting time back to recording
 * time, and end in the recorded seeks and tasks.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include "app/MeetingWorkspace/Chat/ConversationPanelModel.hpp"

namespace vd::app::workspace {
namespace {

TranscriptBlock chatBlock(std::string key, std::string speaker, std::string text, double atMs) {
    TranscriptBlock block;
    block.speakerKey = std::move(key);
    block.speaker = std::move(speaker);
    block.text = std::move(text);
    block.atMs = atMs;
    return block;
}

TEST(ChatTranscriptText, LinesAreStampedFromTheTrimStartWithDisplayNames) {
    EXPECT_EQ(chatTranscriptText({}, {}), "");

    ChatTranscriptInputs signedIn;
    signedIn.accountName = "Dana";
    // The microphone's block is named after the account, not by its own "You", and 7400 ms is cut
    // down to 0:07.
    EXPECT_EQ(chatTranscriptText({chatBlock("mic", "You", "Hello", 7400)}, signedIn), "[0:07] Dana: Hello");

    ChatTranscriptInputs trimmed;
    trimmed.trimStartMs = 60000;
    trimmed.names = SpeakerIdentity::Names{{"remote:1", "Ana"}};
    trimmed.orderedKeys = {"remote:1"};
    // Stamps count from the trim start: 65000 - 60000 gives 0:05, and a block before it is held at
    // 0:00 rather than going negative. 4503 seconds is 75:03, as minutes do not roll over into
    // hours. Lines keep the order of the blocks, not of their times.
    EXPECT_EQ(chatTranscriptText({chatBlock("remote:1", "x", "Late", 65000), chatBlock("remote:1", "x", "Early", 30000),
                                  chatBlock("remote:1", "x", "Long", 60000 + 4503000)},
                                 trimmed),
              "[0:05] Ana: Late\n[0:00] Ana: Early\n[75:03] Ana: Long");
}

// Three blocks by two speakers, rebuilt for each test. The callbacks point into this fixture, and
// the model is declared last so that it is destroyed before the fields they use.
struct PanelFixture : ::testing::Test {
    PanelFixture() {
        ConversationPanelModel::Services services;
        services.title = [] { return std::string("Weekly sync"); };
        services.notes = [this] { return notes; };
        services.projectId = [] { return std::optional<std::string>("P"); };
        services.transcriptInputs = [this] { return inputs; };
        services.speakerName = [](const std::string& key) { return key == "a" ? std::string("Ana") : "Bo"; };
        services.seek = [this](double ms) { seeks.push_back(ms); };
        services.addTask = [this](const std::string& text, std::optional<std::int64_t> at) {
            tasks.emplace_back(text, at);
        };
        model = std::make_unique<ConversationPanelModel>(std::move(services));
        model->setBlocks(panel::TranscriptBlocks::shared({chatBlock("a", "Ana", "Ship it Friday", 1000),
                                                          chatBlock("b", "Bo", "Budget looks fine", 2000),
                                                          chatBlock("a", "Ana", "Budget approved", 3000)}));
        model->setSpeakerKeys({"a", "b"});
    }
    std::string notes;
    ChatTranscriptInputs inputs;
    std::vector<double> seeks;
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> tasks;
    std::unique_ptr<ConversationPanelModel> model;
};

TEST_F(PanelFixture, SearchAndThePeopleFilterNarrowTheList) {
    using Indices = std::vector<std::size_t>;
    // A query of spaces counts as empty. "bo" appears in no block's text, so index 1 is found
    // through the speaker's name, and "Budget" matches "budget" because case is ignored. With both
    // set, a block must pass the query and the filter.
    const struct {
        std::string query;
        std::optional<std::string> speaker;
        Indices shown;
    } cases[] = {
        {"   ", std::nullopt, {0, 1, 2}},
        {"budget", std::nullopt, {1, 2}},
        {"bo", std::nullopt, {1}},
        {"budget", "a", {2}},
        {"", "b", {1}},
        {"nothing", "a", {}},
    };
    for (const auto& c : cases) {
        // The model is shared by the whole table, so both values are set each time; nullopt clears
        // the filter left by the case before.
        model->setSearchQuery(c.query);
        model->setSpeakerFilter(c.speaker);
        EXPECT_EQ(model->visibleIndices(), c.shown) << c.query;
    }
}

TEST_F(PanelFixture, TheFilterMenuAndLabelFollowTheChosenPerson) {
    using Entry = ConversationPanelModel::PersonEntry;
    EXPECT_EQ(model->personEntries(),
              (std::vector<Entry>{{std::nullopt, "Everyone", true}, {"a", "Ana", false}, {"b", "Bo", false}}));
    EXPECT_EQ(model->filterLabel(), "Everyone");
    EXPECT_EQ(model->filterAccessibleName(), "Showing everyone");
    model->setSpeakerFilter("b");
    EXPECT_EQ(model->personEntries()[2].checked, true);
    EXPECT_EQ(model->personEntries()[0].checked, false);
    EXPECT_EQ(model->filterLabel(), "Bo");
    EXPECT_EQ(model->filterAccessibleName(), "Showing Bo only");
    // With no known speakers the menu shrinks to "Everyone", even though a filter on "b" was set.
    model->setSpeakerKeys({});
    EXPECT_EQ(model->personEntries().size(), 1u);
}

TEST_F(PanelFixture, CitationsSeekAndActionItemsFileFromTheTrimStart) {
    // The fraction shows how the two paths differ: a seek keeps 65000.7, while a task gets whole
    // milliseconds, cut to 65000 and not rounded up.
    inputs.trimStartMs = 60000.7;
    model->seekToCitation(5000);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(seeks[0], 65000.7);
    // The bold marks and the citation are stripped, the text ends at the first sentence without
    // its full stop, and [0:05] becomes 5000 ms after the trim start.
    model->addActionItem("**Send** the deck [0:05]. Then review.");
    // Without a citation the task is still filed, with no time attached.
    model->addActionItem("No moment cited.");
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0], std::make_pair(std::string("Send the deck"), std::optional<std::int64_t>(65000)));
    EXPECT_EQ(tasks[1], std::make_pair(std::string("No moment cited"), std::optional<std::int64_t>()));
}

TEST_F(PanelFixture, TheMeetingRecordIsTakenWhenAsked) {
    // These are set after the model was built, so the record below shows that they are read on
    // request and not kept from construction.
    inputs.names = SpeakerIdentity::Names{{"a", "Ana"}, {"b", "Bo"}};
    notes = "Agenda";
    const auto meeting = model->meeting();
    EXPECT_EQ(meeting.title, "Weekly sync");
    EXPECT_EQ(meeting.notes, "Agenda");
    EXPECT_EQ(meeting.projectId, "P");
    EXPECT_EQ(meeting.transcript,
              "[0:01] Ana: Ship it Friday\n[0:02] Bo: Budget looks fine\n[0:03] Ana: Budget approved");
}

TEST_F(PanelFixture, TheChatShowsOnlyWhenSignedInWithSomethingToTalkAbout) {
    using C = ConversationPanelModel::ChatConditions;
    // The first condition is required, and on top of it either of the other two is enough.
    for (const auto& [conditions, shown] : std::vector<std::pair<C, bool>>{{{false, true, true}, false},
                                                                           {{true, false, false}, false},
                                                                           {{true, true, false}, true},
                                                                           {{true, false, true}, true}}) {
        model->setChatConditions(conditions);
        EXPECT_EQ(model->chatShown(), shown);
    }
}

}  // namespace
}  // namespace vd::app::workspace
