/*
 * Drives the chat controller over HTTP against a scripted server, from a question asked on the UI
 * thread to the answer, note or block it leaves behind. A fixture builds the controller on first
 * use and wires its stream and stop services to the API client. The usual course is to script a
 * reply, ask, run the event loop until streaming ends, and then read the turns and the requests
 * the server saw. Replies are event lines cut into timed pieces, so a test chooses where a line is
 * split and how long a stream stays open.
 */
#include <gtest/gtest.h>

#include "app/Meetings/Service/MeetingChatController.hpp"
#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app::meetings {
using vd::test::ScriptedResponse;
using Json = nlohmann::json;

namespace {

constexpr const char* kChatPath = "/api/v1/ai/chat";

// A chat reply of event lines, sent in pieces with the reply headers.
ScriptedResponse eventReply(std::vector<vd::test::BodyPiece> pieces, vd::test::HeaderPairs headers = {}) {
    // The text body stays empty because the pieces supply it. Sending it chunked means no length
    // is declared up front, so the stream can pause or go on without end.
    auto reply = ScriptedResponse::text(200, "", std::move(headers));
    reply.headers.emplace_back("Content-Type", "text/event-stream");
    reply.chunked = true;
    reply.pieces = std::move(pieces);
    return reply;
}

class ChatControllerTest : public vd::test::MeetingsTest {
protected:
    MeetingChatController& chat() {
        // Built on the first call, so a test can script the server and adjust settings before;
        // later calls return the same controller with its turns and conversation.
        if (!chat_) {
            MeetingChatController::Services services;
            services.stream = [this](const std::string& message, const std::optional<std::string>& conversation,
                                     const std::optional<std::string>& project, const vd::exec::CancelToken& token) {
                return api().chatStream(message, conversation, project, token);
            };
            services.stop = [this](const std::string& job) {
                // Counted before the request is made, so the call shows up whatever the service
                // replies.
                ++stopCalls;
                api().stopChat(job);
            };
            chat_ = std::make_unique<MeetingChatController>(std::move(services));
        }
        return *chat_;
    }

    // Runs the UI thread's events until DONE holds (fails after TIMEOUTMS).
    static void until(const std::function<bool()>& done, int timeoutMs = 10000) {
        // A timeout fails the test, but ASSERT leaves only this function; the calling test runs
        // on, so its later checks may fail as well.
        ASSERT_TRUE(vd::test::processEventsUntil(done, timeoutMs));
    }

    void askAndWait(const std::string& question, int timeoutMs = 10000) {
        // Relies on ask() turning streaming on before it returns; otherwise the wait would end at
        // once with no answer.
        chat().ask(question, meeting);
        until([&] { return !chat().streaming(); }, timeoutMs);
    }

    std::vector<Json> chatBodies() const {
        std::vector<Json> out;
        for (const auto& request : requestsTo(kChatPath)) out.push_back(Json::parse(request.body));
        return out;
    }

    MeetingChat::Meeting meeting{"Weekly sync", "[0:01] Ana: We ship Friday.", "", std::string("P")};
    std::atomic<int> stopCalls{0};

private:
    // Declared after stopCalls, and so destroyed before it and before the base fixture; the two
    // services reach both through the captured this.
    std::unique_ptr<MeetingChatController> chat_;
};

TEST_F(ChatControllerTest, FirstQuestionSendsThePromptThenTheConversationTakesTheBareQuestion) {
    // The pieces break inside the name "text_delta" and between an event line and its data line,
    // so a partial line has to be held until the rest arrives. A blank line follows the first data
    // line but not the second, and both count.
    server.on("POST", kChatPath,
              eventReply({{"event: text_delta\n"},
                          {"data: {\"content\":\"Agreed \"}\n\nevent: text_del", std::chrono::milliseconds(10)},
                          {"ta\ndata: {\"content\":\"[1:23].\"}\n"},
                          {"event: done\ndata: {}\n"}},
                         {{"X-Conversation-Id", "C1"}, {"X-Job-Id", "J1"}}));
    askAndWait("  What did we decide?\n");
    ASSERT_EQ(chat().turns().size(), 1u);
    EXPECT_EQ(chat().turns()[0].question, "What did we decide?");
    EXPECT_EQ(chat().turns()[0].answer, "Agreed [1:23].");
    EXPECT_EQ(chat().turns()[0].note, std::nullopt);
    EXPECT_EQ(chat().conversationId(), "C1");
    // The job id lasts only as long as its stream; the conversation id outlives it and goes out
    // with the next question.
    EXPECT_EQ(chat().jobId(), std::nullopt);

    askAndWait("And who owns it?");
    const auto bodies = chatBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["context"], Json::parse(R"({"page_type":"general","project_id":"P"})"));
    EXPECT_FALSE(bodies[0].contains("conversation_id"));
    const std::string first = bodies[0]["message"];
    EXPECT_TRUE(
        first.starts_with("What did we decide?\n\n(About my meeting \u201CWeekly sync\u201D. Answer from its "
                          "notes and transcript below, "));
    EXPECT_NE(first.find("--- MEETING NOTES ---\n(none)"), std::string::npos);
    EXPECT_TRUE(first.ends_with("[0:01] Ana: We ship Friday."));
    EXPECT_EQ(bodies[1]["message"], "And who owns it?");
    EXPECT_EQ(bodies[1]["conversation_id"], "C1");
    EXPECT_EQ(chat().turns().size(), 2u);
}

