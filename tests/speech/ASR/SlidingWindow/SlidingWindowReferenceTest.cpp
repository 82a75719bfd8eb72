// The window schedule and transcript state against a Python reference
// written from the description alone: the test records what the decoder
// answered for every window (from the token revisions), the reference
// replays the stream from those answers, and both must give the same
// windows, centres, token counts and texts, window for window.

#include "SlidingWindowTestSupport.hpp"

#include "tests/support/PythonReference.hpp"

#include <cmath>

namespace vd::speech::test {
namespace {

// Streams synthetic audio through the recogniser on the tiny models and holds each published
// window against a Python replay. A scenario pairs audio with a configuration; the audio is cut
// into uneven buffers, and the same list of sizes goes to the manager and to the reference. The
// decoder answers that the replay takes as input come from the token revisions, so the comparison
// covers windowing, token merging and text, not the model's own output. The stream has to be
// finished before the revisions are drained and turned into that input.
struct Scenario {
    std::string name;
    std::vector<float> audio;
    SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig();
};

// Cuts TOTAL samples into buffers by cycling through the pattern and clipping the last one to what
// is left. One round is 38848 samples, so 8 s (128000) takes three rounds, then 3000, 7001 and a
// clipped 1455. The zero entry yields an empty buffer: it leaves the position alone, but the index
// moves on, so the loop still ends.
std::vector<std::size_t> bufferSizes(std::size_t total) {
    static const std::size_t pattern[] = {3000, 7001, 12345, 500, 16000, 0, 2};
    std::vector<std::size_t> sizes;
    for (std::size_t at = 0, i = 0; at < total; ++i) {
        const std::size_t size = std::min(pattern[i % 7], total - at);
        sizes.push_back(size);
        at += size;
    }
    return sizes;
}

// Returns the largest seam drop the decoder answered, so that a scenario
// built for one can show it happened.
std::int64_t check(const Scenario& scenario) {
    SCOPED_TRACE(scenario.name);
    std::int64_t largestDrop = 0;
    SlidingWindowAsrManager manager(scenario.config);
    manager.loadModels(tinyModels());
    auto updates = manager.transcriptionUpdates();
    auto tokens = manager.tokenUpdates();
    manager.startStreaming();
    const auto sizes = bufferSizes(scenario.audio.size());
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
        manager.streamAudio(
            monoBuffer(std::vector<float>(scenario.audio.begin() + static_cast<std::ptrdiff_t>(at),
                                          scenario.audio.begin() + static_cast<std::ptrdiff_t>(at + size))));
        at += size;
    }
    const std::string finalText = manager.finish();
    const auto revisions = drain<SlidingWindowTokenUpdate>(tokens);
    EXPECT_FALSE(revisions.error);
    // ASSERT macros need a function that returns void, so a failed expectation is followed by a
    // plain return. The size check further down does the same, which also keeps the loop from
    // indexing past the shorter list.
    if (revisions.error) return 0;
    const auto published = drain<SlidingWindowTranscriptionUpdate>(updates).values;

    // The decoder's answers, read back from the revisions: stream frames are
    // one more than a timing's start (the decoder's emission delay).
    nlohmann::json windows = nlohmann::json::array();
    for (const auto& update : revisions.values) {
        // The terminal revision belongs to no window. As it comes last, leaving it out keeps entry
        // i of the JSON list in step with revisions.values[i] in the comparison.
        if (update.revision.isTerminal) continue;
        largestDrop = std::max(largestDrop, update.revision.previousTokenCount - update.revision.retainedTokenCount);
        nlohmann::json answer{{"tokens", nlohmann::json::array()},
                              {"frames", nlohmann::json::array()},
                              {"confidences", nlohmann::json::array()},
                              {"dropped", update.revision.previousTokenCount - update.revision.retainedTokenCount}};
        for (const auto& token : update.tokens) {
            answer["tokens"].push_back(token.tokenId);
            // Rounding is needed because a start such as 2.32 s divided by 0.08 may come out just
            // under 29, and cutting it off would name the wrong frame. Here 2.32 gives 29, and
            // adding one gives frame 30.
            answer["frames"].push_back(std::lround(token.startTime / 0.08) + 1);
            answer["confidences"].push_back(token.confidence);
        }
        windows.push_back(answer);
    }
    nlohmann::json pieces = nlohmann::json::object();
    for (const auto& [id, piece] : tinyModels().vocabulary) pieces[std::to_string(id)] = piece;
    nlohmann::json buffers = nlohmann::json::array();
    for (const std::size_t size : sizes) buffers.push_back(size);
    const nlohmann::json input{{"config",
                                {{"chunk", scenario.config.chunkSamples()},
                                 {"left", scenario.config.leftContextSamples()},
                                 {"right", scenario.config.rightContextSamples()},
                                 {"minContext", scenario.config.minContextForConfirmation},
                                 {"threshold", scenario.config.confirmationThreshold}}},
                               {"buffers", buffers},
                               {"pieces", pieces},
                               {"windows", windows}};
    const nlohmann::json reference = vd::test::runPythonReference(VD_REFERENCE_DIR "/replay_windows.py", input);

