/*
 * Checks the rules that keep a replacement from damaging its surroundings, by calling the
 * rescorer's static helpers on hand-built words and candidates, without models or audio. Word
 * timings and terms first give the recognised spans; these then decide whether a candidate may
 * replace its words and how far its audio search may reach. The last test settles competing
 * replacements, first by words and then by audio frames. Times are multiples of the frame length,
 * so the expected frame numbers are exact.
 */
#include <gtest/gtest.h>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace vd::speech {
namespace {

using R = VocabularyRescorer;
using Range = R::Range;
using Strings = std::vector<std::string>;

// Words of 0.25 s each, starting at 0, 0.5, 1.0 … seconds (times that
// divide exactly into frames of 0.125 s).
std::vector<R::WordTiming> wordsOf(const Strings& texts) {
    std::vector<R::WordTiming> out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Word 2 runs from 1.0 to 1.25 s, which is frames 8 to 10 at 0.125 s each. A gap of two
        // frames separates neighbouring words.
        out.push_back(R::WordTiming{texts[i], 0.5 * static_cast<double>(i), 0.5 * static_cast<double>(i) + 0.25,
                                    std::nullopt, std::nullopt});
    }
    return out;
}

// Builds a candidate for the words from first to first + count - 1. The count must be at least 1
// and the range must lie inside words, as the elements are read unchecked. The similarity is
// whatever the caller passes and isn't computed from the phrase, so a test can set it against the
// spelling.
R::CTCMatchCandidate candidateOver(const std::vector<R::WordTiming>& words, int first, int count, std::string term,
                                   float similarity = 0.7f) {
    R::CTCMatchCandidate c;
    c.vocabTerm = std::move(term);
    c.similarity = similarity;
    c.spanLength = count;
    for (int i = first; i < first + count; ++i) {
        c.spanIndices.push_back(i);
        c.originalPhrase += (i > first ? " " : "") + words[static_cast<std::size_t>(i)].word;
    }
    c.spanStartTime = words[static_cast<std::size_t>(first)].startTime;
    c.spanEndTime = words[static_cast<std::size_t>(first + count - 1)].endTime;
    return c;
}

TEST(SpanProtection, BoundaryPunctuation) {
    // Opening marks come from the first word and closing marks from the last. A mark the
    // replacement already ends with isn't doubled: "Kubernetes!" over "netes!?" gains only the
    // "?". A word made of punctuation alone contributes nothing, and an empty replacement stays
    // empty.
    const std::vector<std::tuple<std::string, Strings, std::string>> cases = {
        {"Kubernetes", {"cuber", "netes,"}, "Kubernetes,"},
        {"Kubernetes", {"(cuber", "netes,"}, "(Kubernetes,"},
        {"Kubernetes.", {"netes."}, "Kubernetes."},
        {"Kubernetes", {"cuber", ","}, "Kubernetes"},
        {"Kubernetes", {"(", "cuber"}, "Kubernetes"},
        {"Kubernetes", {"", "netes?!"}, "Kubernetes?!"},
        {"Kubernetes!", {"netes!?"}, "Kubernetes!?"},
        {"", {"netes."}, ""},
        {"K", {}, "K"},
    };
    for (const auto& [replacement, words, expected] : cases) {
        EXPECT_EQ(R::preservingBoundaryPunctuation(replacement, words), expected) << replacement;
    }
}

TEST(SpanProtection, Possessives) {
    EXPECT_EQ(R::preservingPossessive("Kubernetes", "cubernetes's"), "Kubernetes's");
    // The typographic apostrophe is recognised too, and it is carried over as heard rather than
    // turned into a plain one.
    EXPECT_EQ(R::preservingPossessive("Acme", "acmes\xE2\x80\x99s"), "Acme\xE2\x80\x99s");
    EXPECT_EQ(R::preservingPossessive("Acme", "'s"), "Acme");
    EXPECT_EQ(R::preservingPossessive("Acme's", "acme's"), "Acme's");
    // Without its apostrophe "jone's" already spells the term, so the s belongs to the name and
    // nothing is added. In "cubernetes's" above, the s comes on top of the name.
    EXPECT_EQ(R::preservingPossessive("Jones", "jone's"), "Jones");
    EXPECT_EQ(R::preservingPossessive("Jones", "joness'"), "Jones'");
    // A bare apostrophe marks a possessive only on a term that ends in s, so "Jones" takes it and
    // "Acme" doesn't.
    EXPECT_EQ(R::preservingPossessive("Acme", "acmes'"), "Acme");
    EXPECT_EQ(R::preservingPossessive("Acme", "acme"), "Acme");
    EXPECT_EQ(R::preservingPossessive("Acme", "\"acme's\","), "Acme's");
}