TEST_F(ChatControllerTest, WithoutAConversationHeaderTheNextQuestionSendsThePromptAgain) {
    // A job id alone is not enough to continue: with no conversation to refer to, the second
    // question must carry the notes and transcript itself.
    server.on("POST", kChatPath, eventReply({{"event: text_delta\ndata: {\"content\":\"A\"}\n"}}, {{"X-Job-Id", "J"}}));
    askAndWait("One?");
    askAndWait("Two?");
    EXPECT_EQ(chat().conversationId(), std::nullopt);
    const auto bodies = chatBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(bodies[1]["message"].get<std::string>().starts_with("Two?\n\n(About my meeting"));
}

TEST_F(ChatControllerTest, EventsShapeTheAnswerAndItsNote) {
    // The bodies show which event wins: text_replace overwrites the text gathered so far ("Hel" +
    // "lo" becomes "Hello!"), an error's note isn't overwritten by a later rate limit, a pause
    // alone adds no note, and a pending action leaves the approval note even after an error
    // without a message.
    const struct {
        std::string body;
        std::string answer;
        std::optional<std::string> note;
    } cases[] = {
        {"event: text_delta\ndata: {\"content\":\"Hel\"}\nevent: text_delta\ndata: {\"content\":\"lo\"}\n"
         "event: text_replace\ndata: {\"content\":\"Hello!\"}\n",
         "Hello!", std::nullopt},
        {"event: done\ndata: {\"rate_limited\":true}\n", "", MeetingChatController::busyNote},
        {"event: text_delta\ndata: {\"content\":\"Part\"}\nevent: error\ndata: {\"error\":\"Model failed\"}\n"
         "event: done\ndata: {\"rate_limited\":true}\n",
         "Part", "Model failed"},
        {"event: done\ndata: {\"paused\":true}\n", "", std::nullopt},
        {"event: error\ndata: {}\nevent: pending_action\ndata: {}\n", "", MeetingChatController::approvalNote},
    };
    for (const auto& c : cases) {
        // The cases share one controller, so turns pile up and the last one belongs to the current
        // case.
        server.on("POST", kChatPath, eventReply({{c.body}}));
        askAndWait("Q");
        ASSERT_FALSE(chat().turns().empty());
        EXPECT_EQ(chat().turns().back().answer, c.answer) << c.body;
        EXPECT_EQ(chat().turns().back().note, c.note) << c.body;
    }
}

TEST_F(ChatControllerTest, BlankQuestionsAndQuestionsWhileStreamingAreDropped) {
    // The empty piece with its 300 ms delay holds the stream open, so "Second" is asked while
    // "First" is still being answered.
    server.on("POST", kChatPath,
              eventReply({{"event: text_delta\ndata: {\"content\":\"x\"}\n"}, {"", std::chrono::milliseconds(300)}}));
    chat().ask(" \n\t ", meeting);
    EXPECT_FALSE(chat().streaming());
    EXPECT_TRUE(chat().turns().empty());
    chat().ask("First", meeting);
    chat().ask("Second", meeting);
    EXPECT_TRUE(chat().streaming());
    until([&] { return !chat().streaming(); });
    ASSERT_EQ(chat().turns().size(), 1u);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ChatControllerTest, StopBeforeAnyTextAsksTheServiceToStopTheJob) {
    // Five seconds of silence after the headers give the controller a job id but no text, the
    // state this test needs.
    server.on("POST", kChatPath, eventReply({{"", std::chrono::milliseconds(5000)}}, {{"X-Job-Id", "J1"}}));
    server.on("POST", "/api/v1/ai/jobs/J1/stop", ScriptedResponse::text(200, "{}"));
    chat().ask("What did we decide?", meeting);
    until([&] { return chat().jobId().has_value(); });
    chat().stop();
    // Checked before any further event runs, so stop() itself must set the note without waiting
    // for the stream to end.
    EXPECT_EQ(chat().turns().back().note, MeetingChatController::stoppedNote);
    until([&] { return !chat().streaming(); });
    EXPECT_EQ(chat().jobId(), std::nullopt);
    // The stop request travels apart from the stream and may reach the server after streaming has
    // ended, so it gets its own wait.
    until([&] { return requestsTo("/api/v1/ai/jobs/J1/stop").size() == 1; });
    EXPECT_EQ(chat().turns().back().answer, "");
}

