// Merging of overlapping window results and seam clean-up.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/Shared/ASRConstants.hpp"
#include "speech/Shared/StringUtils.hpp"
#include "speech/ASR/Parakeet/Streaming/SequenceMatcher.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace vd::speech {

namespace {

// Joins the token lists of two overlapping audio windows into one and removes words that were
// heard twice at the seam. mergeChunks() picks the method: plain joining, a cut at the midpoint,
// or pairing equal tokens and letting mergeUsingMatches() build the result from the pairs. Two
// helpers derive lookup tables from the vocabulary, which tell where a cut splits no word and
// which tokens differ only in case; merging also works without them. Timestamps are frame numbers,
// turned into seconds for comparison with overlapSeconds. The timestamp and duplicate clean-ups
// work on a single token list and do not depend on the merge.
double startTime(const TokenTuple& t) { return t.timestamp * ChunkProcessor::kFrameSeconds; }
// A token counts as one frame long here, whatever duration it carries.
double endTime(const TokenTuple& t) { return startTime(t) + ChunkProcessor::kFrameSeconds; }

// A token from the overlap region. The index is its position in the full left or right list, so
// pairs found inside the overlap can be traced back to the lists being merged.
struct IndexedToken {
    int index;
    TokenTuple token;
    double start;
    double end;
};

}  // namespace

bool ChunkProcessor::isSpliceSafePiece(std::string_view piece) { return unicode::isPunctuationOrSymbolOnly(piece); }

// Collects the ids before which a cut splits no word: pieces that open a word with the boundary
// mark or a space, and pieces of punctuation or symbols only. An empty vocabulary gives nullopt,
// not an empty set, which would mean that no place is fit for a cut.
std::optional<SpliceSafeIds> ChunkProcessor::spliceSafeTokenIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    SpliceSafeIds ids;
    for (const auto& [id, piece] : vocabulary) {
        // An empty piece shows no word start, so its id is never offered as a place to cut.
        if (piece.empty()) continue;
        if (vd::text::startsWith(piece, ASRConstants::sentencePieceWordBoundary) || vd::text::startsWith(piece, " ") ||
            isSpliceSafePiece(piece)) {
            ids.insert(id);
        }
    }
    return ids;
}

// Maps ids whose pieces differ only in case to one common id. If 12 is "The" and 40 is "the", both
// map to 40; if 7 is "THE" and 12 is "The" with no lower-case piece, both map to 7. Ids without a
// variant are absent from the map, and nullopt means there are no variants at all.
std::optional<CaseVariantIds> ChunkProcessor::caseVariantCanonicalIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    std::map<std::string, std::vector<int>> groups;
    for (const auto& [id, piece] : vocabulary) groups[vd::unicode::lowercased(piece)].push_back(id);
    CaseVariantIds result;
    for (auto& [key, ids] : groups) {
        if (ids.size() < 2) continue;
        // Sorting makes the smallest id the fallback and the result independent of the order in
        // which the vocabulary is walked.
        std::sort(ids.begin(), ids.end());
        int canonical = ids.front();
        for (int id : ids) {
            // The group's key is the lower-cased text, so this finds the piece that is already in
            // lower case.
            if (pieceOf(vocabulary, id) == key) {
                canonical = id;
                break;
            }
        }
        for (int id : ids) result[id] = canonical;
    }
    if (result.empty()) return std::nullopt;
    return result;
}

// Raises a timestamp that lies before an earlier one to the highest seen so far: 10, 14, 12, 15
// becomes 10, 14, 14, 15. Nothing is lowered or reordered, and durations stay as they are.
std::vector<TokenTuple> ChunkProcessor::enforceMonotonicTimestamps(std::vector<TokenTuple> tokens) {
    if (tokens.size() < 2) return tokens;
    int highest = tokens.front().timestamp;
    for (auto& t : tokens) {
        if (t.timestamp < highest) t.timestamp = highest;
        highest = std::max(highest, t.timestamp);
    }
    return tokens;
}

