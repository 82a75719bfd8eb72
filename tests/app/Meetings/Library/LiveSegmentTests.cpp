// Transcript segments as JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/Meetings/Library/LiveSegment.hpp"
#include "platform/json/Json.hpp"

namespace vd::app {
namespace {

// Checks that a segment survives the trip to JSON and back, and that decoding tolerates extra
// members but not missing or mistyped ones. The second test starts from one complete object and
// damages a fresh copy each time, first decoding it alone and then as an element of a transcript
// array.
TEST(LiveSegmentTest, RoundTripsThroughJsonWithExactlySixMembers) {
    const LiveSegment segment{7, 1200, 3400, "Hello, world", "final_S2", true};
    const nlohmann::json j = segment;
    EXPECT_EQ(
        j,
        nlohmann::json::parse(
            R"({"seq":7,"startMs":1200,"endMs":3400,"text":"Hello, world","speakerKey":"final_S2","isFinal":true})"));
    EXPECT_EQ(j.get<LiveSegment>(), segment);
    // Two equal segments sharing seq 7 both come back, so the list codec must not drop duplicates.
    EXPECT_EQ(decodeSegments(encodeSegments({segment, segment})), (std::vector<LiveSegment>{segment, segment}));
    // Unknown members are ignored.
    auto extra = j;
    extra["confidence"] = 0.5;
    EXPECT_EQ(extra.get<LiveSegment>(), segment);
}

TEST(LiveSegmentTest, AMissingOrMistypedMemberFailsToDecode) {
    const auto full = nlohmann::json(LiveSegment{1, 2, 3, "t", "mic", false});
    for (const char* key : {"seq", "startMs", "endMs", "text", "speakerKey", "isFinal"}) {
        auto j = full;
        j.erase(key);
        try {
            (void)j.get<LiveSegment>();
            // Reached only when decoding did not throw; it records the failure and lets the loop
            // try the remaining keys.
            ADD_FAILURE() << key;
        } catch (const json::JsonError& e) {
            EXPECT_EQ(e.code(), json::JsonError::Code::keyNotFound) << key;
        }
    }
    auto mistyped = full;
    // No coercion: 1 is not taken for true, nor "2" below for the number 2.
    mistyped["isFinal"] = 1;
    EXPECT_THROW((void)mistyped.get<LiveSegment>(), json::JsonError);
    mistyped = full;
    mistyped["startMs"] = "2";
    EXPECT_THROW((void)mistyped.get<LiveSegment>(), json::JsonError);
    EXPECT_THROW(decodeSegments("{}"), json::JsonError);
    // A transcript file holding such a segment does not read either.
    for (const char* key : {"seq", "startMs", "endMs", "text", "speakerKey", "isFinal"}) {
        auto missing = full;
        missing.erase(key);
        auto wrong = full;
        // An empty array is the wrong type for all six members, whether number, string or boolean.
        wrong[key] = nlohmann::json::array();
        for (const auto& bad : {missing, wrong}) {
            // The good segment comes first, so one bad element must fail the whole list, not
            // return the readable part.
            const std::string file = nlohmann::json::array({full, bad}).dump();
            EXPECT_THROW(decodeSegments(file), json::JsonError) << file;
        }
    }
    EXPECT_THROW(decodeSegments("[1]"), json::JsonError);
}

}  // namespace
}  // namespace vd::app
