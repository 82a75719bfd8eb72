#pragma once

// The working lists of one rescoring pass, shared by the pass files of the
// rescorer (not a public header).

#include <map>
#include <optional>
#include <string_view>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace vd::speech {

// The pieces of TEXT between any of SEPARATORS, empty ones not counted.
inline int piecesBetween(std::string_view text, std::string_view separators) {
    int count = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(separators, at);
        if (start == std::string_view::npos) break;
        ++count;
        const auto end = text.find_first_of(separators, start);
        at = end == std::string_view::npos ? text.size() : end;
    }
    return count;
}

struct VocabularyRescorer::PassState {
    const std::vector<WordTiming>& wordTimings;
    const CtcLogProbs& logProbs;
    double frameDuration;
    float cbw;
    double marginSeconds;
    CandidateEvidenceCollector* collector;
    bool* candidateFound;

    std::vector<ModifiedWord> modifiedWords;
    std::set<int> replacedIndices;
    RecognizedVocabularySpans recognizedSpans;
    std::vector<PendingReplacement> pending;
    // normalizeForSimilarity of each word; the same after "’" is read as an
    // apostrophe; the word's pieces between hyphens (at least 1).
    std::vector<std::string> normalizedWords;
    std::vector<std::string> lexicalWords;
    std::vector<int> wordPieceCounts;
    bool noHyphenatedWords = true;
    // Texts that depend on the transcript alone, made once for all terms.
    std::map<std::pair<int, int>, std::string> windowTexts;
    std::map<std::pair<int, int>, std::string> normalizedWindows;

    PassState(const std::vector<WordTiming>& words, const CtcLogProbs& frames, double duration, float weight,
              double margin, CandidateEvidenceCollector* evidence, bool* found,
              const std::vector<CustomVocabularyTerm>& terms);

    // The words START ..< START + COUNT joined with single spaces, and that
    // text normalised.
    const std::string& windowText(int start, int count);
    const std::string& normalizedWindow(int start, int count);
    std::vector<int> indices(int start, int count) const;
    // A candidate over the words START ..< START + LENGTH.
    CTCMatchCandidate candidate(CandidateOrigin origin, int start, int length, const CustomVocabularyTerm& term,
                                const std::vector<int>& tokens, float similarity,
                                const std::optional<std::string>& alias);
};

}  // namespace vd::speech
