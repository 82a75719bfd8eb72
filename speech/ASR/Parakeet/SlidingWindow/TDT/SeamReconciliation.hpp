#pragma once

// Seam reconciliation between two windows of a stream, at the level of word
// pieces: where words start and end, which leading part of a window is
// already stable, and which tokens to drop on either side of a seam where
// the next window decodes the previous window's last word again.
//
// Pure functions of their arguments; callable from any thread.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vd::speech {

struct SeamReconciliation {
    SeamReconciliation() = delete;

    struct Word {
        std::string core;
        int frame = 0;
        int start = 0;
    };

    struct SeamDecision {
        int droppedPrevious = 0;
        int droppedCurrent = 0;
        friend bool operator==(const SeamDecision&, const SeamDecision&) = default;
    };

    // The two sides of a final window's seam: the previous window's tokens
    // with their global frames and pieces, where its trailing word starts,
    // the current window's tokens likewise, and what the decoder suppressed
    // before its emission point.
    struct FinalWindowSeam {
        std::vector<int> previousTokens;
        std::vector<int> previousTimestamps;
        std::vector<std::string> previousPieces;
        int trailingWordStart = 0;
        std::vector<int> currentTokens;
        std::vector<int> currentTimestamps;
        std::vector<std::string> currentPieces;
        std::vector<std::string> suppressedPieces;
        std::vector<int> suppressedTimestamps;
        // Previous tokens below this index are never dropped.
        int stableTokenFloor = 0;
        // How far past the trailing word a repeated word may start.
        int jitterFrames = 5;
        // How far apart two frames may be and still be the same moment.
        int frameTolerance = 10;

        static FinalWindowSeam defaults() { return FinalWindowSeam(); }
    };

    // ---- word pieces --------------------------------------------------------

    static bool isPunctuationPiece(const std::string& piece);
    static bool isWordBoundaryPiece(const std::string& piece);
    static bool startsWordPiece(const std::vector<std::string>& pieces, std::size_t index);
    static std::size_t wordExtent(const std::vector<std::string>& pieces, std::size_t from);
    static std::string wordCore(const std::vector<std::string>& pieces, std::size_t from = 0,
                                std::size_t to = std::string::npos);
    static std::vector<Word> words(const std::vector<std::string>& pieces, const std::vector<int>& timestamps,
                                   std::size_t upTo);
    static std::vector<std::string> firstWordPieces(const std::vector<std::string>& pieces);
    static std::optional<int> trailingWordStartIndex(const std::vector<std::string>& pieces);
    static bool spellingsAgree(const std::string& a, const std::string& b);

    // ---- stable prefixes ------------------------------------------------------

    // How many leading tokens will not change when the stream goes on.
    static int stableTokenCount(const std::vector<std::string>& pieces, const std::vector<int>& timestamps,
                                std::optional<AsrModelVersion> modelVersion);
    static bool opensMidWord(const std::vector<std::string>& pieces, std::optional<AsrModelVersion> modelVersion);
    static bool isUnspacedJitterCopy(const std::vector<int>& keptTokens, const std::vector<int>& keptTimestamps,
                                     int token, int timestamp, int jitterFrames, int frameTolerance);

    // ---- the seam ---------------------------------------------------------------

    static SeamDecision reconcileFinalWindowSeam(const FinalWindowSeam& seam);
};

}  // namespace vd::speech
