#include "speech/ASR/Parakeet/SlidingWindow/CTC/CtcDecoders.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "speech/Shared/ASRConstants.hpp"

namespace vd::speech {
namespace {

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
        zeroWidth = true;
        return {};
    }
    const std::vector<float> values = vd::ml::toFloats(array);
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
        previous = k;
    }
    return decodeCtcTokenIds(emitted, vocabulary);
}

struct PrefixHash {
    std::size_t operator()(const std::vector<int>& prefix) const noexcept {
        std::size_t h = prefix.size();
        for (const int id : prefix) h = h * 1000003u ^ static_cast<std::size_t>(static_cast<unsigned>(id));
        return h;
    }
};

// Beams by prefix, kept in the order they were first reached.
class BeamMap {
public:
    std::vector<CtcBeam>& beams() { return beams_; }

    CtcBeam* find(const std::vector<int>& prefix) {
        const auto found = index_.find(prefix);
        return found == index_.end() ? nullptr : &beams_[found->second];
    }
    CtcBeam& add(CtcBeam beam) {
        index_.emplace(beam.prefix, beams_.size());
        beams_.push_back(std::move(beam));
        return beams_.back();
    }
    void clear() {
        beams_.clear();
        index_.clear();
    }

private:
    std::vector<CtcBeam> beams_;
    std::unordered_map<std::vector<int>, std::size_t, PrefixHash> index_;
};

// What the search needs of each piece, worked out once per search.
struct PieceInfo {
    std::string piece;
    bool startsWord = false;
    // The piece without its first character.
    std::string rest;
};

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces) out += piece;
    return out;
}

}  // namespace

std::string decodeCtcTokenIds(const std::vector<int>& ids, const CtcVocabulary& vocabulary) {
    std::string text;
    for (const int id : ids) {
        if (const auto found = vocabulary.find(id); found != vocabulary.end()) text += found->second;
    }
    return Tokenizer::trimHorizontalWhitespace(Tokenizer::replaceWordMarkers(text));
}

