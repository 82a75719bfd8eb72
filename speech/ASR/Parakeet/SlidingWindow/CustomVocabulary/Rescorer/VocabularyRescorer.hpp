#pragma once

// Corrects a recognised transcript towards a custom vocabulary. Spans of
// the transcript spelled like a vocabulary term (one word, a compound of
// two or three words, a window of several words, or words the keyword
// spotter found the term in) are compared on the audio: the term's CTC
// tokens and the heard words' tokens are each aligned against the CTC head
// model's log-probabilities, the term's score gets a context-biasing boost,
// and the span is replaced only when the heard words score below the
// boosted term. Spans where the transcript already says a vocabulary term
// are protected.
//
// An immutable value built once per vocabulary; its entry points are
// synchronous, throw nothing and may run on any number of threads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/Shared/ASRTypes.hpp"
#include "speech/Shared/RescoringResult.hpp"
#include "speech/ASR/Shared/CtcTypes.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

// Whether a token piece starts a word: it begins with "▁" or a space.
bool isWordBoundary(std::string_view token);
// The piece without that first character.
std::string stripWordBoundaryPrefix(std::string_view token);

class VocabularyRescorer {
public:
    // A half-open range of indices (words, tokens, frames or UTF-8 bytes).
    struct Range {
        int lowerBound = 0;
        int upperBound = 0;

        bool empty() const noexcept { return lowerBound >= upperBound; }
        int count() const noexcept { return empty() ? 0 : upperBound - lowerBound; }
        bool contains(int index) const noexcept { return index >= lowerBound && index < upperBound; }
        // Both non-empty, each starting before the other ends.
        bool overlaps(const Range& other) const noexcept {
            return !empty() && !other.empty() && lowerBound < other.upperBound && other.lowerBound < upperBound;
        }
        friend bool operator==(const Range&, const Range&) = default;
        friend bool operator<(const Range& a, const Range& b) {
            return a.lowerBound != b.lowerBound ? a.lowerBound < b.lowerBound : a.upperBound < b.upperBound;
        }
    };

    struct Config {
        bool useAdaptiveThresholds = true;
        int referenceTokenCount = 3;
        // Terms of fewer tokens than the pivot get a tapered weight; 1
        // switches the taper off.
        std::int64_t shortTermCbwTaperPivot = 1;
        float shortTermCbwTaperExponent = 2.0f;
        // Similarity floors of spotter-anchored rescue candidates (one word,
        // several words); 0 raises nothing.
        float spotterRescueMinSimilarity = 0.0f;
        float spotterRescueMultiWordMinSimilarity = 0.0f;
        bool spotterRescueEnabled = true;
        // A confidently heard word that is not a close spelling gets no
        // positive boost.
        bool confidentWordBiasGate = true;

        // The switches of the environment (read once per process) and the
        // fixed defaults.
        static const Config& defaults();

        // BASE_CBW for a term of TOKEN_COUNT tokens: tapered below the pivot,
        // grown by log2(n / reference) × 0.3 above the reference count.
        float adaptiveCbw(float baseCbw, int tokenCount) const;

        friend bool operator==(const Config&, const Config&) = default;
    };

    using RescoringResult = vd::speech::RescoringResult;

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
        // Empty unless the caller fills it.
        std::vector<std::string> detectedTerms;

