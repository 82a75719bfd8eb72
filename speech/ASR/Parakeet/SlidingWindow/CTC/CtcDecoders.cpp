/*
 * Turns per-frame CTC log-probabilities into text, either greedily or by a prefix beam search that
 * can weigh in a word language model. Both take frames as vectors or as a MultiArray, which
 * framesOf() unpacks, and both end in decodeCtcTokenIds(). The greedy path takes the best id of a
 * frame and collapses repeats and blanks. The beam search carries a BeamMap from frame to frame,
 * with prefixes and unfinished words held as nodes of two PrefixTree objects that live for one
 * search. The beams refer to those nodes by number, so the trees must outlast them.
 */
#include "speech/ASR/Parakeet/SlidingWindow/CTC/CtcDecoders.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_map>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "speech/Shared/ASRConstants.hpp"

namespace vd::speech {
namespace {

// The logarithm of probability zero: a path that cannot occur.
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// The frames of an array [batch, T, V] read as one row-major block; none
// for an array of lower rank. Only whole frames the array holds are read.
CtcLogProbs framesOf(const vd::ml::MultiArray& array, bool& zeroWidth, std::size_t& frameCount) {
    zeroWidth = false;
    frameCount = 0;
    if (array.rank() < 3) return {};
    const auto frames = std::max<std::int64_t>(0, array.shape()[1]);
    const auto width = std::max<std::int64_t>(0, array.shape()[2]);
    frameCount = static_cast<std::size_t>(frames);
    if (width == 0) {
        // With no values to read, the frame count is still reported, because the greedy decoder
        // gives such frames a meaning of their own.
        zeroWidth = true;
        return {};
    }
    const std::vector<float> values = vd::ml::toFloats(array);
    // The shape may promise more than the data holds: 10 frames of width 4 with 30 values yield 7
    // frames. Values past the first T frames, such as a second batch entry, are not read.
    const auto available = std::min<std::int64_t>(frames, static_cast<std::int64_t>(values.size()) / width);
    CtcLogProbs out(static_cast<std::size_t>(available));
    for (std::int64_t t = 0; t < available; ++t) {
        out[static_cast<std::size_t>(t)].assign(values.begin() + t * width, values.begin() + (t + 1) * width);
    }
    frameCount = out.size();
    return out;
}

std::string collapsedText(const std::vector<int>& bestIds, int blankId, const CtcVocabulary& vocabulary) {
    std::vector<int> emitted;
    int previous = -1;
    for (const int k : bestIds) {
        if (k != blankId && k != previous) emitted.push_back(k);
        // Updated for blanks too, so that a blank separates equal ids: with blank 0, the ids 5 5 0
        // 5 3 3 collapse to 5 5 3.
        previous = k;
    }
    return decodeCtcTokenIds(emitted, vocabulary);
}

// Every prefix a search reaches, as a tree: a prefix is a node, and its
// extension by one id a child, found in constant time.
class PrefixTree {
public:
    static constexpr int root = 0;

    // Node 0 is the root, with no parent and no token.
    PrefixTree() : parent_{-1}, token_{-1} {}

    int child(int node, int id) {
        // The node fills the upper half of the key and the id the lower. The cast through 32
        // unsigned bits stops a negative id, as the word tree uses, from spilling into the node's
        // half.
        const std::uint64_t key =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(node)) << 32) | static_cast<std::uint32_t>(id);
        const auto [found, added] = children_.try_emplace(key, static_cast<int>(parent_.size()));
        if (added) {
            // Both vectors grow together, so a node's number indexes either one; it equals their
            // size before the push.
            parent_.push_back(node);
            token_.push_back(id);
        }
        return found->second;
    }
    int token(int node) const { return token_[static_cast<std::size_t>(node)]; }
    std::size_t size() const { return parent_.size(); }

    std::vector<int> ids(int node) const {
        std::vector<int> out;
        // The walk runs from the node up to the root, so the ids come out last first and are
        // reversed.
        for (; node != root; node = parent_[static_cast<std::size_t>(node)]) out.push_back(token(node));
        std::reverse(out.begin(), out.end());
        return out;
    }

private:
    std::vector<int> parent_;
    std::vector<int> token_;
    std::unordered_map<std::uint64_t, int> children_;
};

