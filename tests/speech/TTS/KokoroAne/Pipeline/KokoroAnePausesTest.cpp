#include <gtest/gtest.h>

#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAnePauses.hpp"

using namespace vd::speech;
using namespace vd::speech::KokoroAnePauses;

namespace {

KokoroAneVocab vocabOf(const std::vector<std::string>& characters) {
    KokoroAneVocab::Map map;
    std::int32_t id = 1;
    for (const auto& c : characters) map[c] = id++;
    return KokoroAneVocab(std::move(map));
}

const KokoroAneVocab everything = vocabOf({"a", "b", ",", ".", " ", "!", "x"});
const PauseTable commaAndStop = {{",", 8}, {".", 20}};

}  // namespace

TEST(KokoroAnePauses, SpansGatherRunsOfMarksAndTrailingWhitespace) {
    EXPECT_TRUE(spans("a, b.", everything, nullptr, {}).empty());
    EXPECT_EQ(spans("a, b.", everything, nullptr, commaAndStop),
              (std::vector<Span>{{{2, 4}, 8, {1, 3}}, {{5, 6}, 20, {4, 5}}}));
    // Whitespace before a mark is not part of its span.
    EXPECT_EQ(spans("a ,. b", everything, nullptr, commaAndStop), (std::vector<Span>{{{3, 6}, 20, {2, 5}}}));
    // An unknown scalar neither counts nor breaks a run; a letter does.
    EXPECT_EQ(spans("a,?.b", everything, nullptr, commaAndStop), (std::vector<Span>{{{2, 4}, 20, {1, 4}}}));
    EXPECT_EQ(spans("a,b.", everything, nullptr, commaAndStop),
              (std::vector<Span>{{{2, 3}, 8, {1, 2}}, {{4, 5}, 20, {3, 4}}}));
}

TEST(KokoroAnePauses, SourceMapDecidesWhichScalarsAreMarks) {
    // The front end wrote "!" for the text's "?": the text's mark gives the
    // length; an unmapped position is no mark even when the table knows it;
    // a mapped character without a length falls back to the phoneme's own.
    const PauseTable table = {{"?", 12}, {",", 8}};
    const SourceMap onlyBang = {{1, "?"}};
    EXPECT_EQ(spans("a!b,", everything, &onlyBang, table), (std::vector<Span>{{{2, 3}, 12, {1, 2}}}));
    const SourceMap both = {{1, "?"}, {3, "x"}};
    EXPECT_EQ(spans("a!b,", everything, &both, table), (std::vector<Span>{{{2, 3}, 12, {1, 2}}, {{4, 5}, 8, {3, 4}}}));
}

TEST(KokoroAnePauses, ApplyForcesLengthsAndReportsInnerFrames) {
    struct Case {
        std::int32_t frames;
        std::vector<std::int32_t> after;
        std::vector<Range> ranges;
    };
    // Ids: boundary (2 frames), the span's two tokens (3, 4), boundary.
    const Case cases[] = {
        {20, {2, 16, 4, 1}, {{3, 21}}},
        {5, {2, 1, 4, 1}, {}},
        {1, {2, 1, 1, 1}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> durations = {2, 3, 4, 1};
        EXPECT_EQ(apply({{{1, 3}, c.frames, {0, 2}}}, durations), c.ranges) << c.frames;
        EXPECT_EQ(durations, c.after) << c.frames;
    }
    // One token lengthened to 2 frames leaves nothing inside; to 3 one frame.
    std::vector<std::int32_t> one = {1, 1, 1};
    EXPECT_TRUE(apply({{{1, 2}, 2, {0, 1}}}, one).empty());
    one = {1, 1, 1};
    EXPECT_EQ(apply({{{1, 2}, 3, {0, 1}}}, one), (std::vector<Range>{{2, 3}}));
    // Spans past the durations or empty are skipped.
    std::vector<std::int32_t> shortList = {1, 1};
    EXPECT_TRUE(apply({{{1, 3}, 50, {0, 2}}, {{1, 1}, 50, {0, 0}}}, shortList).empty());
    EXPECT_EQ(shortList, (std::vector<std::int32_t>{1, 1}));
}

TEST(KokoroAnePauses, SilenceFlattensPitchAndSetsTheBoundaryNoise) {
    const std::vector<std::int32_t> durations = {50, 100, 50};
    std::vector<float> f0(400, 7.0F), n(400);
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<float>(i);
    silence(f0, n, {{60, 70}}, durations);
    // e = 2; the boundary values are 0..99 and 300..399: upper middle 300.
    for (int i = 0; i < 400; ++i) {
        const bool inside = i >= 120 && i < 140;
        EXPECT_EQ(f0[i], inside ? 0.0F : 7.0F) << i;
        EXPECT_EQ(n[i], inside ? 300.0F : static_cast<float>(i)) << i;
    }
    struct Bad {
        std::size_t f0;
        std::size_t n;
        std::string got;
    };
    for (const Bad& b : {Bad{401, 401, "F0 401, N 401"}, Bad{400, 398, "F0 400, N 398"}, Bad{0, 0, "F0 0, N 0"}}) {
        std::vector<float> pitch(b.f0), noise(b.n);
        try {
            silence(pitch, noise, {{1, 2}}, durations);
            ADD_FAILURE() << b.got;
        } catch (const KokoroAneError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "KokoroAne stage 'prosody' returned unexpected shape (expected F0/N at a "
                      "multiple of 200 frames, got " +
                          b.got + ").");
        }
    }
}

TEST(KokoroAnePauses, SplitCutsAfterThePauseNearestTheMiddle) {
    const std::string text(100, 'a');
    const auto spanEnding = [](std::int64_t end) { return Span{{1, 2}, 5, {end - 1, end}}; };
    struct Case {
        std::vector<std::int64_t> ends;
        std::optional<std::size_t> cut;
    };
    for (const Case& c : {Case{{30, 50, 70}, 50}, Case{{40, 60}, 40}, Case{{100}, std::nullopt}}) {
        std::vector<Span> spans;
        for (auto e : c.ends) spans.push_back(spanEnding(e));
        const auto pieces = split(text, spans, nullptr);
        ASSERT_EQ(pieces.has_value(), c.cut.has_value());
        if (!pieces) continue;
        EXPECT_EQ(pieces->first.phonemes.size(), *c.cut);
        EXPECT_EQ(pieces->second.phonemes.size(), 100 - *c.cut);
        EXPECT_FALSE(pieces->first.sources.has_value());
    }
    // Scalars, not bytes, and source positions made relative to each piece.
    const SourceMap sources = {{0, "h"}, {2, ","}, {4, "w"}};
    const auto pieces = split("\u0259\u0259,\u0259\u0259", {{{3, 4}, 8, {2, 3}}}, &sources);
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->first.phonemes, "\u0259\u0259,");
    EXPECT_EQ(pieces->second.phonemes, "\u0259\u0259");
    EXPECT_EQ(pieces->first.sources, (SourceMap{{0, "h"}, {2, ","}}));
    EXPECT_EQ(pieces->second.sources, (SourceMap{{1, "w"}}));
}
