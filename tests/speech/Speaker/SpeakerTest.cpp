// The speaker record: creation, the raw-embedding history and the main
// embedding computed from it, blending, merging, snapshots and the stored
// form.

#include "platform/json/Json.hpp"
#include "speech/Speaker/Speaker.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace vd::speech {
namespace {

using namespace std::chrono_literals;

// Works out expected values apart from the code under test: the sum of squares is finished before
// any value is divided, so {3, 4} gives 25, then 5, then {0.6, 0.8}. The vector comes in by value,
// so the caller's copy is untouched. An all-zero input would divide by zero, so pass at least one
// non-zero value.
std::vector<float> unit(std::vector<float> v) {
    float s = 0;
    for (float x : v) s += x * x;
    for (auto& x : v) x /= std::sqrt(s);
    return v;
}

// The length check comes first because the loop indexes both vectors by the size of the first.
// ASSERT_EQ leaves only this helper on a mismatch; the calling test carries on with its next line.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance = 1e-5f) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
}

// A raw embedding of DIMENSION values pointing along axis AXIS.
RawEmbedding axis(std::size_t dimension, std::size_t axisIndex, SpeakerClock::time_point at = SpeakerClock::now()) {
    std::vector<float> v(dimension, 0.0f);
    // The index wraps, so callers can count past the dimension: axis(8, 9) points along axis 1.
    v[axisIndex % dimension] = 1.0f;
    // A fresh random id per entry lets the tests tell entries apart even when their vectors are
    // equal.
    return RawEmbedding(Uuid::random(), v, at);
}

// With no id given, a UUID in its 36-character text form is made up, and the name falls back to
// that id. The embedding {3, 4} has length 5, hence {0.6, 0.8}.
TEST(SpeakerTest, CreationFillsIdNameAndNormalisesTheEmbedding) {
    const Speaker s({.currentEmbedding = {3, 4}, .duration = 2.5f});
    EXPECT_EQ(s.id().size(), 36u);
    EXPECT_TRUE(Uuid::parse(s.id()));
    EXPECT_EQ(s.name, s.id());
    expectNear(s.currentEmbedding, {0.6f, 0.8f});
    EXPECT_FLOAT_EQ(s.duration, 2.5f);
    EXPECT_EQ(s.createdAt, s.updatedAt);
    // Creation itself counts as the first update, so the counts expected after later updates are
    // one higher than the number of calls.
    EXPECT_EQ(s.updateCount, 1);
    EXPECT_TRUE(s.rawEmbeddings.empty());
    EXPECT_FALSE(s.isPermanent);

    // A given id is kept as it stands and need not be a UUID.
    const Speaker named({.id = "7", .name = "Ada", .isPermanent = true});
    EXPECT_EQ(named.id(), "7");
    EXPECT_EQ(named.name, "Ada");
    EXPECT_TRUE(named.isPermanent);
}

TEST(SpeakerTest, QuietRawEmbeddingsAreIgnored) {
    // {0.05, 0.05} has a magnitude of about 0.07 and is refused, while 0.2 further down is
    // accepted, so the limit lies between them. Only the first list spells out its type; the
    // braced ones take it over.
    for (const std::vector<float>& quiet : {std::vector<float>{0, 0}, {0.05f, 0.05f}, {}}) {
        Speaker s({.id = "1", .currentEmbedding = {1, 0}});
        const auto before = s.updatedAt;
        // The record normalises, so build the raw entry as a decoder would.
        RawEmbedding r;
        r.embedding = quiet;
        s.addRawEmbedding(r);
        EXPECT_TRUE(s.rawEmbeddings.empty());
        // A refused entry must leave no trace, not even a new update time.
        EXPECT_EQ(s.updatedAt, before);
    }
    Speaker s({.id = "1"});
    RawEmbedding r;
    r.embedding = {0.2f};
    s.addRawEmbedding(r);
    ASSERT_EQ(s.rawEmbeddings.size(), 1u);
    // The first accepted entry sets the main embedding at once, without a separate recalculation
    // call.
    expectNear(s.currentEmbedding, {1.0f});
}

// Fifty entries fill the history exactly; the next one pushes out the oldest from the front and
// goes to the back.
TEST(SpeakerTest, TheHistoryKeepsTheFiftyLatestEntries) {
    Speaker s({.id = "1"});
    for (std::size_t i = 0; i < 50; ++i) s.addRawEmbedding(axis(64, i));
    // Copied before the extra entry is added, because the addition moves this entry from index 1
    // to the front.
    const Uuid second = s.rawEmbeddings[1].segmentId;
    const RawEmbedding extra = axis(64, 3);
    s.addRawEmbedding(extra);
    ASSERT_EQ(s.rawEmbeddings.size(), 50u);
    EXPECT_EQ(s.rawEmbeddings.front().segmentId, second);
    EXPECT_EQ(s.rawEmbeddings.back().segmentId, extra.segmentId);
}