TEST_F(ChatControllerTest, StopKeepsAPartialAnswerAndBeforeTheReplySendsNoStopRequest) {
    server.on("POST", kChatPath,
              eventReply({{"event: text_delta\ndata: {\"content\":\"Half\"}\n"}, {"", std::chrono::milliseconds(5000)}},
                         {{"X-Job-Id", "J2"}}));
    chat().ask("Q", meeting);
    until([&] { return !chat().turns().back().answer.empty(); });
    chat().stop();
    until([&] { return !chat().streaming(); });
    EXPECT_EQ(chat().turns().back().answer, "Half");
    EXPECT_EQ(chat().turns().back().note, std::nullopt);
    // J2's stop address has no scripted reply, so the check counts calls instead of looking at
    // requests.
    EXPECT_EQ(stopCalls, 1);

    auto slow = eventReply({{"event: text_delta\ndata: {\"content\":\"late\"}\n"}});
    // With the headers held back, no job id is known when stop() comes, so there is no job to name
    // to the service and the count stays at 1.
    slow.delayBeforeHeaders = std::chrono::milliseconds(5000);
    server.on("POST", kChatPath, slow);
    chat().ask("Again", meeting);
    chat().stop();
    until([&] { return !chat().streaming(); });
    EXPECT_EQ(stopCalls, 1);
    EXPECT_EQ(chat().turns().back().note, MeetingChatController::stoppedNote);
    EXPECT_EQ(chat().turns().back().answer, "");

    // Nothing streams: no request, but an unanswered last turn still reads "Stopped.".
    chat().stop();
    EXPECT_EQ(stopCalls, 1);
}

TEST_F(ChatControllerTest, ARefusalRemovesTheEmptyTurnAndOtherFailuresBecomeItsNote) {
    // A 403 with this code is treated as a refusal and not as a failed answer: it is reported
    // through block(), and the unanswered turn goes away.
    server.on("POST", kChatPath,
              ScriptedResponse::text(403, R"({"error":{"code":"AI_DISABLED_IN_WORKSPACE","message":"AI is off"}})"));
    askAndWait("Q");
    EXPECT_TRUE(chat().turns().empty());
    ASSERT_TRUE(chat().block().has_value());
    EXPECT_EQ(chat().block()->kind, AIBlock::Kind::turnedOff);

    server.on("POST", kChatPath, ScriptedResponse::text(500, R"({"error":{"message":"Boom"}})"));
    askAndWait("Q2");
    // The next question clears the block. A 500 keeps its turn with a note, whose presence is
    // checked but not its wording.
    EXPECT_EQ(chat().block(), std::nullopt);
    ASSERT_EQ(chat().turns().size(), 1u);
    ASSERT_TRUE(chat().turns()[0].note.has_value());
    EXPECT_FALSE(chat().turns()[0].note->empty());
    EXPECT_EQ(chat().error(), std::nullopt);
}

// One event line that never ends: the stream stops once the line passes
// its bound, the answer so far stays on its turn and the note says why,
// and the service could hand over only what the sockets hold.
TEST_F(ChatControllerTest, AnOverlongEventLineEndsTheAnswerAndKeepsWhatArrived) {
    auto endless = std::make_shared<vd::test::EndlessBody>();
    endless->pattern = std::string(64 * 1024, 'x');
    // The first event is complete and must survive; the second opens a data line that the endless
    // run of x, with no newline in it, keeps open.
    auto reply = eventReply(
        {{"event: text_delta\ndata: {\"content\":\"Part of it\"}\n"}, {"event: text_delta\ndata: {\"content\":\""}});
    reply.endless = endless;
    server.on("POST", kChatPath, reply);
    askAndWait("Q");
    ASSERT_EQ(chat().turns().size(), 1u);
    EXPECT_EQ(chat().turns()[0].answer, "Part of it");
    EXPECT_EQ(chat().turns()[0].note, "The answer stopped: the service sent an event line longer than 1 MB.");
    EXPECT_FALSE(chat().streaming());
    EXPECT_LT(endless->sent.load(), endless->stopAfter / 4);
}

