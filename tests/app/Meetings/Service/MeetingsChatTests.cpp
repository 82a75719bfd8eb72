/*
 * Checks the chat stream from single event lines up to a whole HTTP exchange. The parser turns
 * lines into events, and the stream yields a started item with the ids from the reply's headers,
 * then the events, and ends with nullopt or with an exception. Opening a stream does not throw in
 * these tests: an expired session, a terms hold or a service error comes out of next(), which is
 * why the helpers read a stream to its end before looking at the error. The remaining tests cover
 * the single retry after a 401, how much of an error reply is read, and the ways to stop a stream
 * early.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/Meetings/Service/AIBlock.hpp"
#include "app/Meetings/Service/MeetingChat.hpp"
#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "platform/net/NetError.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"
#include "tests/support/LogCapture.hpp"

// Inside the namespace rather than a using-directive: unity batches share
// this file's scope with tests that use the neighbouring vd::app names.
namespace vd::app::meetings {
using vd::app::LegalAcceptance;
using vd::app::Settings;
using vd::test::BodyPiece;
using vd::test::RecordedRequest;
using vd::test::ScriptedResponse;
using Json = nlohmann::json;
using Event = MeetingChat::Event;
using Item = MeetingChat::StreamItem;

namespace {

TEST(MeetingChatParser, EachDataLineIsOneEventUnderTheLastName) {
    // A name holds for one data line: after the first delta the second data line falls back to
    // "message" and becomes other(). Blank lines, comments and unknown fields do not clear a name,
    // and of two names the last one counts, with blanks trimmed. Missing or wrongly typed values
    // fall back: content 7 gives empty text, and rate_limited "yes" gives false. An error takes
    // its text from "error", then from "message", then from a fixed sentence.
    const struct {
        std::vector<std::string> lines;
        // One entry for each line, nullopt where the line completes no event, so both lists of a
        // case need the same length.
        std::vector<std::optional<Event>> events;
    } cases[] = {
        {{"event: text_delta", R"(data: {"content":"Hi"})", R"(data: {"content":"more"})"},
         {std::nullopt, Event::delta("Hi"), Event::other()}},
        {{"event:done", "data:"}, {std::nullopt, Event::done(false, false)}},
        {{"event: text_delta", "data:"}, {std::nullopt, Event::delta("")}},
        {{"data: *[DONE]*"}, {Event::other()}},
        {{"event: error", R"(data: {"error":{"code":1}})"},
         {std::nullopt, Event::failed("Vellumox AI stopped with an error.")}},
        {{"event: error", R"(data: {"error":5,"message":"m"})"}, {std::nullopt, Event::failed("m")}},
        {{"event: error", R"(data: {"error":"e","message":"m"})"}, {std::nullopt, Event::failed("e")}},
        {{"event:pending_action", "data: {}"}, {std::nullopt, Event::needsApproval()}},
        {{"event: done", R"(data: {"paused":true,"rate_limited":"yes"})"}, {std::nullopt, Event::done(true, false)}},
        {{"event: text_replace", "", ": keep-alive", "id: 7", "retry: 5", "Event: x", R"(data: {"content":"All"})"},
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, Event::replace("All")}},
        {{"event: text_delta", "event: \t text_replace ", R"(data: {"content":7})"},
         {std::nullopt, std::nullopt, Event::replace("")}},
        {{"event: message", R"(data: {"content":"x"})"}, {std::nullopt, Event::other()}},
    };
    for (const auto& c : cases) {
        // A new parser for each case, so that no pending name carries over.
        MeetingChat::SSEParser parser;
        EXPECT_EQ(parser.currentName(), "message");
        for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(parser.feed(c.lines[i]), c.events[i]) << c.lines[i];
    }
}

class MeetingsChatTest : public vd::test::MeetingsTest {
protected:
    static constexpr const char* chat = "/api/v1/ai/chat";

    // Every item until the stream ends, and the error that ended it.
    static std::vector<Item> drain(ChatStream& stream, std::exception_ptr* error = nullptr) {
        std::vector<Item> items;
        try {
            while (auto item = stream.next()) items.push_back(std::move(*item));
        } catch (...) {
            // Without a place to put it the exception is dropped, so a caller that passes no
            // pointer cannot tell a failed stream from a finished one.
            if (error != nullptr) *error = std::current_exception();
        }
        return items;
    }
    // The items are discarded and the stored exception is thrown again inside the lambda, because
    // expectAPIError takes something to call and hands back the APIError it raised.
    static APIError endedWith(ChatStream& stream) {
        std::exception_ptr error;
        drain(stream, &error);
        return vd::test::expectAPIError([&] {
            if (error) std::rethrow_exception(error);
        });
    }
};

TEST_F(MeetingsChatTest, TheAnswerStreamsStartedFirstThenEveryEvent) {
    auto reply = ScriptedResponse::text(
        200, "", {{"x-conversation-id", "c1"}, {"X-Job-Id", "j1"}, {"Content-Type", "text/event-stream"}});
    reply.chunked = true;
    // The pieces are cut where a reader could stumble: "text_delta" is split across two of them,
    // lines end in LF, CRLF and a lone CR, and the last line has no ending at all.
    reply.pieces = {{"event: text_delta\ndata: {\"content\":\"Hel\"}\n\n"},
                    {"event: text_del", std::chrono::milliseconds(20)},
                    {"ta\r\ndata: {\"content\":\"lo\"}\r\n\r\nevent: done\ndata: {}\n"},
                    {"event: text_replace\rdata: {\"content\":\"Hello!\"}"}};
    server.on("POST", chat, reply);

    auto stream = api().chatStream("What was decided?", std::nullopt, std::nullopt);
    // The started item comes first although its ids arrive only as headers, written here in
    // different cases. The replacement sent after "done" is still delivered, so the end of the
    // transfer finishes the stream, not that event.
    EXPECT_EQ(drain(stream),
              (std::vector<Item>{Item::started("c1", "j1"), Item::of(Event::delta("Hel")), Item::of(Event::delta("lo")),
                                 Item::of(Event::done(false, false)), Item::of(Event::replace("Hello!"))}));
    // Asking again after the end gives nullopt once more.
    EXPECT_EQ(stream.next(), std::nullopt);

    auto followUp = api().chatStream("And then?", std::string("c1"), std::string("p1"));
    drain(followUp);
    const auto sent = requestsTo(chat);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer A1");
    // Ids that were not given are left out of the body instead of being sent as null.
    EXPECT_EQ(Json::parse(sent[0].body),
              Json::parse(R"({"message":"What was decided?","context":{"page_type":"general"}})"));
    EXPECT_EQ(Json::parse(sent[1].body), Json::parse(R"({"message":"And then?","conversation_id":"c1",
                                                          "context":{"page_type":"general","project_id":"p1"}})"));
}

TEST_F(MeetingsChatTest, WithoutIdsOrEventsTheStreamStillStartsAndFinishes) {
    // Names and a comment but no data line: none of them becomes an event, not even "done", and
    // the stream still ends without an error.
    answer("POST", chat, 200, "event: text_delta\n\n: ping\nevent: done\n");
    auto stream = api().chatStream("Q", std::nullopt, std::nullopt);
    EXPECT_EQ(drain(stream), (std::vector<Item>{Item::started(std::nullopt, std::nullopt)}));
}

TEST_F(MeetingsChatTest, A401ReopensOnceAfterARenewal) {
    // The renewed token is valid for long, so later calls need no renewal first.
    const std::string renewed = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDB9.renewed";
    refreshAnswers(renewed);
    configure([](Settings& s) {
        // With this token the first request goes out without a renewal, so the 401 from the chat
        // itself is what triggers one.
        s.vellumoxAccessToken = vd::test::kFreshToken;
        s.vellumoxRefreshToken = "R1";
    });
    auto calls = std::make_shared<std::atomic<int>>(0);
    server.on("POST", chat, [calls](const RecordedRequest&) {
        return ++*calls == 1 ? ScriptedResponse::text(401, R"({"error":{"message":"first"}})")
                             : ScriptedResponse::text(200, "event: text_delta\ndata: {\"content\":\"ok\"}\n");
    });
    auto accepted = api().chatStream("Q", std::nullopt, std::nullopt);
    EXPECT_EQ(drain(accepted),
              (std::vector<Item>{Item::started(std::nullopt, std::nullopt), Item::of(Event::delta("ok"))}));
    auto sent = requestsTo(chat);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + renewed);

    // Refused again after the renewal: the second answer's error.
    server.on("POST", chat, [calls](const RecordedRequest&) {
        // The counter goes on from the first handler and stands at 2. This stream's two requests
        // make it 3 and 4, odd for "first" and even for "second", so the text tells which answer
        // the error came from.
        return ScriptedResponse::text(
            401, ++*calls % 2 == 1 ? R"({"error":{"message":"first"}})" : R"({"error":{"message":"second"}})");
    });
    auto refused = api().chatStream("Q", std::nullopt, std::nullopt);
    const auto error = endedWith(refused);
    EXPECT_EQ(error.status, 401);
    EXPECT_EQ(error.serverMessage, "second");
    EXPECT_EQ(requestsTo(chat).size(), 4u);
    // One renewal for each of the two streams: the second 401 does not start another.
    EXPECT_EQ(requestsTo("/api/v1/auth/token/refresh").size(), 2u);
}

TEST_F(MeetingsChatTest, A401RightAfterARenewalEndsTheStream) {
    refreshAnswers("A2");
    configure([](Settings& s) {
        // An expired token is renewed before the request is sent. The 401 that follows already
        // concerns the new token, so the client neither renews nor sends again.
        s.vellumoxAccessToken = vd::test::kExpiredToken;
        s.vellumoxRefreshToken = "R1";
    });
    answer("POST", chat, 401, R"({"error":{"message":"no"}})");
    auto stream = api().chatStream("Q", std::nullopt, std::nullopt);
    EXPECT_EQ(endedWith(stream).serverMessage, "no");
    EXPECT_EQ(requestsTo(chat).size(), 1u);
    EXPECT_EQ(requestsTo("/api/v1/auth/token/refresh").size(), 1u);
}

TEST_F(MeetingsChatTest, AnExpiredSessionOrTheTermsHoldSendNothing) {
    refreshAnswers("", 401);
    configure([](Settings& s) {
        s.vellumoxAccessToken = vd::test::kExpiredToken;
        s.vellumoxRefreshToken = "R1";
    });
    // Opening succeeds even though the renewal will be refused; the error appears when the stream
    // is read.
    auto expired = api().chatStream("Q", std::nullopt, std::nullopt);
    const auto error = endedWith(expired);
    EXPECT_EQ(error.status, 401);
    EXPECT_EQ(error.message, "session expired");
    EXPECT_EQ(error.serverMessage, "Your Vellumox session expired. Reconnect in Settings.");
    EXPECT_EQ(error.code, std::nullopt);

    // The hold is noted directly, without a reply from the service, and the stream then reports
    // the 403 by itself.
    terms->noteRefusal("https://app.example");
    auto held = api().chatStream("Q", std::nullopt, std::nullopt);
    const auto hold = endedWith(held);
    EXPECT_EQ(hold.status, 403);
    EXPECT_EQ(hold.code, "LEGAL_ACCEPTANCE_REQUIRED");
    EXPECT_EQ(hold.message, LegalAcceptance::kMessage);
    EXPECT_EQ(hold.serverMessage, LegalAcceptance::kMessage);
    // Covers both streams above: neither the expired session nor the hold let a question through.
    EXPECT_TRUE(requestsTo(chat).empty());
}

TEST_F(MeetingsChatTest, AnErrorAnswerIsReadOnlySoFarAndLogged) {
    vd::test::LogCapture log;
    // Whether the service's detail is found tells how much of the body was read.
    answer("POST", chat, 500, std::string(19000, ' ') + R"({"detail":"late"})");
    // The JSON starts behind 19000 blanks and is not found, so reading stopped before its end. The
    // message keeps the first 300 characters of what was read.
    auto cut = api().chatStream("Q", std::nullopt, std::nullopt);
    const auto error = endedWith(cut);
    EXPECT_EQ(error.status, 500);
    EXPECT_EQ(error.message, std::string(300, ' '));
    EXPECT_EQ(error.serverMessage, std::nullopt);
    EXPECT_TRUE(log.contains("meetings POST /api/v1/ai/chat failed 500: " + std::string(300, ' ')));

    // Here the body is 8150 blanks and 20 characters of JSON, 8170 in all, which still fits into
    // the part that is read.
    answer("POST", chat, 500, std::string(8150, ' ') + R"({"detail":"in time"})");
    auto whole = api().chatStream("Q", std::nullopt, std::nullopt);
    EXPECT_EQ(endedWith(whole).serverMessage, "in time");

    // This code does more than fail one stream: it starts the hold and replaces the service's text
    // with the client's own.
    answer("POST", chat, 403, R"({"error":{"code":"LEGAL_ACCEPTANCE_REQUIRED"}})");
    auto refusedTerms = api().chatStream("Q", std::nullopt, std::nullopt);
    EXPECT_EQ(endedWith(refusedTerms).serverMessage, LegalAcceptance::kMessage);
    EXPECT_TRUE(terms->isHolding());

    // No request is sent while the hold lasts, so this answer is reached only because the clock is
    // moved past it.
    answer("POST", chat, 403, R"({"error":{"code":"AI_OFF_IN_PROJECT"}})");
    *termsNow += std::chrono::seconds(61);  // the hold is over
    auto refused = api().chatStream("Q", std::nullopt, std::nullopt);
    std::exception_ptr refusal;
    drain(refused, &refusal);
    // The block is recognised from the stored exception, so a caller can pass on whatever ended
    // the stream without unpacking it.
    ASSERT_TRUE(AIBlock::from(refusal).has_value());
    EXPECT_EQ(AIBlock::from(refusal)->kind, AIBlock::Kind::turnedOff);
}

TEST_F(MeetingsChatTest, AStreamStopsWhenItsConsumerLetsGo) {
    auto reply = ScriptedResponse::text(200, "");
    reply.chunked = true;
    // The pause of 30 seconds is longer than the 20 seconds allowed for the whole test, so a
    // stream that waited for the second delta would fail the time check.
    reply.pieces = {{"event: text_delta\ndata: {\"content\":\"A\"}\n"},
                    {"", std::chrono::seconds(30)},
                    {"event: text_delta\ndata: {\"content\":\"B\"}\n"}};
    server.on("POST", chat, reply);
    const auto started = std::chrono::steady_clock::now();

    auto stream = api().chatStream("Q", std::nullopt, std::nullopt);
    EXPECT_EQ(stream.next(), Item::started(std::nullopt, std::nullopt));
    EXPECT_EQ(stream.next(), Item::of(Event::delta("A")));
    // Cancels from another thread after a short delay, while next() below waits for data in the
    // long pause.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stream.cancel();
    });
    // Stopping through the stream itself is a normal end: nullopt and no exception, unlike the
    // caller's token further down.
    EXPECT_EQ(stream.next(), std::nullopt);
    // The thread uses the stream by reference, so it has to finish before the stream goes away.
    stopper.join();
    EXPECT_TRUE(stream.token().isCancelled());

    // The caller's own token ends a stream with the transfer's cancellation.
    vd::exec::CancelToken caller;
    auto owned = api().chatStream("Q", std::nullopt, std::nullopt, caller);
    EXPECT_EQ(owned.next(), Item::started(std::nullopt, std::nullopt));
    EXPECT_EQ(owned.next(), Item::of(Event::delta("A")));
    caller.cancel();
    std::exception_ptr error;
    drain(owned, &error);
    try {
        if (error) std::rethrow_exception(error);
        ADD_FAILURE() << "the stream ended without an error";
    } catch (const vd::net::NetError& e) {
        EXPECT_EQ(e.code(), vd::net::NetErrorCode::cancelled);
    }
    { auto dropped = api().chatStream("Q", std::nullopt, std::nullopt); }
    // Covers the three streams together, including the one dropped unread, whose destruction must
    // not wait for the pause to pass.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace

}  // namespace vd::app::meetings
