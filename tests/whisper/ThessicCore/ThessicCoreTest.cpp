// The core module: locks, early-stop flags, logging, machine facts and text
// helpers, model state, progress and the compute-unit names.

#include "tests/whisper/support/LogCapture.hpp"
#include "whisper/ThessicCore/ConcurrencyUtilities.hpp"
#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/Logging.hpp"
#include "whisper/ThessicCore/MLModelExtensions.hpp"
#include "whisper/ThessicCore/ModelState.hpp"
#include "whisper/ThessicCore/Progress.hpp"
#include "whisper/ThessicCore/PropertyLockJson.hpp"
#include "whisper/ThessicCore/ThessicCoreError.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

namespace vd::whisper {
namespace {

using test::LogCapture;

// Locks and per-window flags are checked for consistent values across threads and after
// exceptions, and logging through a capture that collects the written lines. Rounding, text
// helpers, model states, progress and unit names are compared with expected results for fixed
// inputs. The tests do not depend on each other, but inside a logging test the capture must exist
// before the call it is meant to record.
struct Named {
    PropertyLock<std::string> name;
};
// The lock is passed on as it is, without get(), so its own JSON conversion has to write the inner
// value. Both functions must stay in the namespace of Named, where nlohmann::json finds them by
// argument-dependent lookup.
void to_json(nlohmann::json& j, const Named& n) { j = nlohmann::json{{"name", n.name}}; }
// at() throws if the key is missing, and get_to writes into the lock that already exists.
void from_json(const nlohmann::json& j, Named& n) { j.at("name").get_to(n.name); }

TEST(PropertyLockTest, IsTransparentToJsonAndRoundTrips) {
    Named record{PropertyLock<std::string>("Ada")};
    const nlohmann::json j = record;
    // The text holds a plain string under "name", with no extra object for the lock.
    EXPECT_EQ(j.dump(), R"({"name":"Ada"})");
    const Named back = j.get<Named>();
    EXPECT_EQ(back.name.get(), "Ada");
}

TEST(PropertyLockTest, ConcurrentModificationsByOneWriterAndManyReadersStayConsistent) {
    PropertyLock<std::vector<int>> values;
    std::thread writer([&] {
        // The append runs inside modify, so a reader cannot see the vector halfway through
        // growing.
        for (int i = 0; i < 1000; ++i) values.modify([&](std::vector<int>& v) { v.push_back(i); });
    });
    std::thread reader([&] {
        for (int i = 0; i < 1000; ++i) {
            // The loop works on a copy, so it holds no lock while the writer goes on. The writer
            // appends 0, 1, 2 and so on, so element k must equal k in a snapshot of any length.
            const auto copy = values.get();
            for (std::size_t k = 0; k < copy.size(); ++k) ASSERT_EQ(copy[k], static_cast<int>(k));
        }
    });
    // Both threads are joined before the final size is read; destroying a joinable std::thread
    // would end the process.
    writer.join();
    reader.join();
    EXPECT_EQ(values.get().size(), 1000u);
}

TEST(UnfairLockTest, AThrowingBodyLeavesTheLockFree) {
    UnfairLock lock;
    // If the lock stayed held after the exception, the next withLock could not get in. That call
    // also shows that the body's result is handed back.
    EXPECT_THROW(lock.withLock([]() -> int { throw std::runtime_error("body"); }), std::runtime_error);
    EXPECT_EQ(lock.withLock([] { return 7; }), 7);
}

TEST(EarlyStopActorTest, FlagsPerWindow) {
    EarlyStopActor actor;
    const Uuid a = Uuid::random(), b = Uuid::random();
    // An unknown window reads as false, the same as a stored false; only remove tells them apart,
    // with nullopt for a window that was not set.
    EXPECT_FALSE(actor.get(a));
    EXPECT_EQ(actor.remove(a), std::nullopt);
    actor.set(true, a);
    // The later write replaces the earlier one, and setting b leaves a untouched.
    actor.set(false, a);
    actor.set(true, b);
    EXPECT_FALSE(actor.get(a));
    EXPECT_TRUE(actor.get(b));
    // Returns the stored flag and erases it, so a second removal finds nothing.
    EXPECT_EQ(actor.remove(a), std::optional<bool>(false));
    EXPECT_EQ(actor.remove(a), std::nullopt);
    EXPECT_NE(a.toString(), b.toString());
    // 32 hexadecimal digits and four hyphens.
    EXPECT_EQ(a.toString().size(), 36u);
}

TEST(ThessicCoreErrorTest, DescriptionIsTheMessage) {
    const auto error = ThessicCoreError::invalidConfiguration("No model path available.");
    EXPECT_EQ(error.errorDescription(), "No model path available.");
    EXPECT_STREQ(error.what(), "No model path available.");
}

TEST(LoggingTest, LevelFiltersEachCall) {
    struct Case {
        Logging::LogLevel level;
        bool debug, info, error;
    };
    for (const auto& c :
         {Case{Logging::LogLevel::debug, true, true, true}, Case{Logging::LogLevel::info, false, true, true},
          Case{Logging::LogLevel::error, false, false, true}, Case{Logging::LogLevel::none, false, false, false}}) {
        // Created inside the loop, so each case has its own level and starts without lines from
        // the case before.
        LogCapture capture(c.level);
        Logging::debug("d");
        Logging::info("i");
        Logging::error("e");
        EXPECT_EQ(capture.contains("d"), c.debug) << toString(c.level);
        EXPECT_EQ(capture.contains("i"), c.info) << toString(c.level);
        EXPECT_EQ(capture.contains("e"), c.error) << toString(c.level);
    }
}

TEST(LoggingTest, ItemsAreJoinedInTheirPlainForms) {
    LogCapture capture(Logging::LogLevel::info);
    Logging::info("value", 1, 2.5);
    // Here the separator is given by the caller, while info joins its items with a space. The
    // debug line after it falls below the capture's level and must not appear.
    Logging::write(Logging::LogLevel::info, "-", "a", "b");
    Logging::debug("dropped");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"value 1 2.5", "a-b"}));
}