// Tries the strictest method first: a contiguous run of equal tokens, then a common subsequence
// with gaps, then a cut by time alone. A null spliceSafe turns off the alignment to word starts, a
// null caseVariants requires equal ids, and without a seam the windows' frames play no part.
std::vector<TokenTuple> ChunkProcessor::mergeChunks(const std::vector<TokenTuple>& left,
                                                    const std::vector<TokenTuple>& right,
                                                    const SpliceSafeIds* spliceSafe, const CaseVariantIds* caseVariants,
                                                    const std::optional<SeamWindows>& seam) const {
    if (left.empty()) return right;
    if (right.empty()) return left;

    const double leftEnd = endTime(left.back());
    const double rightStart = startTime(right.front());
    // Tokens that do not overlap in time are joined as they are, unless the
    // two windows decoded shared audio: then a word heard at the very end of
    // the left window can come back a frame or two later from the right
    // one, and both copies must meet the matching below.
    const bool windowsShareAudio = seam && seam->right.decodeStart < seam->left.end;
    if (leftEnd <= rightStart && !windowsShareAudio) {
        auto out = left;
        out.insert(out.end(), right.begin(), right.end());
        return out;
    }

    std::vector<IndexedToken> overlapLeft;
    std::vector<IndexedToken> overlapRight;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Both filters reach overlapSeconds beyond the other list's edge, so tokens with slightly
        // shifted times still qualify. With leftEnd 15.0, rightStart 13.0 and an overlap of 2.0,
        // left tokens ending after 11.0 s and right tokens starting before 17.0 s take part.
        if (endTime(left[i]) > rightStart - overlapSeconds) {
            overlapLeft.push_back({static_cast<int>(i), left[i], startTime(left[i]), endTime(left[i])});
        }
    }
    for (std::size_t i = 0; i < right.size(); ++i) {
        if (startTime(right[i]) < leftEnd + overlapSeconds) {
            overlapRight.push_back({static_cast<int>(i), right[i], startTime(right[i]), endTime(right[i])});
        }
    }

    // The fallback when tokens cannot be paired: left tokens that start before the midpoint are
    // followed by right tokens that start at or after it. With leftEnd 15.0 and rightStart 13.0
    // the cut is at 14.0 s.
    auto midpointCut = [&] {
        const double midpoint = (leftEnd + rightStart) / 2;
        // The list's size means that no token reaches the midpoint, in which case the whole left
        // list is kept.
        std::size_t leftCut = left.size();
        for (std::size_t i = 0; i < left.size(); ++i)
            if (startTime(left[i]) >= midpoint) {
                leftCut = i;
                break;
            }
        std::size_t rightCut = right.size();
        for (std::size_t i = 0; i < right.size(); ++i)
            if (startTime(right[i]) >= midpoint) {
                rightCut = i;
                break;
            }
        if (spliceSafe) {
            // The cut moves forward to the next word start, so the left list finishes the word it
            // is in. If no such token follows, the left list is kept to its end. A cut at 0 is not
            // moved, because no left word has begun before it.
            if (leftCut >= 1 && leftCut < left.size()) {
                std::size_t moved = left.size();
                for (std::size_t i = leftCut; i < left.size(); ++i)
                    if (spliceSafe->contains(left[i].token)) {
                        moved = i;
                        break;
                    }
                leftCut = moved;
            }
            // The right cut moves forward too, dropping the remainder of a word already under way.
            // If no word start follows, the cut stays where the midpoint put it.
            if (rightCut < right.size()) {
                for (std::size_t i = rightCut; i < right.size(); ++i)
                    if (spliceSafe->contains(right[i].token)) {
                        rightCut = i;
                        break;
                    }
            }
        }
        std::vector<TokenTuple> out(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(leftCut));
        out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(rightCut), right.end());
        return out;
    };

    // A single token on either side is too little to align by, as one chance match would decide
    // the whole seam.
    if (overlapLeft.size() <= 1 || overlapRight.size() <= 1) return midpointCut();

    const double tolerance = overlapSeconds / 2;
    const bool useVariants = caseVariants && !caseVariants->empty();
    // Two tokens match when their ids are equal, or map to the same canonical id, and their starts
    // lie less than half the overlap apart; with an overlap of 2.0 s that is under 1.0 s. The time
    // limit stops a word repeated later from pairing with its earlier copy. Both searches below
    // use this test.
    auto tokensMatch = [&](const IndexedToken& a, const IndexedToken& b) {
        bool same = a.token.token == b.token.token;
        if (!same && useVariants) {
            auto ia = caseVariants->find(a.token.token);
            auto ib = caseVariants->find(b.token.token);
            same = ia != caseVariants->end() && ib != caseVariants->end() && ia->second == ib->second;
        }
        return same && std::abs(a.start - b.start) < tolerance;
    };

    // Longest run of consecutive matching pairs; the first of equal length wins.
    std::size_t bestLength = 0;
    std::size_t bestI = 0;
    std::size_t bestJ = 0;
    for (std::size_t i = 0; i < overlapLeft.size(); ++i) {
        for (std::size_t j = 0; j < overlapRight.size(); ++j) {
            if (!tokensMatch(overlapLeft[i], overlapRight[j])) continue;
            std::size_t k = 0;
            while (i + k < overlapLeft.size() && j + k < overlapRight.size() &&
                   tokensMatch(overlapLeft[i + k], overlapRight[j + k])) {
                ++k;
            }
            if (k > bestLength) {
                bestLength = k;
                bestI = i;
                bestJ = j;
            }
        }
    }

    // The run must cover about half of the left overlap and at least one token: 2 tokens need 1, 7
    // need 3 and 10 need 5. A shorter run may be chance, so the subsequence search gets its turn.
    const std::size_t needed = std::max<std::size_t>(overlapLeft.size(), 3) / 2;
    std::vector<std::pair<int, int>> matches;
    if (bestLength > 0 && bestLength >= needed) {
        for (std::size_t k = 0; k < bestLength; ++k) {
            matches.emplace_back(overlapLeft[bestI + k].index, overlapRight[bestJ + k].index);
        }
        return mergeUsingMatches(matches, left, right, spliceSafe, seam);
    }
    // Unlike the run above, this may skip tokens the windows heard differently. The pairs can then
    // have gaps between them, which mergeUsingMatches() fills from one side.
    const auto lcs = SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, tokensMatch);
    if (lcs.empty()) return midpointCut();
    for (const auto& m : lcs) {
        // Translates positions within the overlap into positions in the full lists, as the run
        // above does.
        matches.emplace_back(overlapLeft[static_cast<std::size_t>(m.leftStartIndex)].index,
                             overlapRight[static_cast<std::size_t>(m.rightStartIndex)].index);
    }
    return mergeUsingMatches(matches, left, right, spliceSafe, seam);
}