TEST(SpanProtection, CanonicalMatchesAndCloseSpellings) {
    EXPECT_TRUE(R::isCanonicalMatch("acme", "acme"));
    EXPECT_TRUE(R::isCanonicalMatch("acme's", "acme"));
    // A form that is itself possessive takes no second "'s".
    EXPECT_FALSE(R::isCanonicalMatch("mcdonald's's", "mcdonald's"));
    EXPECT_TRUE(R::isCanonicalMatch("cars'", "cars"));
    EXPECT_FALSE(R::isCanonicalMatch("car", "acme"));

    const auto words = wordsOf({"kubernetis", "postgrass"});
    // The similarity is set low on purpose, so that the spelling has to carry the decision.
    auto c = candidateOver(words, 0, 1, "Kubernetes", 0.5f);
    EXPECT_TRUE(R::isCloseSpelling(c));  // one edit in ten
    c.similarity = 0.85f;
    c.originalPhrase = "zzz";
    EXPECT_TRUE(R::isCloseSpelling(c));  // the similarity decides first
    c = candidateOver(words, 1, 1, "PostgreSQL", 0.5f);
    // "postgrass" is three edits from "postgresql", 0.7 over ten letters, which is too far.
    // Against the alias "postgras" set below it is one edit in nine, about 0.89, and passes.
    EXPECT_FALSE(R::isCloseSpelling(c));
    c.matchedAlias = "postgras";
    EXPECT_TRUE(R::isCloseSpelling(c));
    EXPECT_TRUE(R::isTextSupportedRepetition(c));
    c.matchedAlias.reset();
    EXPECT_FALSE(R::isTextSupportedRepetition(c));
    c.similarity = 1.0f;
    EXPECT_TRUE(R::isTextSupportedRepetition(c));
}

TEST(SpanProtection, RecognisedSpansAreKeptWhole) {
    const auto words = wordsOf({"we", "use", "new", "york", "times", "acme's", "today"});
    const std::vector<CustomVocabularyTerm> terms = {CustomVocabularyTerm("New York Times"),
                                                     CustomVocabularyTerm("Acme"), CustomVocabularyTerm("York"),
                                                     CustomVocabularyTerm("Nine words are far too many for this ok")};
    const auto spans = R::recognizedVocabularySpans(words, terms);
    // Overlapping spans are all kept, in order of their start: "york" is listed inside "new york
    // times". The possessive "acme's" counts as the term and is filed under "acme".
    EXPECT_EQ(spans.orderedSpans, (std::vector<Range>{{2, 5}, {3, 4}, {5, 6}}));
    EXPECT_EQ(spans.spansByForm.at("acme"), (std::vector<Range>{{5, 6}}));

    // Cutting "new york times" apart is refused; replacing it whole with a
    // text that keeps "york" in its middle is fine.
    EXPECT_FALSE(R::preservesRecognizedSpans(candidateOver(words, 3, 3, "York Times Acme"), spans, words));
    EXPECT_TRUE(R::preservesRecognizedSpans(candidateOver(words, 2, 3, "New York Times"), spans, words));
    // The candidate covers the whole of "new york times", but its text drops the recognised "york"
    // inside it, so it is refused.
    EXPECT_FALSE(R::preservesRecognizedSpans(candidateOver(words, 2, 3, "Newark Tribune"), spans, words));
    EXPECT_TRUE(R::preservesRecognizedSpans(candidateOver(words, 0, 2, "Weuse"), spans, words));
    auto none = candidateOver(words, 0, 1, "We");
    // With no indices there are no words to check against, and the answer is a refusal rather than
    // a pass.
    none.spanIndices.clear();
    EXPECT_FALSE(R::preservesRecognizedSpans(none, spans, words));
}