// A line trickled a byte at a time never ends: once it has taken longer
// than a line may (shortened here from two minutes), the answer ends with
// what arrived and a note, though every byte came within the transfer's
// own idle limit.
TEST_F(ChatControllerTest, AnEventLineThatNeverEndsInTimeEndsTheAnswer) {
    chatLineSeconds = 0.4;
    std::vector<vd::test::BodyPiece> pieces = {{"event: text_delta\ndata: {\"content\":\"Part of it\"}\n"}};
    // 200 pieces 50 ms apart last about 10 s, far past the 0.4 s limit, yet add only 200 bytes, so
    // the time limit has to end the line and not the size limit.
    for (int i = 0; i < 200; ++i) pieces.push_back({"d", std::chrono::milliseconds(50)});
    server.on("POST", kChatPath, eventReply(std::move(pieces)));
    askAndWait("Q");
    ASSERT_EQ(chat().turns().size(), 1u);
    EXPECT_EQ(chat().turns()[0].answer, "Part of it");
    // The wording is fixed, so it says two minutes although the limit here is 0.4 s.
    EXPECT_EQ(chat().turns()[0].note, "The answer stopped: the service took more than two minutes to send one event.");
    EXPECT_FALSE(chat().streaming());
}

// Streams that never end, every line short: endless text deltas stop once
// the answer passes its bound, endless lines that carry no text (comments)
// once the stream passes its own. Either way the answer so far stays on its
// turn, the note says why, and the service could hand over only a fraction
// of what it offered.
TEST_F(ChatControllerTest, AnEndlessAnswerEndsAtItsBoundAndKeepsWhatArrived) {
    const std::size_t megabyte = std::size_t(1) << 20;
    const std::string words(64, 'w');
    // One event is 104 bytes long and adds 64 to the answer, so 4 MB of text takes 65,536 events,
    // about 6.8 MB of stream. The answer's bound is therefore reached well before the 64 MB one.
    const std::string delta = "event: text_delta\ndata: {\"content\":\"" + words + "\"}\n\n";
    // A line that starts with a colon is a comment in an event stream: 1003 bytes that count
    // towards the stream's bound and add nothing to the answer.
    const std::string comment = ": " + std::string(1000, 'k') + "\n";
    struct Case {
        std::string line;
        std::string note;
        std::size_t fewestAnswerBytes;
    };
    // The first case also sets a floor of 4,128,768 bytes, 64 KiB below the bound, so that
    // stopping much too early fails as well.
    const Case cases[] = {
        {delta, "The answer stopped: it grew longer than 4 MB.", 4 * megabyte - 64 * 1024},
        {comment, "The answer stopped: the service sent more than 64 MB.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        auto endless = std::make_shared<vd::test::EndlessBody>();
        // Whole lines are added until the pattern reaches 64 KiB (631 deltas make 65,624 bytes),
        // so repeating it doesn't cut a line in two.
        endless->pattern.clear();
        while (endless->pattern.size() < 64 * 1024) endless->pattern += c.line;
        auto reply = eventReply({{"event: text_delta\ndata: {\"content\":\"Part of it\"}\n"}});
        reply.endless = endless;
        server.on("POST", kChatPath, reply);
        // Tens of MB through the stream: generous for a loaded machine.
        askAndWait("Q", 120000);
        const auto& turn = chat().turns().back();
        ASSERT_TRUE(turn.answer.starts_with("Part of it"));
        EXPECT_LE(turn.answer.size(), 4 * megabyte);
        EXPECT_GE(turn.answer.size(), c.fewestAnswerBytes);
        // "Part of it" is 10 bytes long, so from offset 10 only the letters of the deltas may
        // follow; in the comment case the answer ends there and the search finds nothing either.
        EXPECT_EQ(turn.answer.find_first_not_of('w', 10), std::string::npos);
        EXPECT_EQ(turn.note, c.note);
        EXPECT_FALSE(chat().streaming());
        EXPECT_LT(endless->sent.load(), endless->stopAfter / 2);
    }
}

}  // namespace
}  // namespace vd::app::meetings