        friend bool operator==(const RescoreOutput&, const RescoreOutput&) = default;
    };

    enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
    static std::string_view rawValue(CandidateOrigin origin);
    static std::optional<CandidateOrigin> candidateOrigin(std::string_view raw);

    enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };
    static std::string_view rawValue(LegacyApplicationOutcome outcome);
    static std::optional<LegacyApplicationOutcome> legacyApplicationOutcome(std::string_view raw);

    // One considered candidate, as the diagnostic output shows it.
    struct CandidateEvidence {
        int candidateID = 0;
        CandidateOrigin origin = CandidateOrigin::termCentricSingleWord;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        // The replaced words when consecutive, else empty.
        Range wordRange;
        std::optional<Range> tokenRange;
        // UTF-8 bytes of the replaced words in the transcript.
        std::optional<Range> baseTextUTF8Range;
        std::optional<double> startTime;
        std::optional<double> endTime;
        bool comparisonPassed = false;
        LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
        std::string reason;

        friend bool operator==(const CandidateEvidence&, const CandidateEvidence&) = default;
    };

    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;

        friend bool operator==(const CandidateEvidenceOutput&, const CandidateEvidenceOutput&) = default;
    };

    struct WordTiming {
        std::string word;
        double startTime = 0;
        double endTime = 0;
        std::optional<Range> tokenRange;
        std::optional<float> minConfidence;

        friend bool operator==(const WordTiming&, const WordTiming&) = default;
    };

    struct TermFormKey {
        std::string text;
        std::vector<std::string> aliases;

        friend bool operator==(const TermFormKey&, const TermFormKey&) = default;
    };
    struct TermFormKeyHash {
        std::size_t operator()(const TermFormKey& key) const noexcept;
    };

    struct NormalizedForm {
        std::string normalized;
        int wordCount = 0;
        // Absent for the form of the term's own text.
        std::optional<std::string> matchedAlias;

        friend bool operator==(const NormalizedForm&, const NormalizedForm&) = default;
    };
    using NormalizedTermForms = std::unordered_map<TermFormKey, std::vector<NormalizedForm>, TermFormKeyHash>;

    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        int spanLength = 1;

        friend bool operator==(const CandidateMatch&, const CandidateMatch&) = default;
    };

    struct CTCMatchCandidate {
        CandidateOrigin origin = CandidateOrigin::termCentricSingleWord;
        std::string originalPhrase;
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<int> vocabTokens;
        float similarity = 0;
        int spanLength = 0;
        // Ascending and consecutive.
        std::vector<int> spanIndices;
        std::optional<Range> tokenRange;
        double spanStartTime = 0;
        double spanEndTime = 0;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        bool comparisonWasPerformed = false;
        float originalScore = 0;
        float boostedVocabScore = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;
        std::optional<Range> acousticFrameRange;
        std::optional<Range> sourceFrameRange;
    };

    struct PendingReplacement {
        std::optional<int> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;
    };

    struct ReplacementArbitration {
        std::vector<PendingReplacement> accepted;
    };

    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<std::optional<Range>> baseWordUTF8Ranges;
        std::vector<CandidateEvidence> candidates;
    };

    // Where the transcript already says a vocabulary term.
    struct RecognizedVocabularySpans {
        std::vector<Range> orderedSpans;
        std::map<std::string, std::vector<Range>> spansByForm;
    };

    struct ProtectedWindow {
        Range frames;
        bool createsAdjacentDuplicate = false;
    };

    struct ModifiedWord {
        std::string word;
        double startTime = 0;
        double endTime = 0;
    };

    // ---- construction ------------------------------------------------------

    // Loads the CTC tokenizer from CTC_MODEL_DIRECTORY (default: the 110M
    // head's folder) and prepares the vocabulary's forms. Throws the
    // tokenizer's CtcTokenizer::Error.
    static VocabularyRescorer create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                     const std::optional<std::filesystem::path>& ctcModelDirectory);

    // TOKENIZER may be null: comparisons then report "No tokenizer
    // available" and never replace.
    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                       std::shared_ptr<const CtcTokenizer> tokenizer);

    // A copy that walks the transcript and looks words up in a BK-tree of
    // the terms (the word-centric pass) instead of walking the vocabulary.
    VocabularyRescorer usingBKTree() const;

    const CtcKeywordSpotter& spotter() const noexcept { return spotter_; }
    const CustomVocabularyContext& vocabulary() const noexcept { return vocabulary_; }
    const Config& config() const noexcept { return config_; }
    bool useBKTree() const noexcept { return useBKTree_; }
    const NormalizedTermForms& normalizedTermForms() const noexcept { return normalizedTermForms_; }
    const std::set<std::string>& vocabularyNormalizedSet() const noexcept { return vocabularyNormalizedSet_; }

    // ---- entry points ------------------------------------------------------

    // TRANSCRIPT with the spans the comparison chose replaced. LOG_PROBS are
    // the CTC frames of the same audio, FRAME_DURATION seconds each; TOKEN
    // timings are in seconds from the start of that audio.
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const CtcLogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                                  float minSimilarity) const;
    // Every candidate considered, with its scores, ranges and outcome.
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;
    // Whether the transcript holds any candidate at all (no audio needed).
    bool hasCTCRescoringCandidates(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                   float minSimilarity) const;

    // Tokens grouped into words at word-start pieces; "<blank>", "<pad>" and
    // empty tokens are left out.
    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

    // ---- term forms --------------------------------------------------------

    static NormalizedTermForms prepareNormalizedForms(const CustomVocabularyContext& vocabulary);
    static std::vector<NormalizedForm> normalizedForms(const std::string& canonicalTerm,
                                                       const std::vector<std::string>& aliases);
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;

    // ---- text forms ----------------------------------------------------------

    // Lower-cased letters, marks, numbers, apostrophes and hyphens, words
    // separated by single spaces; everything else dropped.
    static std::string normalizeForSimilarity(std::string_view text);
    // 1 − edit distance / longer length, over lower-cased user-perceived
    // characters; 1 for two empty texts.
    static float stringSimilarity(std::string_view a, std::string_view b);
    // REPLACEMENT with its first character upper-cased when ORIGINAL starts
    // upper-case and REPLACEMENT lower-case.
    static std::string preserveCapitalization(std::string_view original, std::string_view replacement);
    // The part of TEXT between two UTF-8 offsets on character boundaries.
    static std::optional<std::string> substring(std::string_view text, Range utf8Range);
    // Whether a character (one user-perceived character) may begin or end a
    // word located in the transcript.
    static bool isSafeLexicalBoundary(std::string_view character);
    // The word proper inside LOCATED (UTF-8 offsets on character boundaries
    // of TEXT): quotation wrappers and sentence punctuation stripped.
    static std::optional<Range> lexicalUTF8Range(Range located, std::string_view text);
    // Each word located in BASE_TEXT, in order, when the placement is
    // unambiguous; absent for every word otherwise.
    static std::vector<std::optional<Range>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                        const std::vector<std::string>& words);

    // ---- candidate matching (word-centric pass) -------------------------------

    std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity, std::optional<float> searchFloor) const;

    // ---- passes ----------------------------------------------------------------

    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence,
                                                       bool* candidateFound) const;
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence,
                                                       bool* candidateFound) const;
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const CtcLogProbs& logProbs,
                                          double frameDuration, float cbw, double marginSeconds,
                                          const std::set<std::string>& vocabularyNormalizedSet,
                                          const RecognizedVocabularySpans& recognizedSpans,
                                          std::vector<PendingReplacement>& pendingReplacements,
                                          CandidateEvidenceCollector* candidateEvidence) const;

    // The words overlapping [start, end] (their leading consecutive run), or
    // the word whose midpoint is nearest the middle within FALLBACK_RADIUS.
    static std::vector<int> wordIndices(const std::vector<WordTiming>& words, double start, double end,
                                        double fallbackRadius);
    struct NearestWord {
        int index = 0;
        double delta = 0;
    };
    static std::optional<NearestWord> nearestWord(const std::vector<WordTiming>& words, double center);
    // The tokens of consecutive words whose token ranges adjoin.
    static std::optional<Range> tokenRange(const std::vector<int>& indices, const std::vector<WordTiming>& words);
    static const std::set<std::string>& stopwords();
    static const std::set<std::string>& multiWordStopwords();

    // ---- token evaluation --------------------------------------------------------

    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const std::vector<WordTiming>& wordTimings,
                                    const RecognizedVocabularySpans& recognizedSpans, const CtcLogProbs& logProbs,
                                    double frameDuration, float cbw, double marginSeconds) const;
    static bool isConfidentlyHeard(const CTCMatchCandidate& candidate, const std::vector<WordTiming>& wordTimings);
    float checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                float currentSimilarity, float minSimilarity) const;
    static std::string nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                  bool comparisonPassed);

    // ---- arbitration -------------------------------------------------------------

    static std::optional<int> recordCandidateEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                                      CandidateEvidenceCollector* candidateEvidence);
    static ReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                               const std::set<int>& occupiedIndices);
    RescoreOutput finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                       std::vector<ModifiedWord>& modifiedWords, std::set<int>& replacedIndices,
                                       std::vector<RescoringResult>& replacements,
                                       CandidateEvidenceCollector* candidateEvidence) const;
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                        const std::set<int>& appliedCandidateIDs);

    // ---- span protection -------------------------------------------------------

    static RecognizedVocabularySpans recognizedVocabularySpans(const std::vector<WordTiming>& wordTimings,
                                                               const std::vector<CustomVocabularyTerm>& canonicalTerms);
    static bool preservesRecognizedSpans(const CTCMatchCandidate& candidate,
                                         const RecognizedVocabularySpans& recognizedSpans,
                                         const std::vector<WordTiming>& wordTimings);
    static ProtectedWindow protectedSearchWindow(const CTCMatchCandidate& candidate,
                                                 const std::vector<WordTiming>& wordTimings,
                                                 const RecognizedVocabularySpans& recognizedSpans, double frameDuration,
                                                 int frameCount, double marginSeconds);
    static bool isCloseSpelling(const CTCMatchCandidate& candidate);
    static bool isTextSupportedRepetition(const CTCMatchCandidate& candidate);
    static std::string lexicalPhrase(const std::vector<std::string>& words, const std::vector<int>& indices);
    static bool isCanonicalMatch(const std::string& lexical, const std::string& canonicalKey);
    static std::string preservingPossessive(const std::string& replacement, const std::string& replaced);
    static std::string preservingBoundaryPunctuation(const std::string& replacement,
                                                     const std::vector<std::string>& spanWords);

private:
    struct PassState;
    // The key a term is compared under: its text normalised, with "’" read
    // as an apostrophe.
    static std::string canonicalKey(std::string_view text);
    RescoreOutput runPass(const std::string& transcript, const std::vector<WordTiming>& wordTimings,
                          const CtcLogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                          float minSimilarity, CandidateEvidenceCollector* candidateEvidence,
                          bool* candidateFound) const;
    // Compares, records and keeps CANDIDATE; true when the pass must stop
    // (a probe found its candidate).
    bool submit(const CTCMatchCandidate& candidate, PassState& state, bool checkSpans, bool probe) const;

    AppLogger logger_;
    CtcKeywordSpotter spotter_;
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer_;
    NormalizedTermForms normalizedTermForms_;
    std::set<std::string> vocabularyNormalizedSet_;
    bool useBKTree_;
    std::shared_ptr<const BKTree> bkTree_;
    int bkTreeMaxDistance_;
    Config config_;
};

}  // namespace vd::speech