TEST(SpanProtection, SearchWindows) {
    const auto words = wordsOf({"the", "tall", "york", "times", "today"});
    const std::vector<CustomVocabularyTerm> terms = {CustomVocabularyTerm("York Times"), CustomVocabularyTerm("Times")};
    const auto spans = R::recognizedVocabularySpans(words, terms);
    const double frame = 0.125;  // the margin of 0.5 s is 4 frames
    // The term already said over the span: nothing to search.
    auto window = R::protectedSearchWindow(candidateOver(words, 2, 2, "York Times"), words, spans, frame, 50, 0.5);
    // The span covers frames 8 to 14, and the margin would open the window to 4 to 18. An empty
    // range at the window's start stands for "nothing to search".
    EXPECT_EQ(window.frames, (Range{4, 4}));
    // "tall" for "Tall Times": the term's tail "times" said later bounds the
    // window, but is not adjacent.
    window = R::protectedSearchWindow(candidateOver(words, 1, 1, "Tall Times"), words, spans, frame, 50, 0.5);
    // "tall" covers frames 4 to 6, which the margin widens to 0 to 10. "times" only begins at
    // frame 12, so its bound isn't reached.
    EXPECT_EQ(window.frames, (Range{0, 10}));
    EXPECT_FALSE(window.createsAdjacentDuplicate);
    // "york" for "Kork Times" with "times" right after: a duplicate would
    // stand next to itself; the window ends where "times" begins.
    window = R::protectedSearchWindow(candidateOver(words, 2, 1, "Kork Times"), words, spans, frame, 50, 0.5);
    EXPECT_TRUE(window.createsAdjacentDuplicate);
    // "york" covers frames 8 to 10, and the margin would reach 14. "times" starts at 1.5 s, frame
    // 12, and cuts the window there, so the search can't use the audio of the "times" already in
    // the text.
    EXPECT_EQ(window.frames, (Range{4, 12}));
    // The window is clipped to the frames.
    window = R::protectedSearchWindow(candidateOver(words, 4, 1, "Toady"), words, spans, frame, 13, 0.5);
    // "today" starts at frame 16, so the window opens at 12. Its end would be 22, but only 13
    // frames exist.
    EXPECT_EQ(window.frames, (Range{12, 13}));
}

TEST(Arbitration, OrderBucketsAndDisplacement) {
    // Makes a replacement that has already won its comparison. Without frame ranges, as in the
    // first cases, only shared words can bring two of them into conflict.
    const auto pending = [](std::vector<int> span, float similarity, std::string term,
                            std::optional<Range> acoustic = std::nullopt, std::optional<Range> source = std::nullopt) {
        R::PendingReplacement p;
        p.candidate.spanIndices = std::move(span);
        p.candidate.spanLength = static_cast<int>(p.candidate.spanIndices.size());
        p.candidate.vocabTerm = std::move(term);
        p.similarity = similarity;
        p.result.shouldReplace = true;
        p.result.acousticFrameRange = acoustic;
        p.result.sourceFrameRange = source;
        return p;
    };
    const auto accepted = [](const R::ReplacementArbitration& a) {
        std::vector<float> out;
        for (const auto& p : a.accepted) out.push_back(p.similarity);
        return out;
    };
    // Same bucket (19), same length: the higher similarity.
    EXPECT_EQ(accepted(R::arbitratePendingReplacements({pending({3}, 0.93f, "A"), pending({3}, 0.96f, "B")}, {})),
              std::vector<float>{0.96f});
    // Same bucket (18): the shorter span first.
    EXPECT_EQ(accepted(R::arbitratePendingReplacements({pending({3, 4}, 0.91f, "A"), pending({4}, 0.90f, "B")}, {})),
              std::vector<float>{0.90f});
    // Times twenty, these similarities are 17.5 and 18.5, right on the rounding edges of the
    // buckets, and the higher one must still win.
    EXPECT_EQ(accepted(R::arbitratePendingReplacements({pending({1}, 0.875f, "A"), pending({1}, 0.925f, "B")}, {})),
              std::vector<float>{0.925f});
    // Occupied words are never touched.
    EXPECT_TRUE(R::arbitratePendingReplacements({pending({2}, 0.9f, "A")}, {2}).accepted.empty());

    // The same term twice on overlapping audio: a nested placement displaces
    // an earlier one that is not; two placements that are not nested keep
    // the first.
    const auto early = pending({2}, 0.95f, "Acme", Range{10, 20}, Range{0, 5});
    // Its matched audio, 12 to 18, lies inside its own words' frames, 10 to 20. The audio of the
    // earlier one, 10 to 20, lies outside its words at 0 to 5. So the nested one wins despite the
    // lower similarity, 0.90 against 0.95.
    const auto nested = pending({9}, 0.90f, "Acme", Range{12, 18}, Range{10, 20});
    auto result = R::arbitratePendingReplacements({early, nested}, {});
    ASSERT_EQ(result.accepted.size(), 1u);
    EXPECT_EQ(result.accepted[0].candidate.spanIndices, std::vector<int>{9});
    // The same audio, but its words are now at 30 to 40, so neither placement is nested and the
    // one accepted first stays.
    const auto late = pending({9}, 0.90f, "Acme", Range{12, 18}, Range{30, 40});
    result = R::arbitratePendingReplacements({early, late}, {});
    ASSERT_EQ(result.accepted.size(), 1u);
    EXPECT_EQ(result.accepted[0].candidate.spanIndices, std::vector<int>{2});
    // Different terms on overlapping audio are not duplicates.
    EXPECT_EQ(R::arbitratePendingReplacements({early, pending({9}, 0.9f, "Zenith", Range{12, 18}, Range{30, 40})}, {})
                  .accepted.size(),
              2u);
}

}  // namespace
}  // namespace vd::speech