// A beam of the search. Its prefix is a node of the prefix tree, and the
// word under construction a node of a second tree whose steps are pieces,
// so that making a beam copies neither.
struct Beam {
    int node = PrefixTree::root;
    // Log-probability of the paths that yield this prefix and end in a blank. The next field
    // covers those that end in its last id. They are kept apart because a repeated id lengthens
    // the prefix only after a blank.
    float pBlank = 0;
    float pNonBlank = 0;
    // The weighted scores and bonuses of the finished words, kept out of the acoustic sums and
    // added only for ranking.
    float lmScore = 0;
    int wordNode = PrefixTree::root;
    // The last finished word, null before there is one; shared, so copying a beam does not copy
    // its text.
    std::shared_ptr<const std::string> prevWord;

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
};

// Beams by prefix node, kept in the order they were first reached.
class BeamMap {
public:
    // Reordering this vector would break the positions held in index_.
    std::vector<Beam>& beams() { return beams_; }

    // The pointer lasts until the next add(), which may move the beams in memory.
    Beam* find(int node) {
        const auto found = index_.find(node);
        return found == index_.end() ? nullptr : &beams_[found->second];
    }
    // Callers look with find() first: for a node already present, index_ would go on pointing at
    // the earlier beam.
    void add(Beam beam) {
        index_.emplace(beam.node, beams_.size());
        beams_.push_back(std::move(beam));
    }
    void clear() {
        beams_.clear();
        index_.clear();
    }

private:
    std::vector<Beam> beams_;
    std::unordered_map<int, std::size_t> index_;
};

// What the search needs of each piece, worked out once per search.
struct PieceInfo {
    std::string piece;
    bool startsWord = false;
    // The piece without its first character.
    std::string rest;
};

// The steps of the word tree: a piece by its id, or (below zero) the rest
// of a word-starting piece after its marker.
int wholePiece(int id) { return id; }
// The extra one keeps id 0 distinct: 0 becomes -1 and 5 becomes -6. wordOf() reverses it, as 6 - 1
// = 5.
int pieceRest(int id) { return -id - 1; }

std::string wordOf(const PrefixTree& words, int node, const std::vector<PieceInfo>& pieces) {
    std::vector<const std::string*> parts;
    for (const int step : words.ids(node)) {
        parts.push_back(step >= 0 ? &pieces[static_cast<std::size_t>(step)].piece
                                  : &pieces[static_cast<std::size_t>(-step - 1)].rest);
    }
    std::string out;
    for (const auto* part : parts) out += *part;
    return out;
}

// The view borrows the text, so the beam's shared pointer must outlive it.
std::optional<std::string_view> viewOf(const std::shared_ptr<const std::string>& word) {
    if (!word) return std::nullopt;
    return std::string_view(*word);
}

}  // namespace

std::string decodeCtcTokenIds(const std::vector<int>& ids, const CtcVocabulary& vocabulary) {
    std::string text;
    for (const int id : ids) {
        // An id without a vocabulary entry adds nothing to the text.
        if (const auto found = vocabulary.find(id); found != vocabulary.end()) text += found->second;
    }
    return Tokenizer::trimHorizontalWhitespace(Tokenizer::replaceWordMarkers(text));
}

std::string ctcGreedyDecode(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, int blankId) {
    std::vector<int> best;
    best.reserve(logProbs.size());
    for (const auto& frame : logProbs) {
        // An empty frame leaves no id behind, so equal ids on its two sides merge into one.
        if (frame.empty()) continue;
        best.push_back(static_cast<int>(vd::dsp::maxIndex(frame.data(), frame.size())));
    }
    return collapsedText(best, blankId, vocabulary);
}

std::string ctcGreedyDecode(const vd::ml::MultiArray& logProbs, const CtcVocabulary& vocabulary, int blankId) {
    bool zeroWidth = false;
    std::size_t frameCount = 0;
    const CtcLogProbs frames = framesOf(logProbs, zeroWidth, frameCount);
    std::vector<int> best;
    if (zeroWidth) {
        // Frames without any values count as id 0, which then collapses to a single id, or to no
        // text when 0 is the blank.
        best.assign(frameCount, 0);
    } else {
        for (const auto& frame : frames) {
            // The running maximum starts below every value, at id 0.
            float largest = kNegativeInfinity;
            int index = 0;
            for (std::size_t v = 0; v < frame.size(); ++v) {
                // The strict comparison keeps the lowest of equal ids and passes over NaN; a frame
                // with nothing above negative infinity yields id 0.
                if (frame[v] > largest) {
                    largest = frame[v];
                    index = static_cast<int>(v);
                }
            }
            best.push_back(index);
        }
    }
    return collapsedText(best, blankId, vocabulary);
}