TEST(LoggingTest, RawValuesAndTimingLine) {
    // 0 and 5 lie outside the levels and give nullopt, while 4 is the valid level that silences
    // everything.
    EXPECT_EQ(Logging::levelFromRawValue(0), std::nullopt);
    EXPECT_EQ(Logging::levelFromRawValue(5), std::nullopt);
    EXPECT_EQ(Logging::levelFromRawValue(4), Logging::LogLevel::none);
    // The time is in seconds and the total in milliseconds: 0.5 s is 500 ms, which is 50% of 1000.
    // Zero runs print 0.00 ms per run instead of dividing by zero.
    EXPECT_EQ(Logging::formatTimeWithPercentage(0.5, 0, 1000), "  500.00 ms /      0 runs (    0.00 ms/run) 50.00%");
}

TEST(LoggingTest, MemoryLine) {
    LogCapture capture;
    Logging::logCurrentMemoryUsage("After load");
    // ASSERT ends the test here if the line is missing, because the next check reads element 0.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("After load - Memory usage: "), std::string::npos);
    EXPECT_GT(Logging::getMemoryUsage(), 0u);
}

TEST(FoundationExtensionsTest, RoundingInSinglePrecision) {
    EXPECT_FLOAT_EQ(rounded(2.345f, 1), 2.3f);
    // 2.25 is exact in binary, a true tie, and goes up to 2.3, not to the even digit 2.2. The
    // negative case below likewise moves away from zero.
    EXPECT_FLOAT_EQ(rounded(2.25f, 1), 2.3f);
    // Negative digits round to the left of the decimal point: 734.5 / 100 is 7.345, rounded to 7,
    // then scaled back to 700.
    EXPECT_FLOAT_EQ(rounded(734.5f, -2), 700.0f);
    EXPECT_FLOAT_EQ(rounded(-0.3335f, 3), -0.334f);
}