    EXPECT_EQ(reference["unused"], 0);
    const auto& expected = reference["windows"];
    EXPECT_EQ(expected.size(), windows.size());
    EXPECT_EQ(published.size(), windows.size());
    if (expected.size() != windows.size() || published.size() != windows.size()) return largestDrop;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("window " + std::to_string(i + 1));
        const auto& revision = revisions.values[i].revision;
        const auto& want = expected[i];
        EXPECT_EQ(revision.window.lowerBound, want["window"][0].get<std::int64_t>());
        EXPECT_EQ(revision.window.upperBound, want["window"][1].get<std::int64_t>());
        EXPECT_EQ(revision.center.lowerBound, want["center"][0].get<std::int64_t>());
        EXPECT_EQ(revision.center.upperBound, want["center"][1].get<std::int64_t>());
        EXPECT_EQ(revision.previousTokenCount, want["previous"].get<std::int64_t>());
        EXPECT_EQ(revision.retainedTokenCount, want["retained"].get<std::int64_t>());
        EXPECT_EQ(revision.stableTokenCount, want["stable"].get<std::int64_t>());
        EXPECT_EQ(published[i].text, want["text"].get<std::string>());
        EXPECT_EQ(published[i].isConfirmed, want["confirmed"].get<bool>());
        EXPECT_EQ(published[i].confirmedTranscript, want["confirmedText"].get<std::string>());
        EXPECT_EQ(published[i].volatileTranscript, want["volatileText"].get<std::string>());
    }
    EXPECT_EQ(manager.accumulatedTokens(), reference["tokens"].get<std::vector<int>>());
    EXPECT_EQ(finalText, reference["text"].get<std::string>());
    return largestDrop;
}

TEST(SlidingWindowReference, WindowsAndTextsFollowTheDescription) {
    if (!vd::test::pythonHas({"json", "unicodedata"})) GTEST_SKIP() << "no /usr/bin/python3";
    std::vector<Scenario> scenarios;
    // 8 s ends before the first full window of 13 s, so only the flush decodes; 13 s gives one
    // full window and a flush; 40 s gives three full windows and a flush.
    scenarios.push_back({"8 s", spokenAudio(8, {{10, 1}, {40, 10}, {70, 12}})});
    scenarios.push_back({"13 s", spokenAudio(13, {{10, 1}, {100, 10}, {150, 12}})});
    scenarios.push_back(
        {"40 s", spokenAudio(40, {{10, 1}, {100, 10}, {200, 11}, {300, 12}, {330, 13}, {420, 6}, {460, 2}, {480, 9}})});
    auto seam = spokenAudio(20, {{10, 1}, {30, 2}, {60, 10}, {170, 6}, {200, 11}, {230, 12}});
    // Each of these samples carries a token id divided by kMarkerScale. Sample 198400 starts frame
    // 155 counted from 0; sample 199040 starts frame 68 counted from 112000, where the second
    // window opens. So the two windows read different tokens, 3 and 5, for about the same moment,
    // and the earlier one has to give way.
    seam[155 * 1280] = static_cast<float>(3 / kMarkerScale);
    seam[155 * 1280 + 640] = static_cast<float>(5 / kMarkerScale);
    scenarios.push_back({"seam drop", seam});
    auto join = spokenAudio(20, {{164, 4}, {170, 6}, {200, 11}, {230, 12}});
    // Sample 206080 lies inside the first window, which ends at 208000, while the piece at frame
    // 164 (sample 209920) lies beyond it, so the word is split between two windows.
    join[161 * 1280] = static_cast<float>(3 / kMarkerScale);
    scenarios.push_back({"mid-word join", join});
    SlidingWindowAsrConfig unsure = SlidingWindowAsrConfig::defaultConfig();
    // The tiny models answer with a confidence of 0.95, so this threshold keeps windows from being
    // confirmed.
    unsure.confirmationThreshold = 0.96;
    scenarios.push_back({"low confidence", spokenAudio(30, {{10, 1}, {150, 10}, {250, 11}, {330, 12}}), unsure});
    // 5 s chunks (9 s windows) over 35 s, with "<unk>" and a word split by
    // a piece that does not start a word.
    scenarios.push_back(
        {"short chunks",
         spokenAudio(
             35, {{10, 1}, {40, 14}, {62, 3}, {66, 4}, {120, 10}, {180, 11}, {240, 7}, {300, 12}, {360, 13}, {420, 6}}),
         SlidingWindowAsrConfig::custom(5.0, 0.9)});
    for (const auto& scenario : scenarios) {
        const std::int64_t drop = check(scenario);
        if (scenario.name == "seam drop") {
            EXPECT_GT(drop, 0) << "the seam scenario dropped no token";
        }
    }
}

}  // namespace
}  // namespace vd::speech::test