float logAddExp(float a, float b) {
    // These two tests also prevent infinity minus infinity, which would give NaN when both inputs
    // are impossible.
    if (a == kNegativeInfinity) return b;
    if (b == kNegativeInfinity) return a;
    const float m = a <= b ? b : a;
    // Taking out the larger value keeps exp() from underflowing: for -1000 and -1000 this gives
    // -1000 + ln 2, about -999.31, where exp(-1000) alone would be 0.
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string ctcBeamSearch(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, int blankId, int tokenCandidates) {
    if (logProbs.empty() || logProbs.front().empty()) return "";
    const std::size_t width = logProbs.front().size();
    std::vector<int> candidates;
    for (std::size_t id = 0; id < width; ++id) {
        // The blank is handled on its own in each frame and does not compete for a candidate
        // place.
        if (static_cast<int>(id) != blankId) candidates.push_back(static_cast<int>(id));
    }
    std::vector<PieceInfo> pieces(width);
    for (std::size_t id = 0; id < width; ++id) {
        const auto found = vocabulary.find(static_cast<std::int64_t>(id));
        // An id without a piece can still join a prefix; it adds nothing to a word.
        if (found == vocabulary.end()) continue;
        PieceInfo& info = pieces[id];
        info.piece = found->second;
        info.startsWord = info.piece.starts_with(ASRConstants::sentencePieceWordBoundary);
        if (info.startsWord) {
            const auto boundaries = vd::unicode::characterBoundaries(info.piece);
            // Cuts at a character boundary, not after one byte, since the marker may take several
            // bytes. A piece that is just the marker leaves an empty rest.
            info.rest = info.piece.substr(boundaries.size() > 1 ? boundaries[1] : info.piece.size());
        }
    }
    // With a count of zero or less no id can extend a prefix, so the result is empty.
    const std::size_t keep = static_cast<std::size_t>(std::max(0, tokenCandidates));

    PrefixTree prefixes;
    PrefixTree words;
    BeamMap beams;
    // Before the first frame there is one path, the empty one. It counts as ending in a blank with
    // probability one, whose logarithm is 0.
    beams.add(Beam{PrefixTree::root, 0.0f, kNegativeInfinity, 0.0f, PrefixTree::root, nullptr});
    BeamMap next;
    std::vector<int> order(candidates.size());
    std::vector<float> score(width);
    for (const auto& frame : logProbs) {
        // A frame shorter than the first lacks some ids: they cannot occur.
        const auto at = [&frame](int id) {
            if (id < 0 || static_cast<std::size_t>(id) >= frame.size()) return kNegativeInfinity;
            const float value = frame[static_cast<std::size_t>(id)];
            // NaN would give the sort below an inconsistent order, so it is treated as impossible.
            return std::isnan(value) ? kNegativeInfinity : value;
        };
        const float blankLP = at(blankId);
        // The most likely ids first, equal ones in id order: the first KEEP
        // of a stable sort, found without sorting them all.
        for (const int c : candidates) score[static_cast<std::size_t>(c)] = at(c);
        // Refilled for each frame, because the last one cut it down to the kept ids.
        order = candidates;
        const std::size_t kept = std::min(keep, order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                          [&score](int a, int b) {
                              const float x = score[static_cast<std::size_t>(a)];
                              const float y = score[static_cast<std::size_t>(b)];
                              return x > y || (x == y && a < b);
                          });
        order.resize(kept);

        next.clear();
        for (const Beam& beam : beams.beams()) {
            const float acoustic = beam.totalAcoustic();
            // The prefix is already present when the beam one id shorter came earlier in this
            // frame and was extended to it. The blank step then adds to that beam's blank part.
            if (Beam* same = next.find(beam.node)) {
                same->pBlank = logAddExp(same->pBlank, acoustic + blankLP);
            } else {
                next.add(
                    Beam{beam.node, acoustic + blankLP, kNegativeInfinity, beam.lmScore, beam.wordNode, beam.prevWord});
            }
            const int last = beam.node == PrefixTree::root ? -1 : prefixes.token(beam.node);
            for (const int c : order) {
                // An id gives up to two results: a repeat of the last id feeds the same prefix,
                // and any id feeds a longer one.
                const float lp = at(c);
                float added = 0.0f;
                if (beam.node != PrefixTree::root && c == last) {
                    // A repeat stays the same prefix unless a blank came between.
                    if (Beam* same = next.find(beam.node)) {
                        same->pNonBlank = logAddExp(same->pNonBlank, beam.pNonBlank + lp);
                    } else {
                        next.add(Beam{beam.node, kNegativeInfinity, beam.pNonBlank + lp, beam.lmScore, beam.wordNode,
                                      beam.prevWord});
                    }
                    // Prefix "a" becomes "aa" only through paths that ended in a blank, so the
                    // non-blank part stays out of this sum.
                    added = beam.pBlank + lp;
                } else {
                    added = acoustic + lp;
                }
                const int extended = prefixes.child(beam.node, c);
                // A prefix has a single parent, so the longer one is present only when its own
                // beam was handled earlier in this frame.
                if (Beam* longer = next.find(extended)) {
                    // Its language-model state stays that of the beam that made it.
                    longer->pNonBlank = logAddExp(longer->pNonBlank, added);
                    continue;
                }
                // A new prefix: the language model sees the word its id
                // completes, if any.
                Beam made{extended, kNegativeInfinity, added, beam.lmScore, beam.wordNode, beam.prevWord};
                // Without a language model the word state stays at the root and the word bonus has
                // no effect.
                if (lm) {
                    const PieceInfo& info = pieces[static_cast<std::size_t>(c)];
                    if (info.startsWord) {
                        const std::string word = wordOf(words, beam.wordNode, pieces);
                        // Empty at the first word of the text, where there is nothing to score
                        // yet.
                        if (!word.empty()) {
                            // With a bonus of 0.5, a weight of 0.3 and a score of -2.0, the beam
                            // changes by 0.5 - 0.6 = -0.1.
                            made.lmScore += wordBonus + lmWeight * lm->score(word, viewOf(beam.prevWord));
                            made.prevWord = std::make_shared<const std::string>(word);
                        }
                        // The new word starts from the root with the marker left off, so that it
                        // matches the model's plain words.
                        made.wordNode =
                            info.rest.empty() ? PrefixTree::root : words.child(PrefixTree::root, pieceRest(c));
                    } else {
                        // A piece without the marker continues the current word.
                        made.wordNode = words.child(beam.wordNode, wholePiece(c));
                    }
                }
                next.add(std::move(made));
            }
        }

        std::vector<Beam>& all = next.beams();
        std::vector<std::size_t> rank(all.size());
        std::iota(rank.begin(), rank.end(), 0);
        std::vector<float> totals(all.size());
        // Worked out once, since a total takes logarithms and the sort compares it many times.
        for (std::size_t i = 0; i < all.size(); ++i) totals[i] = all[i].total();
        // Sorts positions instead of beams. Equal totals keep the order in which their prefixes
        // were reached, so the result is repeatable.
        std::stable_sort(rank.begin(), rank.end(), [&](std::size_t a, std::size_t b) { return totals[a] > totals[b]; });
        // A beam width of zero or less keeps no beam, and the search returns empty text.
        rank.resize(std::min(rank.size(), static_cast<std::size_t>(std::max(0, beamWidth))));
        beams.clear();
        // Adding them again gives the beams fresh positions in best-first order. The emptied ones
        // left in next are cleared at the start of the next frame.
        for (const std::size_t i : rank) beams.add(std::move(all[i]));
    }

    std::vector<Beam>& finalBeams = beams.beams();
    if (lm) {
        // The last word has no following word-starting piece to complete it, so it is scored here,
        // before the best beam is chosen, as it can change the ranking.
        for (Beam& beam : finalBeams) {
            const std::string word = wordOf(words, beam.wordNode, pieces);
            if (!word.empty()) beam.lmScore += wordBonus + lmWeight * lm->score(word, viewOf(beam.prevWord));
        }
    }
    const Beam* best = nullptr;
    for (const Beam& beam : finalBeams) {
        // On a tie the beam ranked higher after the last frame wins.
        if (!best || beam.total() > best->total()) best = &beam;
    }
    // The text comes from the prefix ids; the word tree served the language model alone.
    return best ? decodeCtcTokenIds(prefixes.ids(best->node), vocabulary) : "";
}

std::string ctcBeamSearch(const vd::ml::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates) {
    bool zeroWidth = false;
    std::size_t frameCount = 0;
    // An array of lower rank or of zero width gives no frames here, and so empty text.
    return ctcBeamSearch(framesOf(logProbs, zeroWidth, frameCount), vocabulary, lm, beamWidth, lmWeight, wordBonus,
                         blankId, tokenCandidates);
}

}  // namespace vd::speech