TEST(FoundationExtensionsTest, BatchesOrderedSetsAndTrimming) {
    // Seven items in threes give 3, 3 and 1; the short last batch is kept.
    const auto batches = batched(std::vector<int>{1, 2, 3, 4, 5, 6, 7}, 3);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[2], std::vector<int>{7});
    // The first occurrence of each item fixes its place, and later repeats are dropped.
    EXPECT_EQ(orderedSet(std::vector<std::string>{"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
    // The last argument is an upper limit: 1 removes one slash, 5 removes the two that exist, 0
    // removes none.
    EXPECT_EQ(trimmingFromEnd("path//", "/", 1), "path/");
    EXPECT_EQ(trimmingFromEnd("path//", "/", 5), "path");
    EXPECT_EQ(trimmingFromEnd("path//", "/", 0), "path//");
}

TEST(FoundationExtensionsTest, GlobMatchingHasNoFlags) {
    const std::vector<std::string> names = {"openai_whisper-base/a/b/c", ".hidden", "x/y", "other"};
    // The star also crosses slashes, so one star covers a/b/c. A lone star matches names with a
    // leading dot too.
    EXPECT_EQ(matchingGlob(names, "openai_whisper-base/*"), std::vector<std::string>{"openai_whisper-base/a/b/c"});
    EXPECT_EQ(matchingGlob(names, "*"), names);
    EXPECT_EQ(matchingGlob(names, "?/?"), std::vector<std::string>{"x/y"});
}

TEST(FoundationExtensionsTest, LastNaturalBoundaryPrefersSentenceThenClauseThenSpace) {
    // Stands in for a tokenizer: it returns one entry per run of non-space characters, and only
    // the number of entries matters. "one two" gives two.
    auto words = [](const std::string& t) {
        std::vector<int> out;
        bool inWord = false;
        for (char c : t) {
            if (c != ' ' && !inWord) out.push_back(1);
            inWord = c != ' ';
        }
        return out;
    };
    // The minimum is 3 and the text up to "five." has 5 words, so the sentence end is taken
    // although a comma also qualifies.
    EXPECT_EQ(lastNaturalBoundary("one two three, four five. six", 3, words),
              std::optional<std::string>("one two three, four five."));
    // The sentence end gives too few words; the earlier comma is not tried
    // within the same group, the clause mark is.
    EXPECT_EQ(lastNaturalBoundary("one two three, x. tail", 6, words), std::nullopt);
    // The text up to "four." has exactly 4 words, so the minimum is inclusive.
    EXPECT_EQ(lastNaturalBoundary("one two three, four. tail", 4, words),
              std::optional<std::string>("one two three, four."));
    EXPECT_EQ(lastNaturalBoundary("a b, c d. e", 2, words), std::optional<std::string>("a b, c d."));
    // Without punctuation the last space decides, and "alpha beta" meets the minimum of 2.
    EXPECT_EQ(lastNaturalBoundary("alpha beta gamma", 2, words), std::optional<std::string>("alpha beta"));
    EXPECT_EQ(lastNaturalBoundary("single", 1, words), std::nullopt);
    // A CR LF pair is one character and is not a line feed.
    EXPECT_EQ(lastNaturalBoundary("one two\r\nthree", 1, words), std::optional<std::string>("one"));
}

TEST(FoundationExtensionsTest, AbsolutePaths) {
    // HOME must be set for this test, since a std::string cannot be built from a null pointer.
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(resolveAbsolutePath("~/models"), home + "/models");
    EXPECT_EQ(resolveAbsolutePath("/abs/x"), "/abs/x");
    EXPECT_EQ(resolveAbsolutePath("rel"), std::filesystem::current_path().string() + "/rel");
}

TEST(FoundationExtensionsTest, MachineFactsAreReadOnce) {
    // Equal addresses mean that both calls return a reference to the same stored string, not a new
    // one.
    EXPECT_EQ(&ProcessInfo::hwModel(), &ProcessInfo::hwModel());
    EXPECT_FALSE(ProcessInfo::threads().empty());
    // An unknown key gives an empty string rather than an error.
    EXPECT_EQ(ProcessInfo::stringFromSysctl("no.such.key"), "");
}

TEST(ModelStateTest, DescriptionsAndBusyStates) {
    EXPECT_EQ(description(ModelState::prewarmed), "Specialized");
    EXPECT_EQ(description(ModelState::prewarming), "Specializing");
    EXPECT_EQ(description(ModelState::downloaded), "Downloaded");
    // The states that name work in progress are busy; the settled ones, including unloaded, are
    // not.
    for (auto s : {ModelState::unloading, ModelState::loading, ModelState::prewarming, ModelState::downloading})
        EXPECT_TRUE(isBusy(s));
    for (auto s : {ModelState::unloaded, ModelState::loaded, ModelState::prewarmed, ModelState::downloaded})
        EXPECT_FALSE(isBusy(s));
}

TEST(ProgressTest, ChildrenCountTowardsTheParent) {
    auto parent = Progress::make();
    parent->setTotalUnitCount(2);
    auto child = Progress::make();
    parent->addChild(child, 1);
    child->setTotalUnitCount(10);
    child->setCompletedUnitCount(5);
    // The child stands for 1 of the parent's 2 units and is half done: 0.5 / 2 = 0.25.
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.25);
    EXPECT_FALSE(parent->isFinished());
    child->setCompletedUnitCount(10);
    // The finished child supplies one unit and the parent's own count the other, which makes 2 of
    // 2.
    parent->setCompletedUnitCount(1);
    EXPECT_TRUE(parent->isFinished());
}

TEST(ComputeUnitsTest, Names) {
    EXPECT_EQ(description(vd::ml::ComputeUnits::all), "all");
    EXPECT_EQ(displayName(vd::ml::ComputeUnits::all), "All");
    // The display name is meant for people and may drop part of the unit's name, while description
    // keeps the identifier's spelling.
    EXPECT_EQ(displayName(vd::ml::ComputeUnits::cpuAndNeuralEngine), "Neural Engine");
    EXPECT_EQ(description(vd::ml::ComputeUnits::cpuAndGPU), "cpuAndGPU");
}

}  // namespace
}  // namespace vd::whisper