TEST(SpeakerTest, TheMainEmbeddingAveragesEntriesOfTheFirstEntrysLength) {
    const auto a = RawEmbedding(Uuid::random(), std::vector<float>{1, 0, 0}, SpeakerClock::now());
    const auto b = RawEmbedding(Uuid::random(), std::vector<float>{1, 1}, SpeakerClock::now());
    const auto c = RawEmbedding(Uuid::random(), std::vector<float>{0, 1, 0}, SpeakerClock::now());

    Speaker s({.id = "1"});
    // Filling the list directly bypasses addRawEmbedding, so the main embedding has to be
    // recalculated by hand. The first entry has three values, so b is skipped and the mean of a
    // and c, (0.5, 0.5, 0), is normalised.
    s.rawEmbeddings = {a, b, c};
    s.recalculateMainEmbedding();
    expectNear(s.currentEmbedding, unit({1, 1, 0}));

    // The same entries in another order: now b sets the length to two, a and c are skipped, and b
    // alone decides the result.
    s.rawEmbeddings = {b, a, c};
    s.recalculateMainEmbedding();
    expectNear(s.currentEmbedding, unit({1, 1}));
}

// The embedding given at creation has no entry in the history, so it takes no part in the mean.
// The mean is then the new vector alone, and blending it with itself changes nothing: {0, 3, 4}
// gives {0, 0.6, 0.8}. Durations add up, 1 + 2 = 3.
TEST(SpeakerTest, UpdatingANewSpeakerReplacesItsEmbeddingWithTheNewOne) {
    Speaker s({.id = "1", .currentEmbedding = {1, 0, 0}, .duration = 1});
    s.updateMainEmbedding(2.0f, std::vector<float>{0, 3, 4}, Uuid::random(), 0.9f);
    expectNear(s.currentEmbedding, {0, 0.6f, 0.8f});
    EXPECT_EQ(s.updateCount, 2);
    EXPECT_FLOAT_EQ(s.duration, 3.0f);
    ASSERT_EQ(s.rawEmbeddings.size(), 1u);
}

TEST(SpeakerTest, UpdatingBlendsTheMeanWithTheNewEmbedding) {
    Speaker s({.id = "1"});
    s.updateMainEmbedding(1.0f, std::vector<float>{1, 0}, Uuid::random(), 0.9f);
    s.updateMainEmbedding(1.0f, std::vector<float>{0, 2}, Uuid::random(), 0.9f);
    // mean of (1, 0) and (0, 1) normalised, then 0.9 of it plus 0.1 of (0, 1).
    const float m = 1.0f / std::sqrt(2.0f);
    // In numbers: 0.9 × 0.7071 = 0.6364, so the blend is (0.6364, 0.7364), with length 0.9733.
    // Normalised, that is about (0.654, 0.757), leaning slightly towards the newer vector.
    expectNear(s.currentEmbedding, unit({0.9f * m, 0.9f * m + 0.1f}));
    EXPECT_EQ(s.updateCount, 3);
    EXPECT_FLOAT_EQ(s.duration, 2.0f);
}

TEST(SpeakerTest, AnUpdateOfAnotherLengthKeepsTheMeanButStillCounts) {
    Speaker s({.id = "1"});
    s.addRawEmbedding(RawEmbedding(Uuid::random(), std::vector<float>{1, 0, 0}, SpeakerClock::now()));
    // The new entry joins the history, but the first entry fixes the length at three, so the
    // two-value vector enters neither the mean nor the blend. The count goes from 1 to 2 here,
    // since addRawEmbedding does not raise it.
    s.updateMainEmbedding(4.0f, std::vector<float>{0, 1}, Uuid::random(), 0.9f);
    expectNear(s.currentEmbedding, {1, 0, 0});
    EXPECT_EQ(s.rawEmbeddings.size(), 2u);
    EXPECT_EQ(s.updateCount, 2);
    EXPECT_FLOAT_EQ(s.duration, 4.0f);

    const auto before = s.updatedAt;
    // A magnitude of about 0.014 is too quiet, so the whole call is refused: count and update time
    // both stay.
    s.updateMainEmbedding(4.0f, std::vector<float>{0.01f, 0.01f}, Uuid::random(), 0.9f);
    EXPECT_EQ(s.updateCount, 2);
    EXPECT_EQ(s.updatedAt, before);
}