std::string ctcGreedyDecode(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, int blankId) {
    std::vector<int> best;
    best.reserve(logProbs.size());
    for (const auto& frame : logProbs) {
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
        best.assign(frameCount, 0);
    } else {
        for (const auto& frame : frames) {
            // The running maximum starts below every value, at id 0.
            float largest = kNegativeInfinity;
            int index = 0;
            for (std::size_t v = 0; v < frame.size(); ++v) {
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
    if (a == kNegativeInfinity) return b;
    if (b == kNegativeInfinity) return a;
    const float m = a <= b ? b : a;
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string ctcBeamSearch(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, int blankId, int tokenCandidates) {
    if (logProbs.empty() || logProbs.front().empty()) return "";
    const std::size_t width = logProbs.front().size();
    std::vector<int> candidates;
    for (std::size_t id = 0; id < width; ++id) {
        if (static_cast<int>(id) != blankId) candidates.push_back(static_cast<int>(id));
    }
    std::vector<PieceInfo> pieces(width);
    for (std::size_t id = 0; id < width; ++id) {
        const auto found = vocabulary.find(static_cast<std::int64_t>(id));
        if (found == vocabulary.end()) continue;
        PieceInfo& info = pieces[id];
        info.piece = found->second;
        info.startsWord = info.piece.starts_with(ASRConstants::sentencePieceWordBoundary);
        if (info.startsWord) {
            const auto boundaries = vd::unicode::characterBoundaries(info.piece);
            info.rest = info.piece.substr(boundaries.size() > 1 ? boundaries[1] : info.piece.size());
        }
    }
    const std::size_t keep = static_cast<std::size_t>(std::max(0, tokenCandidates));

    BeamMap beams;
    beams.add(CtcBeam{{}, 0.0f, kNegativeInfinity, 0.0f, {}, std::nullopt});
    BeamMap next;
    std::vector<int> order(candidates.size());
    for (const auto& frame : logProbs) {
        // A frame shorter than the first lacks some ids: they cannot occur.
        const auto at = [&frame](int id) {
            return id >= 0 && static_cast<std::size_t>(id) < frame.size() ? frame[static_cast<std::size_t>(id)]
                                                                          : kNegativeInfinity;
        };
        const float blankLP = at(blankId);
        order = candidates;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return at(a) > at(b); });
        order.resize(std::min(keep, order.size()));

        next.clear();
        for (const CtcBeam& beam : beams.beams()) {
            const float acoustic = beam.totalAcoustic();
            if (CtcBeam* same = next.find(beam.prefix)) {
                same->pBlank = logAddExp(same->pBlank, acoustic + blankLP);
            } else {
                next.add(CtcBeam{beam.prefix, acoustic + blankLP, kNegativeInfinity, beam.lmScore, beam.wordPieces,
                                 beam.prevWord});
            }
            for (const int c : order) {
                const float lp = at(c);
                const PieceInfo& info = pieces[static_cast<std::size_t>(c)];

                float delta = 0.0f;
                std::vector<std::string> wordPieces = beam.wordPieces;
                std::optional<std::string> prevWord = beam.prevWord;
                if (lm) {
                    if (info.startsWord) {
                        const std::string word = joined(beam.wordPieces);
                        if (!word.empty()) {
                            delta = wordBonus + lmWeight * lm->score(word, beam.prevWord);
                            prevWord = word;
                        }
                        wordPieces.clear();
                        if (!info.rest.empty()) wordPieces.push_back(info.rest);
                    } else {
                        wordPieces.push_back(info.piece);
                    }
                }

                std::vector<int> extended = beam.prefix;
                extended.push_back(c);
                float added = 0.0f;
                if (!beam.prefix.empty() && c == beam.prefix.back()) {
                    // A repeat stays the same prefix unless a blank came between.
                    if (CtcBeam* same = next.find(beam.prefix)) {
                        same->pNonBlank = logAddExp(same->pNonBlank, beam.pNonBlank + lp);
                    } else {
                        next.add(CtcBeam{beam.prefix, kNegativeInfinity, beam.pNonBlank + lp, beam.lmScore,
                                         beam.wordPieces, beam.prevWord});
                    }
                    added = beam.pBlank + lp;
                } else {
                    added = acoustic + lp;
                }
                if (CtcBeam* longer = next.find(extended)) {
                    // Its language-model state stays that of the beam that made it.
                    longer->pNonBlank = logAddExp(longer->pNonBlank, added);
                } else {
                    next.add(CtcBeam{std::move(extended), kNegativeInfinity, added, beam.lmScore + delta,
                                     std::move(wordPieces), std::move(prevWord)});
                }
            }
        }

        std::vector<CtcBeam>& all = next.beams();
        std::vector<std::size_t> rank(all.size());
        std::iota(rank.begin(), rank.end(), 0);
        std::vector<float> totals(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) totals[i] = all[i].total();
        std::stable_sort(rank.begin(), rank.end(), [&](std::size_t a, std::size_t b) { return totals[a] > totals[b]; });
        rank.resize(std::min(rank.size(), static_cast<std::size_t>(std::max(0, beamWidth))));
        beams.clear();
        for (const std::size_t i : rank) beams.add(std::move(all[i]));
    }

    std::vector<CtcBeam>& finalBeams = beams.beams();
    if (lm) {
        for (CtcBeam& beam : finalBeams) {
            const std::string word = joined(beam.wordPieces);
            if (!word.empty()) beam.lmScore += wordBonus + lmWeight * lm->score(word, beam.prevWord);
        }
    }
    const CtcBeam* best = nullptr;
    for (const CtcBeam& beam : finalBeams) {
        if (!best || beam.total() > best->total()) best = &beam;
    }
    return best ? decodeCtcTokenIds(best->prefix, vocabulary) : "";
}

std::string ctcBeamSearch(const vd::ml::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates) {
    bool zeroWidth = false;
    std::size_t frameCount = 0;
    return ctcBeamSearch(framesOf(logProbs, zeroWidth, frameCount), vocabulary, lm, beamWidth, lmWeight, wordBonus,
                         blankId, tokenCandidates);
}

}  // namespace vd::speech