// Builds the result in three parts: left up to the first pair, the pairs with what lies between
// them, and right after the last pair. The pairs must not be empty, since the first and last are
// read unchecked, and must ascend on both sides; both calls in mergeChunks() see to that.
std::vector<TokenTuple> ChunkProcessor::mergeUsingMatches(const std::vector<std::pair<int, int>>& matches,
                                                          const std::vector<TokenTuple>& left,
                                                          const std::vector<TokenTuple>& right,
                                                          const SpliceSafeIds* spliceSafe,
                                                          const std::optional<SeamWindows>& seam) const {
    const std::size_t m = matches.size();
    std::vector<TokenTuple> matched(m);
    for (std::size_t k = 0; k < m; ++k) {
        const TokenTuple& l = left[static_cast<std::size_t>(matches[k].first)];
        const TokenTuple& r = right[static_cast<std::size_t>(matches[k].second)];
        TokenTuple token = l;
        if (seam) {
            // d is how far the right copy lies from its window's decoding start, and e how far the
            // left copy lies from its window's end, in frames. Left timing stays only if d is at
            // most 5 and e at least d. With decodeStart 100 and left end 130, copies at 103 and
            // 104 give d 4 and e 27, so 103 stays; a right copy at 110 gives d 10 and its own
            // timing is taken. The token id is the left one's either way.
            const int d = r.timestamp - seam->right.decodeStart;
            const int e = seam->left.end - l.timestamp;
            if (!(d <= 5 && e >= d)) {
                token.timestamp = r.timestamp;
                token.duration = r.duration;
            }
        }
        matched[k] = token;
    }

    std::vector<TokenTuple> result(left.begin(), left.begin() + matches[0].first);
    for (std::size_t k = 0; k < m; ++k) {
        result.push_back(matched[k]);
        if (k + 1 == m) break;
        // The ranges exclude the matched tokens themselves. Pairs (3,1) and (6,2) leave left
        // tokens 4 and 5, a gap of 2, and nothing on the right.
        const int leftFrom = matches[k].first + 1;
        const int leftTo = matches[k + 1].first;
        const int rightFrom = matches[k].second + 1;
        const int rightTo = matches[k + 1].second;
        const int leftGap = std::max(0, leftTo - leftFrom);
        const int rightGap = std::max(0, rightTo - rightFrom);
        // What lies between two matched tokens comes from the window that
        // heard that stretch further from its own edge, as the matched
        // tokens' timing does: a window's last frames, cut off mid-word, are
        // the least reliable ("round of challenge" where the next window,
        // hearing the whole word, says "round of tea"). Without the windows'
        // frames the longer gap wins, the left one on a tie.
        bool useLeft = leftGap >= rightGap;
        if (seam) {
            // Each distance is taken at the gap's end nearest that window's own edge: the later
            // match for the left window, the earlier one for the right. The chosen side is used
            // even if its gap is empty, and then the other side's tokens are left out.
            const int leftDistance = seam->left.end - left[static_cast<std::size_t>(matches[k + 1].first)].timestamp;
            const int rightDistance = right[static_cast<std::size_t>(matches[k].second)].timestamp - seam->right.decodeStart;
            useLeft = leftDistance >= rightDistance;
        }
        const auto& source = useLeft ? left : right;
        const int from = useLeft ? leftFrom : rightFrom;
        const int count = useLeft ? leftGap : rightGap;
        // If the matched token took the right window's timing, left tokens after it move by the
        // same amount: a match moved from 103 to 104 shifts them by 1. Right tokens are not
        // shifted.
        const int shift =
            useLeft ? matched[k].timestamp - left[static_cast<std::size_t>(matches[k].first)].timestamp : 0;
        for (int g = 0; g < count; ++g) {
            TokenTuple token = source[static_cast<std::size_t>(from + g)];
            if (seam) {
                // Holds the token between the two matches around it, so that mixing timings from
                // two windows does not put it outside them.
                token.timestamp =
                    std::min(matched[k + 1].timestamp, std::max(matched[k].timestamp, token.timestamp + shift));
            }
            result.push_back(token);
        }
    }

    const std::size_t tail = static_cast<std::size_t>(matches.back().second) + 1;
    if (tail >= right.size()) return result;
    // The rest of the right list can follow directly when it begins with a word start, or when
    // there is no table to judge by.
    if (!spliceSafe || spliceSafe->contains(right[tail].token)) {
        result.insert(result.end(), right.begin() + static_cast<std::ptrdiff_t>(tail), right.end());
        return result;
    }

    // The seam falls inside a word: take the word whole from the right
    // window when its start is known there, else complete it from the left.
    std::optional<std::size_t> wordStart;
    // Starts at the last matched token itself, since that one may open the word.
    for (int i = matches.back().second; i >= 0; --i) {
        if (spliceSafe->contains(right[static_cast<std::size_t>(i)].token)) {
            wordStart = static_cast<std::size_t>(i);
            break;
        }
    }
    if (wordStart) {
        std::optional<std::size_t> pop;
        // Looks for the start of the last word in the merged result. The decrement sits in the
        // condition so that the unsigned index reaches 0 without wrapping.
        for (std::size_t i = result.size(); i-- > 0;) {
            if (spliceSafe->contains(result[i].token)) {
                pop = i;
                break;
            }
        }
        if (pop) {
            // The unfinished word is removed and the right window's whole word put in its place.
            // If right holds "▁chal", "len", "ge" and the last match is "len", the result is cut
            // back to its last word start and continues from "▁chal". This needs a word start on
            // both sides.
            result.resize(*pop);
            result.insert(result.end(), right.begin() + static_cast<std::ptrdiff_t>(*wordStart), right.end());
            return result;
        }
    }
    // Takes the left window's remaining tokens of the current word and stops before the next word
    // start.
    for (std::size_t i = static_cast<std::size_t>(matches.back().first) + 1; i < left.size(); ++i) {
        if (spliceSafe->contains(left[i].token)) break;
        result.push_back(left[i]);
    }
    // Right then resumes at its next word start, skipping its own ending of the word just
    // completed. If none follows, it resumes at tail.
    std::size_t from = tail;
    for (std::size_t i = tail; i < right.size(); ++i) {
        if (spliceSafe->contains(right[i].token)) {
            from = i;
            break;
        }
    }
    result.insert(result.end(), right.begin() + static_cast<std::ptrdiff_t>(from), right.end());
    return result;
}

