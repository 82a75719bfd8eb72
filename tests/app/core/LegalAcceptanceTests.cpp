/*
 * Pins how a server's refusal over unaccepted terms is recognised, how long it holds, and how
 * often the user is prompted. The plain tests pass statuses, bodies and addresses straight to
 * static functions. The fixture tests call noteRefusal on a gate whose clock is a field they move
 * by hand and whose presenter only counts prompts and keeps the last address. The last test runs
 * the program's own presenter against a recording notifier.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/core/LegalAcceptance.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/LogCapture.hpp"

using vd::app::LegalAcceptance;
using namespace std::chrono_literals;

namespace {

class LegalAcceptanceTest : public ::testing::Test {
protected:
    LegalAcceptance::Services services() {
        LegalAcceptance::Services s;
        // Reads the field at each call, so adding to now moves the gate's time without any
        // sleeping.
        s.now = [this] { return now; };
        s.presenter = [this](const std::optional<std::string>& url) {
            ++prompts;
            lastURL = url;
        };
        return s;
    }

    LegalAcceptance::Clock::time_point now = LegalAcceptance::Clock::now();
    std::atomic<int> prompts{0};
    std::optional<std::string> lastURL;
    // Declared last, so the fields its callbacks use are built before it and destroyed after it.
    LegalAcceptance gate{services()};
};

}  // namespace

TEST(LegalAcceptanceRefusal, OnlyA403WithTheExactCodeIsTheRefusal) {
    const std::string right = R"({"error":{"code":"LEGAL_ACCEPTANCE_REQUIRED","message":"x"},"other":1})";
    EXPECT_TRUE(LegalAcceptance::isRequired(403, right));
    EXPECT_FALSE(LegalAcceptance::isRequired(401, right));
    EXPECT_FALSE(LegalAcceptance::isRequired(500, right));
    // The status stays at 403, so the body alone must fail: wrong case, an error that is no
    // object, a numeric code, an array on the outside, nothing, and text that is not JSON.
    for (const char* body :
         {R"({"error":{"code":"legal_acceptance_required"}})", R"({"error":"LEGAL_ACCEPTANCE_REQUIRED"})",
          R"({"error":{"code":1}})", R"([{"error":{"code":"LEGAL_ACCEPTANCE_REQUIRED"}}])", "", "not json"}) {
        EXPECT_FALSE(LegalAcceptance::isRequired(403, body)) << body;
    }
}

TEST(LegalAcceptanceRefusal, AcceptURLIgnoresTrailingSlashes) {
    EXPECT_EQ(LegalAcceptance::acceptURL("https://app.example.org"), "https://app.example.org/legal/accept");
    EXPECT_EQ(LegalAcceptance::acceptURL("https://app.example.org///"), "https://app.example.org/legal/accept");
    EXPECT_EQ(LegalAcceptance::acceptURL("not an address"), std::nullopt);
}

TEST_F(LegalAcceptanceTest, HoldsSixtySecondsAfterTheLastRefusalAndPromptsOncePerTenMinutes) {
    vd::test::LogCapture log;
    EXPECT_FALSE(gate.isHolding());
    gate.noteRefusal("https://web.example.org/");
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(lastURL, "https://web.example.org/legal/accept");
    EXPECT_TRUE(log.contains("VellumoxDadez: Vellumox Terms acceptance required — opening the accept page"));
    EXPECT_TRUE(gate.isHolding());

    // This second refusal restarts the sixty seconds but falls within ten minutes of the first
    // prompt, so the count stays at 1.
    now += 30s;
    gate.noteRefusal("https://web.example.org");
    EXPECT_EQ(prompts, 1);
    now += 59s;
    EXPECT_TRUE(gate.isHolding());  // 89 s after the first, 59 s after the second
    // Exactly 60 s after the second refusal: the hold is already over at the limit itself.
    now += 1s;
    EXPECT_FALSE(gate.isHolding());

    // Now 690 s after the first prompt and 660 s after the last refusal, past ten minutes by
    // either measure.
    now += 10min;
    gate.noteRefusal("https://web.example.org");
    EXPECT_EQ(prompts, 2);
}

TEST_F(LegalAcceptanceTest, InvalidWebAddressStillPromptsWithoutAPage) {
    gate.noteRefusal("::nonsense::");
    // lastURL starts out empty, so this count is what proves the presenter ran.
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(lastURL, std::nullopt);
}

TEST_F(LegalAcceptanceTest, ConcurrentRefusalsPromptOnce) {
    std::vector<std::thread> threads;
    // The clock stands still, so all 16 refusals fall at one instant, and checking for a recent
    // prompt and noting a new one must be a single step across threads.
    for (int i = 0; i < 16; ++i) threads.emplace_back([this] { gate.noteRefusal("https://w.example.org"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(prompts, 1);
}

TEST(LegalAcceptanceRefusal, TheProgramsPresenterNotifiesThenOpensThePage) {
    auto notifier = std::make_shared<vd::test::RecordingNotifier>();
    const auto present = LegalAcceptance::notifying(notifier);
    present(std::string("https://web.example.org/legal/accept"));
    // Without an address the notice is still posted but no page opens, hence two posts and one
    // page below.
    present(std::nullopt);
    const auto posted = notifier->posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].first, LegalAcceptance::kNotificationTitle);
    EXPECT_EQ(posted[0].second, LegalAcceptance::kMessage);
    EXPECT_EQ(notifier->pages(), std::vector<std::string>{"https://web.example.org/legal/accept"});
}