TEST(SpeakerTest, MergingKeepsTheNewestFiftyOnlyWhenOverCapacity) {
    const auto base = SpeakerClock::now();
    // Entries are one second apart, starting at startSecond, and are appended directly so that
    // their times can be chosen. Only "a" is permanent, so the merge below shows that a's flag
    // survives a partner without it.
    auto speakerWith = [&](const std::string& id, int count, int startSecond) {
        Speaker s({.id = id, .name = "name " + id, .duration = 1.5f, .isPermanent = id == "a"});
        for (int i = 0; i < count; ++i)
            s.rawEmbeddings.push_back(axis(8, i, base + std::chrono::seconds(startSecond + i)));
        s.updateCount = count;
        return s;
    };

    Speaker a = speakerWith("a", 30, 0);         // seconds 0 … 29
    const Speaker b = speakerWith("b", 30, 10);  // seconds 10 … 39
    const auto createdAt = a.createdAt;
    const Uuid aAt29 = a.rawEmbeddings[29].segmentId;
    const Uuid bAt29 = b.rawEmbeddings[19].segmentId;
    // Of 60 entries 50 stay, newest first: seconds 39 … 30 from b alone fill indexes 0 to 9, then
    // seconds 29 … 10 occur in both speakers and fill the other 40. Seconds 0 … 9 of a drop out.
    a.mergeWith(b);
    ASSERT_EQ(a.rawEmbeddings.size(), 50u);
    EXPECT_EQ(a.rawEmbeddings.front().timestamp, base + 39s);
    EXPECT_EQ(a.rawEmbeddings.back().timestamp, base + 10s);
    // Equal times keep this speaker's entry first.
    EXPECT_EQ(a.rawEmbeddings[10].segmentId, aAt29);
    EXPECT_EQ(a.rawEmbeddings[11].segmentId, bAt29);
    EXPECT_EQ(a.updateCount, 60);
    EXPECT_FLOAT_EQ(a.duration, 3.0f);
    EXPECT_EQ(a.name, "name a");
    EXPECT_EQ(a.id(), "a");
    EXPECT_EQ(a.createdAt, createdAt);
    EXPECT_TRUE(a.isPermanent);

    // Forty entries fit, so nothing is sorted: c's come first in their own order, then d's.
    // Sorting would have put second 119 at the front instead of second 100.
    Speaker c = speakerWith("c", 20, 100);
    const Speaker d = speakerWith("d", 20, 0);
    c.mergeWith(d, std::string("Merged"));
    ASSERT_EQ(c.rawEmbeddings.size(), 40u);
    EXPECT_EQ(c.rawEmbeddings.front().timestamp, base + 100s);
    EXPECT_EQ(c.rawEmbeddings[20].timestamp, base);
    EXPECT_EQ(c.name, "Merged");
}

TEST(SpeakerTest, RemovingARawEmbeddingTakesTheFirstMatchOnly) {
    Speaker s({.id = "1"});
    const Uuid shared = Uuid::random();
    s.rawEmbeddings = {RawEmbedding(shared, std::vector<float>{1, 0}, SpeakerClock::now()),
                       RawEmbedding(Uuid::random(), std::vector<float>{0, 1}, SpeakerClock::now()),
                       RawEmbedding(shared, std::vector<float>{0, 1}, SpeakerClock::now())};
    s.recalculateMainEmbedding();
    const auto before = s.updatedAt;

    // An unknown id gives an empty result and changes neither the list nor the update time.
    EXPECT_FALSE(s.removeRawEmbedding(Uuid::random()));
    EXPECT_EQ(s.updatedAt, before);
    EXPECT_EQ(s.rawEmbeddings.size(), 3u);

    const auto removed = s.removeRawEmbedding(shared);
    ASSERT_TRUE(removed);
    expectNear(removed->embedding, {1, 0});
    ASSERT_EQ(s.rawEmbeddings.size(), 2u);
    EXPECT_EQ(s.rawEmbeddings.back().segmentId, shared);
    // Both remaining entries are (0, 1), so the main embedding shows that it was recalculated
    // after the removal.
    expectNear(s.currentEmbedding, {0, 1});
}

