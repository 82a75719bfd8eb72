// Word pieces, word starts, stable prefixes and the word-by-word
// reconciliation of a stream's window seam.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/SeamReconciliation.hpp"

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/Shared/ASRConstants.hpp"
#include "speech/Shared/StringUtils.hpp"

#include <algorithm>
#include <cstdlib>

namespace vd::speech {

namespace {

// Matches a whole piece only: "'" or "-" standing alone is a joiner, while "'s" is not and passes
// as word material through its letter.
bool isJoiner(const std::string& text) { return text == "'" || text == "\xE2\x80\x99" || text == "-"; }

std::string withoutLeadingMark(const std::string& piece) {
    return vd::text::startsWith(piece, ASRConstants::sentencePieceWordBoundary)
               ? piece.substr(ASRConstants::sentencePieceWordBoundary.size())
               : piece;
}

// Trimmed text is empty or holds a scalar that is not punctuation.
bool isWordMaterial(const std::string& piece) {
    // Blank pieces count as word material, so an empty piece in the middle of a word does not end
    // it.
    const std::string trimmed(vd::text::trimBlanks(piece));
    if (trimmed.empty()) return true;
    for (char32_t c : vd::text::codePoints(trimmed))
        if (!vd::unicode::isPunctuation(c)) return true;
    return false;
}

}  // namespace

bool SeamReconciliation::isWordBoundaryPiece(const std::string& piece) {
    return vd::text::startsWith(piece, ASRConstants::sentencePieceWordBoundary) || vd::text::startsWith(piece, " ");
}

// One leading word mark and the surrounding blanks are removed first, so a marked comma is
// punctuation just like a bare one.
bool SeamReconciliation::isPunctuationPiece(const std::string& piece) {
    return unicode::isPunctuationOnly(vd::text::trimBlanks(withoutLeadingMark(piece)));
}

// A marked piece with word text starts a word at once. A marked joiner does so only when the next
// piece is unmarked and not punctuation, as in "▁'" + "cause"; a dash standing between two marked
// words starts none. The index must be below pieces.size().
bool SeamReconciliation::startsWordPiece(const std::vector<std::string>& pieces, std::size_t index) {
    const std::string& piece = pieces[index];
    if (!isWordBoundaryPiece(piece)) return false;
    if (!isPunctuationPiece(piece)) return true;
    const std::string core(
        vd::text::trimBlanks(vd::text::replaceAll(piece, ASRConstants::sentencePieceWordBoundary, "")));
    if (!isJoiner(core) || index + 1 >= pieces.size()) return false;
    const std::string& next = pieces[index + 1];
    return !isWordBoundaryPiece(next) && !isPunctuationPiece(next);
}

// Returns the index one past the word that begins at `from`, without checking that a word does
// begin there. A joiner stays inside the word only when word material follows: for "▁don", "'",
// "t", "," the joiner moves a from 1 to 3, the comma stops it, and the result is 3. A trailing
// apostrophe is left outside.
std::size_t SeamReconciliation::wordExtent(const std::vector<std::string>& pieces, std::size_t from) {
    std::size_t a = from + 1;
    while (a < pieces.size()) {
        const std::string& piece = pieces[a];
        if (isWordBoundaryPiece(piece)) break;
        if (isWordMaterial(piece)) {
            ++a;
            continue;
        }
        if (isJoiner(piece) && a + 1 < pieces.size() && !isWordBoundaryPiece(pieces[a + 1]) &&
            isWordMaterial(pieces[a + 1])) {
            a += 2;
            continue;
        }
        break;
    }
    return std::min(a, pieces.size());
}

// Builds the form in which words are compared: lower case, straight apostrophes, no blanks or
// punctuation at the ends, inner punctuation kept. "▁Don", "’", "t", "," gives "don't". The range
// is clamped to the pieces, and one holding only punctuation gives an empty core, which callers
// must handle before comparing.
std::string SeamReconciliation::wordCore(const std::vector<std::string>& pieces, std::size_t from, std::size_t to) {
    std::string joined;
    to = std::min(to, pieces.size());
    for (std::size_t i = from; i < to; ++i) joined += pieces[i];
    joined = vd::text::replaceAll(joined, ASRConstants::sentencePieceWordBoundary, " ");
    joined = vd::text::replaceAll(joined, "\xE2\x80\x99", "'");
    joined = vd::unicode::lowercased(joined);
    const std::u32string scalars = vd::text::codePoints(joined);
    auto drop = [](char32_t c) { return vd::text::isBlank(c) || vd::unicode::isPunctuation(c); };
    std::size_t b = 0;
    std::size_t e = scalars.size();
    while (b < e && drop(scalars[b])) ++b;
    while (e > b && drop(scalars[e - 1])) --e;
    return vd::text::encodeUtf8(std::u32string_view(scalars).substr(b, e - b));
}

// Pieces before the first word start and punctuation between words belong to no Word. Each Word
// takes its frame from its first piece, and its start is an index into `pieces`, so it can serve
// directly as a cut position.
std::vector<SeamReconciliation::Word> SeamReconciliation::words(const std::vector<std::string>& pieces,
                                                                const std::vector<int>& timestamps, std::size_t upTo) {
    const std::size_t n = std::min({pieces.size(), upTo, timestamps.size()});
    std::vector<Word> out;
    std::size_t i = 0;
    while (i < n) {
        if (!startsWordPiece(pieces, i)) {
            ++i;
            continue;
        }
        // upTo may fall inside a word, so its extent is clipped and the core then covers just the
        // pieces before the limit.
        const std::size_t end = std::min(n, wordExtent(pieces, i));
        out.push_back(Word{wordCore(pieces, i, end), timestamps[i], static_cast<int>(i)});
        i = end;
    }
    return out;
}

std::vector<std::string> SeamReconciliation::firstWordPieces(const std::vector<std::string>& pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (startsWordPiece(pieces, i)) {
            const std::size_t end = wordExtent(pieces, i);
            return std::vector<std::string>(pieces.begin() + static_cast<std::ptrdiff_t>(i),
                                            pieces.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return {};
}

// Scans back for the last marked piece, so marked punctuation counts here too, unlike in
// startsWordPiece. A hit at index 0 gives nullopt because no token would come before the word:
// "▁a", "▁b", "c" gives 1, "▁a", "c" gives nothing.
std::optional<int> SeamReconciliation::trailingWordStartIndex(const std::vector<std::string>& pieces) {
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (isWordBoundaryPiece(pieces[i])) {
            if (i >= 1) return static_cast<int>(i);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Decides whether two cores may be two readings of one word. A prefix of two or more characters is
// enough ("to" and "tomorrow"); otherwise the edit distance may be at most half the longer length.
// "cat" and "cut" agree (2 <= 3), "cat" and "dog" do not (6 > 3).
bool SeamReconciliation::spellingsAgree(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    const std::size_t ca = vd::unicode::characterCount(a);
    const std::size_t cb = vd::unicode::characterCount(b);
    const std::size_t shorter = std::min(ca, cb);
    const std::size_t longer = std::max(ca, cb);
    if (shorter >= 2 && (vd::text::startsWith(a, b) || vd::text::startsWith(b, a))) return true;
    const int distance = StringUtils::levenshteinDistance(a, b);
    return 2 * static_cast<std::size_t>(distance) <= longer;
}

// Returns how many tokens to drop from the end of the previous window and from the start of the
// current one. First i walks over current words the previous window already holds and may find a
// cut in the previous one; then the trailing word is kept or given up; last, d moves past the
// remaining repeats.
SeamReconciliation::SeamDecision SeamReconciliation::reconcileFinalWindowSeam(const FinalWindowSeam& seam) {
    const auto& P = seam.previousTokens;
    const auto& PT = seam.previousTimestamps;
    const auto& PP = seam.previousPieces;
    const int tws = seam.trailingWordStart;
    const auto& C = seam.currentTokens;
    const auto& CT = seam.currentTimestamps;
    const auto& CP = seam.currentPieces;
    const auto& suppressedPieces = seam.suppressedPieces;
    const auto& suppressedTimestamps = seam.suppressedTimestamps;
    const int F = seam.stableTokenFloor;
    const int J = seam.jitterFrames;
    const int T = seam.frameTolerance;
    const int K = static_cast<int>(P.size());
    const int N = static_cast<int>(C.size());
    // Everything below indexes these arrays in parallel and relies on at least one previous token
    // before the trailing word. Input that breaks this drops nothing on either side.
    if (tws < 1 || tws >= K || static_cast<int>(PT.size()) != K || static_cast<int>(PP.size()) != K ||
        static_cast<int>(CT.size()) != N || static_cast<int>(CP.size()) != N || N == 0) {
        return {0, 0};
    }
    const int tw = PT[static_cast<std::size_t>(tws)];
    const int lastPrev = PT[static_cast<std::size_t>(K - 1)];
    // Previous tokens are given up only when the current window reaches more than J frames past
    // their last frame; both the cut and the dropping of the trailing word depend on it.
    const bool extendsPast = *std::max_element(CT.begin(), CT.end()) > lastPrev + J;

    // The continuation run: leading current pieces that continue the last word.
    int m = 0;
    while (m < N) {
        const std::string& piece = CP[static_cast<std::size_t>(m)];
        if (isWordBoundaryPiece(piece)) break;
        if (isWordMaterial(piece)) {
            ++m;
            continue;
        }
        if (isJoiner(piece) && m + 1 < N && !isWordBoundaryPiece(CP[static_cast<std::size_t>(m + 1)]) &&
            !isPunctuationPiece(CP[static_cast<std::size_t>(m + 1)])) {
            m += 2;
            continue;
        }
        break;
    }
    m = std::min(m, N);

    // The trailing word is left out of prevWords because its reading may be incomplete; it is
    // compared separately through trailingCore.
    const auto prevWords = words(PP, PT, static_cast<std::size_t>(tws));
    const std::string trailingCore = wordCore(PP, static_cast<std::size_t>(tws));
    const auto curWords = words(CP, CT, static_cast<std::size_t>(N));
    auto at = [](const auto& v, int i) -> decltype(auto) { return v[static_cast<std::size_t>(i)]; };

    // Starts after the continuation run. As d later starts from i, that run always counts as
    // dropped from the current side.
    int i = m;
    std::optional<int> cut;
    int maxMatchedStart = -1;
    while (i < N) {
        // Punctuation at or before the trailing word's first frame lies in the span the previous
        // window covers, so it is passed over.
        if (isPunctuationPiece(at(CP, i)) && !startsWordPiece(CP, static_cast<std::size_t>(i)) && at(CT, i) <= tw) {
            ++i;
            continue;
        }
        if (!startsWordPiece(CP, static_cast<std::size_t>(i))) break;
        const int end = static_cast<int>(wordExtent(CP, static_cast<std::size_t>(i)));
        const std::string core = wordCore(CP, static_cast<std::size_t>(i), static_cast<std::size_t>(end));
        const int frame = at(CT, i);
        if (frame > tw + J) break;
        if (core.empty()) break;

        bool repeated = false;
        // Searches from the newest word back, so of several equal words within T frames the latest
        // one is matched.
        for (auto w = prevWords.rbegin(); w != prevWords.rend(); ++w) {
            if (w->core == core && std::abs(w->frame - frame) <= T) {
                maxMatchedStart = std::max(maxMatchedStart, w->start);
                repeated = true;
                break;
            }
        }
        if (repeated) {
            i = end;
            continue;
        }
        // This may be the trailing word itself, read shorter or longer. It is left at i for the
        // seam word step.
        if (!trailingCore.empty() &&
            (vd::text::startsWith(core, trailingCore) || vd::text::startsWith(trailingCore, core)))
            break;

        // The current word has no exact match, so look for the previous word it is a different
        // reading of.
        std::optional<Word> counterpart;
        {
            std::vector<const Word*> later;
            for (const auto& w : curWords)
                if (w.start >= end && w.frame <= tw + T) later.push_back(&w);
            // Holds the previous words in order with the trailing word last, so an index here is
            // also an index into prevWords except for the last entry.
            std::vector<std::pair<std::string, int>> candidates;
            for (const auto& w : prevWords) candidates.emplace_back(w.core, w.frame);
            candidates.emplace_back(trailingCore, tw);
            bool decided = false;
            for (int jj = 0; jj < static_cast<int>(later.size()) && !decided; ++jj) {
                for (int k = static_cast<int>(candidates.size()) - 1; k >= 0; --k) {
                    const auto& cand = candidates[static_cast<std::size_t>(k)];
                    if (cand.first != later[static_cast<std::size_t>(jj)]->core ||
                        std::abs(cand.second - later[static_cast<std::size_t>(jj)]->frame) > T) {
                        continue;
                    }
                    decided = true;
                    // Steps back from the matched word by as many words as lie between it and the
                    // current one. With previous words A B C and current words X C, C matches at k
                    // = 2 with jj = 0, so x = 1 and X is paired with B, provided their frames
                    // differ by at most 2.
                    const int x = k - 1 - jj;
                    if (x >= 0 && x < static_cast<int>(prevWords.size()) &&
                        std::abs(prevWords[static_cast<std::size_t>(x)].frame - frame) <= 2) {
                        counterpart = prevWords[static_cast<std::size_t>(x)];
                    }
                    break;
                }
            }
        }
        // Without such an anchor, take the previous word nearest in time, the later one on a tie.
        // It must lie within J frames, be nearer than the trailing word and have a similar
        // spelling; otherwise the walk ends here.
        if (!counterpart) {
            if (prevWords.empty()) break;
            const Word* best = nullptr;
            for (const auto& w : prevWords) {
                const int d = std::abs(w.frame - frame);
                if (!best || d < std::abs(best->frame - frame) ||
                    (d == std::abs(best->frame - frame) && w.start > best->start)) {
                    best = &w;
                }
            }
            const int distance = std::abs(best->frame - frame);
            if (distance > J || distance >= std::abs(tw - frame) || !spellingsAgree(core, best->core)) break;
            counterpart = *best;
        }
        // A word matched at or after the counterpart has already been skipped on the current side.
        // Cutting before it would drop it from the previous side as well and lose it altogether.
        if (maxMatchedStart >= counterpart->start) break;
        // When no cut is allowed here, the previous reading stays and the current one is skipped,
        // so the word appears once.
        if (counterpart->start < 1 || counterpart->start < F || !extendsPast) {
            i = end;
            continue;
        }
        // i is not advanced: the previous window ends before this word and the current reading
        // takes its place.
        cut = counterpart->start;
        break;
    }

    // The seam word.
    const std::vector<std::string> rest(CP.begin() + i, CP.end());
    // Core of the first word at or after i, the same word whose index j is found below; empty when
    // there is none.
    const std::string nextCore = wordCore(firstWordPieces(rest));
    std::optional<int> j;
    for (int q = i; q < N; ++q) {
        if (startsWordPiece(CP, static_cast<std::size_t>(q))) {
            j = q;
            break;
        }
    }
    bool keepTrailing = true;
    // The current reading replaces the trailing word if it extends it ("hel" to "hello"), or if
    // the current window did not open inside a word or began before tw and so could hear the word
    // from its start. Equal cores are excluded, since there the current copy is dropped instead.
    if (extendsPast && j && at(CT, *j) <= lastPrev + J && !nextCore.empty() && !trailingCore.empty() &&
        nextCore != trailingCore && (vd::text::startsWith(nextCore, trailingCore) || m == 0 || at(CT, 0) < tw)) {
        keepTrailing = false;
    }

    int droppedPrevious = 0;
    // Number of previous tokens that remain. It is at least 1, because a cut and tws are both 1 or
    // more.
    int keep = K;
    if (cut) {
        droppedPrevious = K - *cut;
        keep = *cut;
    } else if (!keepTrailing) {
        droppedPrevious = K - tws;
        keep = tws;
    }
    const int lastKept = keep > 0 ? at(PT, keep - 1) : -1;

    // If the decoder already suppressed a copy of the trailing word, another equal word in the
    // current window is taken as spoken again and is not dropped below.
    bool trailingSuppressed = false;
    if (suppressedPieces.size() == suppressedTimestamps.size()) {
        for (const auto& w : words(suppressedPieces, suppressedTimestamps, suppressedPieces.size())) {
            if (w.core == trailingCore && std::abs(w.frame - tw) <= T) {
                trailingSuppressed = true;
                break;
            }
        }
    }

    int d = i;
    if (keepTrailing && !cut && j && nextCore == trailingCore && !trailingSuppressed &&
        std::abs(at(CT, *j) - tw) <= T) {
        d = static_cast<int>(wordExtent(CP, static_cast<std::size_t>(*j)));
        // Punctuation after the dropped copy goes too only if the previous window already ends in
        // some. After "end" a current "end", "." still contributes its full stop.
        if (isPunctuationPiece(at(PP, K - 1))) {
            while (d < N && isPunctuationPiece(at(CP, d)) && !startsWordPiece(CP, static_cast<std::size_t>(d))) ++d;
        }
    }

    // Drops what still repeats the kept tokens, now by token id instead of spelling. A word goes
    // whole or stays whole, so no fragment of it is left behind.
    while (d < N) {
        if (isPunctuationPiece(at(CP, d)) && !startsWordPiece(CP, static_cast<std::size_t>(d)) && at(CT, d) <= tw) {
            ++d;
            continue;
        }
        if (at(CT, d) > lastKept + J) break;
        const int e = startsWordPiece(CP, static_cast<std::size_t>(d))
                          ? static_cast<int>(wordExtent(CP, static_cast<std::size_t>(d)))
                          : d + 1;
        if (keep == 0) break;
        bool allRepeat = true;
        for (int u = d; u < e && allRepeat; ++u) {
            bool found = false;
            for (int q = 0; q < keep && !found; ++q) {
                found = at(P, q) == at(C, u) && std::abs(at(PT, q) - at(CT, u)) <= T;
            }
            allRepeat = found;
        }
        if (!allRepeat) break;
        d = e;
    }
    return {droppedPrevious, d};
}

// Compares with the last kept token only. The window is uneven: with a last frame of 100, 5 jitter
// frames and a tolerance of 10, the same token is a copy from frame 90 to 105.
bool SeamReconciliation::isUnspacedJitterCopy(const std::vector<int>& keptTokens,
                                              const std::vector<int>& keptTimestamps, int token, int timestamp,
                                              int jitterFrames, int frameTolerance) {
    if (keptTokens.empty() || keptTimestamps.empty() || keptTokens.size() != keptTimestamps.size()) return false;
    if (keptTokens.back() != token) return false;
    const int last = keptTimestamps.back();
    return std::abs(timestamp - last) <= frameTolerance && timestamp <= last + jitterFrames;
}

// For tdtJa the count comes from time, not word marks: tokens before the first one within 12
// frames of the latest are stable. Frames 0, 10, 20, 30 give a threshold of 18 and a count of 2.
// Other versions count the tokens before the last marked piece, or 0 if it is the first or there
// is none.
int SeamReconciliation::stableTokenCount(const std::vector<std::string>& pieces, const std::vector<int>& timestamps,
                                         std::optional<AsrModelVersion> modelVersion) {
    if (modelVersion == AsrModelVersion::tdtJa) {
        if (timestamps.size() != pieces.size() || timestamps.empty()) return 0;
        const int threshold = *std::max_element(timestamps.begin(), timestamps.end()) - 12;
        for (std::size_t i = 0; i < timestamps.size(); ++i) {
            if (timestamps[i] >= threshold) return i >= 1 ? static_cast<int>(i) : 0;
        }
        return 0;
    }
    return trailingWordStartIndex(pieces).value_or(0);
}

// The first piece that is neither empty nor "<unk>" decides; with no such piece the answer is
// false.
bool SeamReconciliation::opensMidWord(const std::vector<std::string>& pieces,
                                      std::optional<AsrModelVersion> modelVersion) {
    if (modelVersion == AsrModelVersion::tdtJa) return false;
    for (const auto& piece : pieces) {
        if (piece.empty() || piece == "<unk>") continue;
        return !isWordBoundaryPiece(piece);
    }
    return false;
}

}  // namespace vd::speech