// Removes one of two neighbouring words that differ only in case, a trace of the two windows
// disagreeing on capitals. Tokens are grouped into words, each word is reduced to a bare core, and
// each core is compared with the last word kept.
std::vector<TokenTuple> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<TokenTuple>& tokens,
                                                                   const Vocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() <= 1) return tokens;
    // The limit is the overlap in frames, because word starts are compared as frame numbers. An
    // overlap of 2.0 s with frames of 0.08 s would give 25.
    const long gapLimit = std::lround(overlapSeconds / ChunkProcessor::kFrameSeconds);

    struct Word {
        std::vector<TokenTuple> tokens;
        std::string core;
        int startTimestamp = 0;
        bool endsSentence = false;
    };
    std::vector<Word> words;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& piece = pieceOf(vocabulary, tokens[i].token);
        // The first token opens a word even without a boundary mark, so words.back() below always
        // has an element.
        const bool opens = i == 0 || vd::text::startsWith(piece, ASRConstants::sentencePieceWordBoundary) ||
                           vd::text::startsWith(piece, " ");
        if (opens) words.push_back(Word{{}, {}, tokens[i].timestamp, false});
        words.back().tokens.push_back(tokens[i]);
    }
    for (auto& word : words) {
        std::string joined;
        for (const auto& t : word.tokens) {
            const std::string& piece = pieceOf(vocabulary, t.token);
            if (vd::text::startsWith(piece, ASRConstants::sentencePieceWordBoundary)) {
                joined += piece.substr(ASRConstants::sentencePieceWordBoundary.size());
            } else if (vd::text::startsWith(piece, " ")) {
                joined += piece.substr(1);
            } else {
                joined += piece;
            }
        }
        // Only the ends are trimmed, so "tea," becomes "tea" while marks inside a word remain.
        // Working on code points keeps a multi-byte character from being cut apart.
        const std::u32string scalars = vd::text::codePoints(joined);
        std::size_t b = 0;
        std::size_t e = scalars.size();
        auto drop = [](char32_t c) {
            return vd::unicode::isPunctuation(c) || c == U' ' || c == U'\t' || vd::text::isBlank(c);
        };
        while (b < e && drop(scalars[b])) ++b;
        while (e > b && drop(scalars[e - 1])) --e;
        word.core = vd::text::encodeUtf8(std::u32string_view(scalars).substr(b, e - b));
        // Judged on the untrimmed text, since the core has already lost its closing mark.
        word.endsSentence = !scalars.empty() && (scalars.back() == U'.' || scalars.back() == U'?' ||
                                                 scalars.back() == U'!' || scalars.back() == U':');
    }

    std::vector<bool> keep(words.size(), true);
    std::optional<std::size_t> reference;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Word& current = words[i];
        bool newReference = !reference;
        if (!newReference) {
            const Word& ref = words[*reference];
            const auto currentScalars = vd::text::codePoints(current.core);
            // Any of these makes the current word a new reference and keeps it. Equal spelling
            // counts as a real repetition ("that that"), and a word after a sentence end may
            // rightly repeat with a capital. The test for an empty core must stay ahead of the
            // front() call, which needs at least one character.
            newReference = ref.core.empty() || current.core.empty() || ref.core == current.core ||
                           vd::unicode::lowercased(ref.core) != vd::unicode::lowercased(current.core) ||
                           !vd::unicode::isLetter(currentScalars.front()) || ref.endsSentence ||
                           current.startTimestamp - ref.startTimestamp > gapLimit;
        }
        if (newReference) {
            reference = i;
            continue;
        }
        const Word& ref = words[*reference];
        const bool currentLower = vd::unicode::lowercased(current.core) == current.core;
        const bool referenceLower = vd::unicode::lowercased(ref.core) == ref.core;
        // The lower-case form is preferred. In "tea Tea" the second word goes and the reference
        // stays; in "Tea tea" the first goes and the second becomes the reference for what
        // follows. If both hold capitals, the first stays.
        if (!currentLower) {
            keep[i] = false;
        } else if (!referenceLower) {
            keep[*reference] = false;
            reference = i;
        } else {
            keep[i] = false;
        }
    }
    // The tokens of the kept words are copied in their old order with their timestamps unchanged,
    // so a removed word leaves a gap in time.
    std::vector<TokenTuple> out;
    out.reserve(tokens.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        if (keep[i]) out.insert(out.end(), words[i].tokens.begin(), words[i].tokens.end());
    return out;
}

}  // namespace vd::speech
