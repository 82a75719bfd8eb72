/*
 * Feeds hand-made speaker activity and cluster assignments to `OfflineReconstruction` and checks
 * the segments that come out. `windows` builds the segmentation, and the cluster lists give each
 * window's three local speakers a cluster index or a negative number for none. `buildSegments`
 * decides how many speakers each frame has, fills those places by votes and joins the frames into
 * segments, which `spans` reduces to speaker and times for comparison. Cluster 0 appears as S1 and
 * cluster 1 as S2.
 */
#include "speech/Diarizer/Offline/OfflineReconstruction.hpp"

#include <gtest/gtest.h>

#include "tests/speech/Diarizer/CategoryLog.hpp"

namespace vd::speech {
namespace {

// One window per entry of ACTIVITY, all starting at 0 s, each FRAMES frames
// of FD seconds; ACTIVITY[w][s] lists the frames [first, last) where local
// speaker s talks.
SegmentationOutput windows(const std::vector<std::vector<std::pair<int, int>>>& activity, std::size_t frames, double fd,
                           std::vector<double> offsets = {}) {
    SegmentationOutput output;
    for (const auto& speakers : activity) {
        LocalSpeakerActivity weights(frames, 3);
        for (std::size_t s = 0; s < speakers.size(); ++s) {
            // The end is exclusive, so {0, 0} marks no frame at all. A speaker left out of the
            // list stays silent, and no window may list more than the three that the activity has
            // room for.
            for (int f = speakers[s].first; f < speakers[s].second; ++f) weights.set(static_cast<std::size_t>(f), s);
        }
        output.activity.push_back(weights);
    }
    output.numChunks = static_cast<std::int64_t>(activity.size());
    output.numFrames = static_cast<std::int64_t>(frames);
    output.numSpeakers = 3;
    // Without offsets all windows lie on top of each other. Offsets that are given must number one
    // per window.
    output.chunkOffsets = offsets.empty() ? std::vector<double>(activity.size(), 0.0) : offsets;
    output.frameDuration = fd;
    return output;
}

struct Span {
    std::string speaker;
    float start;
    float end;
    // Compares the times exactly, without tolerance, so expected values must be the very floats
    // that the reconstruction gives.
    bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const std::vector<TimedSpeakerSegment>& segments) {
    std::vector<Span> out;
    for (const auto& s : segments) out.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
    return out;
}

// Lives in the namespace of `Span`, where gtest finds it by argument-dependent lookup and so
// prints readable spans on failure.
std::ostream& operator<<(std::ostream& os, const Span& s) { return os << s.speaker << " " << s.start << "-" << s.end; }

// The minimum defaults to 0 so that segments of a frame or two survive; tests about short segments
// pass their own.
OfflineDiarizerConfig config(double minimumSegment = 0.0) {
    OfflineDiarizerConfig c = OfflineDiarizerConfig::defaults();
    c.embedding.minSegmentDurationSeconds = minimumSegment;
    return c;
}

const std::vector<std::vector<double>> kTwoCentroids = {{1.0, 0.0}, {0.0, 1.0}};

TEST(OfflineReconstruction, CountsSpeakersByMeanActivityRoundingHalvesToEven) {
    struct Case {
        std::vector<std::vector<std::pair<int, int>>> activity;
        std::string histogram;
    };
    const std::pair<int, int> on{0, 1}, off{0, 0};
    const Case cases[] = {
        {{{on}, {on}, {on, on}, {on, on}, {on}}, "Speaker-count histogram 1:1"},  // 7 / 5
        {{{on, on}, {on}}, "Speaker-count histogram 2:1"},                        // 1.5
        {{{on, on, on}, {on, on}}, "Speaker-count histogram 2:1"},                // 2.5
        {{{off}, {on}, {off}, {off}}, "Speaker-count histogram 0:1"},             // 0.25
    };
    // Each case has a single frame shared by all its windows, so the histogram has one entry,
    // "speakers:1". The means 1.5 and 2.5 both give 2, whereas rounding halves up would give 3 for
    // the second.
    for (const Case& c : cases) {
        // A new capture for each case, so the list holds that case's histogram alone.
        vd::test::LogCapture log;
        const auto segmentation = windows(c.activity, 1, 1.0);
        // The third local speaker is unassigned in every window yet still counts: the 2.5 comes
        // from 3 + 2 active speakers over two windows.
        std::vector<std::vector<int>> clusters(c.activity.size(), {0, 1, -2});
        OfflineReconstruction(config()).buildSegments(segmentation, clusters, kTwoCentroids);
        EXPECT_EQ(test::categoryLines(log, "OfflineReconstruction", vd::sys::LogType::debug),
                  std::vector<std::string>{c.histogram});
    }
}

TEST(OfflineReconstruction, FillsMissingVotesByTieBreakAndNamesClustersFromOne) {
    // Both local speakers talk, but only cluster 1 has a vote: cluster 0
    // takes the second place. Unassigned (-1, -2) speakers count but vote
    // for nobody.
    const auto segmentation = windows({{{0, 10}, {0, 10}}}, 10, 0.5);
    const auto segments = OfflineReconstruction(config()).buildSegments(segmentation, {{1, -1, -2}}, kTwoCentroids);
    EXPECT_EQ(spans(segments), (std::vector<Span>{{"S1", 0, 5}, {"S2", 0, 5}}));
    // S2 carries the centroid of cluster 1, narrowed to float.
    EXPECT_EQ(segments[1].embedding, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_FLOAT_EQ(segments[1].qualityScore, 1.0f);
    EXPECT_FLOAT_EQ(segments[0].qualityScore, 0.0f);  // no activation of its own

    // Without centroids every frame goes to S1 with no embedding.
    const auto bare = OfflineReconstruction(config()).buildSegments(windows({{{2, 6}}}, 10, 0.5), {{-2, -2, -2}}, {});
    // Frames 2 to 5 of 0.5 s each run from 1 s to the end of frame 5 at 3 s.
    EXPECT_EQ(spans(bare), (std::vector<Span>{{"S1", 1, 3}}));
    EXPECT_TRUE(bare[0].embedding.empty());
}

TEST(OfflineReconstruction, LaysOverlappingWindowsOnOneGridAndClampsToTheCentroidCount) {
    // Two windows of 4 frames (1 s each) starting at 0 s and 2 s; all three
    // local speakers talk in the second, but there are only two clusters.
    const auto segmentation = windows({{{0, 4}}, {{0, 4}, {0, 4}, {0, 4}}}, 4, 1.0, {0.0, 2.0});
    // The grid has six frames. Frames 0-1 lie in the first window only and count 1, for S1. Frames
    // 2-3 lie in both and count (1 + 3) / 2 = 2. Frames 4-5 lie in the second only and count 3,
    // cut to the two clusters.
    const auto segments =
        OfflineReconstruction(config()).buildSegments(segmentation, {{0, -2, -2}, {1, 0, 1}}, kTwoCentroids);
    EXPECT_EQ(spans(segments), (std::vector<Span>{{"S1", 0, 6}, {"S2", 2, 6}}));
}

TEST(OfflineReconstruction, MergesCloseSegmentsOfOneSpeakerWeightingQuality) {
    // The input is out of order on purpose. Sorted by start, S2 has a gap of 0.05 s, within the
    // limit of 0.1 s, and becomes one segment. S1 overlaps S2 and both stay, as merging looks at
    // one speaker at a time.
    const auto merged = OfflineReconstruction::mergeSegments(
        {TimedSpeakerSegment({"S2", {}, 2.05f, 3.0f, 0.5f}), TimedSpeakerSegment({"S2", {}, 1.0f, 2.0f, 1.0f}),
         TimedSpeakerSegment({"S1", {}, 3.5f, 3.7f, 1.0f}), TimedSpeakerSegment({"S2", {}, 3.2f, 4.0f, 1.0f})},
        0.1);
    // 3.2 s is 0.2 s after the merged end: too far.
    EXPECT_EQ(spans(merged), (std::vector<Span>{{"S2", 1.0f, 3.0f}, {"S2", 3.2f, 4.0f}, {"S1", 3.5f, 3.7f}}));
    // Weighted by duration: 1 s at 1.0 and 0.95 s at 0.5 give about 0.756, with the gap left out
    // of the weights.
    EXPECT_NEAR(merged[0].qualityScore, (1.0 * 1.0 + 0.95 * 0.5) / 1.95, 1e-6);
}

TEST(OfflineReconstruction, DropsShortSegmentsAndCutsOverlapsWhenAsked) {
    // 99 and 100 frames of 0.01 s around the 1 s minimum.
    const auto shortAndLong = windows({{{0, 99}, {200, 300}}}, 300, 0.01);
    const auto kept = OfflineReconstruction(config(1.0)).buildSegments(shortAndLong, {{0, 1, -2}}, kTwoCentroids);
    // The run of 0.99 s goes, while the run of exactly 1 s stays, so the minimum is inclusive.
    EXPECT_EQ(spans(kept), (std::vector<Span>{{"S2", 2.0f, 3.0f}}));

    OfflineDiarizerConfig exclusive = config(1.0);
    exclusive.postProcessing.exclusiveSegments = true;
    const auto overlapping = windows({{{0, 10}, {8, 20}}}, 20, 0.5);
    const auto cut = OfflineReconstruction(exclusive).buildSegments(overlapping, {{0, 1, -2}}, kTwoCentroids);
    // S1 covers 0-5 s and S2 4-10 s. The shared second stays with the earlier segment and S2
    // starts at 5 s.
    EXPECT_EQ(spans(cut), (std::vector<Span>{{"S1", 0, 5}, {"S2", 5, 10}}));
    // S2 keeps 5 s of its 6 s, and its quality falls to that share.
    EXPECT_NEAR(cut[1].qualityScore, 5.0 / 6.0, 1e-6);
}

TEST(OfflineReconstruction, ReembedsRunsNobodyVotedFor) {
    OfflineDiarizerConfig reembed = config();
    reembed.zeroVoteReembed.enabled = true;
    // Frames 0-9 voted for cluster 0; frames 10-19 are speech of an
    // unassigned local speaker.
    const auto segmentation = windows({{{0, 10}, {10, 20}}}, 20, 0.1);
    std::vector<std::pair<double, double>> asked;
    const auto segments = OfflineReconstruction(reembed).buildSegments(
        segmentation, {{0, -2, -2}}, kTwoCentroids, [&](double a, double b) -> std::optional<std::vector<float>> {
            asked.emplace_back(a, b);
            return std::vector<float>{0.1f, 0.9f};
        });
    // One request for the whole run of ten frames, not one for each frame.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NEAR(asked[0].first, 1.0, 1e-9);
    EXPECT_NEAR(asked[0].second, 2.0, 1e-9);
    // The returned embedding {0.1, 0.9} lies nearest to the second centroid, so the run moves from
    // the tie-break's choice to S2.
    EXPECT_EQ(spans(segments), (std::vector<Span>{{"S1", 0.0f, 1.0f}, {"S2", 1.0f, 2.0f}}));

    // Opened after the first run, so it records only the run whose callback gives no embedding.
    vd::test::LogCapture log;
    const auto kept = OfflineReconstruction(reembed).buildSegments(
        segmentation, {{0, -2, -2}}, kTwoCentroids, [](double, double) { return std::optional<std::vector<float>>(); });
    // With no embedding to go by, the tie-break's cluster 0 stands and the two runs join into one
    // S1 segment.
    EXPECT_EQ(spans(kept), (std::vector<Span>{{"S1", 0.0f, 2.0f}}));
    EXPECT_EQ(test::categoryLines(log, "OfflineReconstruction", vd::sys::LogType::error),
              std::vector<std::string>{
                  "Zero-vote re-embed [1.00s\u20132.00s]: embedding failed; keeping tie-break assignment"});
}

TEST(OfflineReconstruction, SpeakerDatabaseHoldsMeanEmbeddings) {
    const std::vector<TimedSpeakerSegment> segments = {TimedSpeakerSegment({"S1", {1.0f, 3.0f}, 0, 1, 1}),
                                                       TimedSpeakerSegment({"S2", {5.0f, 5.0f}, 0, 1, 1}),
                                                       TimedSpeakerSegment({"S1", {3.0f, 5.0f}, 2, 3, 1})};
    // Averages value by value over all segments of a speaker, adjacent or not: {1, 3} and {3, 5}
    // give {2, 4}. A speaker with one segment keeps its embedding as it is.
    const auto database = OfflineReconstruction(config()).buildSpeakerDatabase(segments);
    EXPECT_EQ(database.at("S1"), (std::vector<float>{2.0f, 4.0f}));
    EXPECT_EQ(database.at("S2"), (std::vector<float>{5.0f, 5.0f}));
    // An empty segmentation gives no segments, even though centroids are present.
    EXPECT_TRUE(OfflineReconstruction(config()).buildSegments(SegmentationOutput(), {}, kTwoCentroids).empty());
}

}  // namespace
}  // namespace vd::speech