TEST(SpeakerTest, SnapshotsReadNumericIdsAndHashOthers) {
    const std::pair<const char*, std::int64_t> numeric[] = {{"7", 7}, {"+7", 7}, {"-3", -3}, {"0042", 42}};
    for (const auto& [text, value] : numeric) EXPECT_EQ(Speaker({.id = text}).toSendable().id, value) << text;
    // The long number exceeds a signed 64-bit integer, and " 7" is not read as 7 despite its
    // digit. Such ids get a non-negative number that must be the same each time the same text is
    // converted.
    for (const char* text : {"alice", "7a", "+", "", " 7", "99999999999999999999"}) {
        const auto snapshot = Speaker({.id = text}).toSendable();
        EXPECT_GE(snapshot.id, 0) << text;
        EXPECT_EQ(snapshot.id, Speaker({.id = text}).toSendable().id) << text;
    }

    SendableSpeaker unnamed(7, "", 1.0f, {}, {}, {});
    EXPECT_EQ(unnamed.label(), "Speaker #7");
    SendableSpeaker named(7, "Ada", 1.0f, {}, {}, {});
    EXPECT_EQ(named.label(), "Ada");
    EXPECT_NE(named, unnamed);
    // Equal hashes for unequal values are allowed; only the reverse would break hashed containers.
    EXPECT_EQ(std::hash<SendableSpeaker>{}(named), std::hash<SendableSpeaker>{}(unnamed));
}

TEST(SpeakerTest, SpeakersAreEqualByIdAlone) {
    const Speaker a({.id = "1", .currentEmbedding = {1, 0}});
    const Speaker b({.id = "1", .name = "other", .currentEmbedding = {0, 1}});
    EXPECT_EQ(a, b);
    // Values that compare equal must hash equally, so name and embedding may not influence the
    // hash either.
    EXPECT_EQ(std::hash<Speaker>{}(a), std::hash<Speaker>{}(b));
    EXPECT_NE(a, Speaker({.id = "2"}));
}

TEST(SpeakerTest, TheStoredFormRoundTripsAndIsReadAsStored) {
    Speaker s({.id = "3", .name = "Ada", .currentEmbedding = {3, 4}, .duration = 12.5f, .isPermanent = true});
    s.updateMainEmbedding(1.0f, std::vector<float>{1, 2}, Uuid::random(), 0.9f);
    const nlohmann::json j = s;
    const Speaker back = j.get<Speaker>();
    EXPECT_EQ(back.id(), "3");
    EXPECT_EQ(back.name, "Ada");
    // Embeddings and duration must come back exactly, whereas the two times may differ by less
    // than a microsecond.
    EXPECT_EQ(back.currentEmbedding, s.currentEmbedding);
    EXPECT_EQ(back.duration, s.duration);
    EXPECT_LT(std::chrono::abs(back.createdAt - s.createdAt), 1us);
    EXPECT_LT(std::chrono::abs(back.updatedAt - s.updatedAt), 1us);
    EXPECT_EQ(back.updateCount, 2);
    ASSERT_EQ(back.rawEmbeddings.size(), 1u);
    EXPECT_EQ(back.rawEmbeddings[0].segmentId, s.rawEmbeddings[0].segmentId);
    EXPECT_TRUE(back.isPermanent);

    // No normalisation and no cap when read.
    nlohmann::json raw = j;
    // A vector of length 5 stays as stored, so reading must not go through the steps that creation
    // uses.
    raw["currentEmbedding"] = {3, 4};
    raw["rawEmbeddings"] = nlohmann::json::array();
    for (int i = 0; i < 60; ++i) raw["rawEmbeddings"].push_back(j["rawEmbeddings"][0]);
    const Speaker stored = raw.get<Speaker>();
    EXPECT_EQ(stored.currentEmbedding, (std::vector<float>{3, 4}));
    EXPECT_EQ(stored.rawEmbeddings.size(), 60u);

    for (const char* key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
                            "rawEmbeddings", "isPermanent"}) {
        // A new copy for each key, so that exactly one key is absent at a time.
        nlohmann::json lacking = j;
        lacking.erase(key);
        EXPECT_ANY_THROW(lacking.get<Speaker>()) << key;
    }
    nlohmann::json badSegment = j;
    badSegment["rawEmbeddings"][0]["segmentId"] = "not-a-uuid";
    EXPECT_ANY_THROW(badSegment.get<Speaker>());
    // However long the bad value, the message quotes a short excerpt.
    badSegment["rawEmbeddings"][0]["segmentId"] = std::string(100'000, 'z');
    try {
        (void)badSegment.get<Speaker>();
        ADD_FAILURE() << "accepted";
    } catch (const vd::json::JsonError& e) {
        // Exactly 32 of the 100,000 characters are quoted. Another exception type would not be
        // caught here and would fail the test.
        EXPECT_EQ(std::string(e.what()), "The value of \"segmentId\" is not a UUID: " + std::string(32, 'z'));
    }
    nlohmann::json noTimestamp = j;
    noTimestamp["rawEmbeddings"][0].erase("timestamp");
    EXPECT_ANY_THROW(noTimestamp.get<Speaker>());
}

}  // namespace
}  // namespace vd::speech
