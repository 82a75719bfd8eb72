// One window through the Cohere Transcribe models: the encoder run, and
// greedy decoding with the caches, masks and step positions kept here.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "platform/text/Text.hpp"
#include "speech/ASR/Cohere/CoherePipeline.hpp"
#include "speech/Shared/ASRConstants.hpp"

namespace vd::speech {

namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

// A banned token's score: far below any real one, and still finite.
constexpr float kBanned = -1e9f;

// VALUE into elements FROM … TO - 1 of a contiguous one-row array.
void writeRange(MultiArray& array, std::int64_t from, std::int64_t to, float value) {
    // Callers may pass an empty or inverted range, as when every frame is valid; nothing is
    // written then.
    if (from >= to) return;
    switch (array.dataType()) {
        case DataType::float16: {
            // Converted once, then filled as raw 16-bit patterns, because the storage holds half
            // floats.
            const std::uint16_t half = vd::ml::floatToHalf(value);
            std::fill(array.dataAs<std::uint16_t>() + from, array.dataAs<std::uint16_t>() + to, half);
            return;
        }
        case DataType::float32: std::fill(array.dataAs<float>() + from, array.dataAs<float>() + to, value); return;
        default:
            for (std::int64_t i = from; i < to; ++i) array.set(i, value);
            return;
    }
}

MultiArray scalarInt32(int value) {
    MultiArray array({1, 1}, DataType::int32);
    array.dataAs<std::int32_t>()[0] = value;
    return array;
}

// Input and output names differ only in the suffix: ('k', 3, false) gives "k_cache_3" and ('k', 3,
// true) gives "k_cache_3_out".
std::string cacheName(char kind, int layer, bool output) {
    return std::string(1, kind) + "_cache_" + std::to_string(layer) + (output ? "_out" : "");
}

}  // namespace

// Scales the real mel length to encoder frames, rounding up so that a partly filled last frame
// still counts. With featureLength 1000, melFrames 3500 and encoderFrames 438 the quotient is
// 125.14, giving 126. The result is capped at the sequence length and is at least 1, so the
// decoder has a frame to attend to.
int CoherePipeline::encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames) {
    const double scaled = std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) /
                                    static_cast<double>(melFrames));
    return std::max(1, static_cast<int>(std::min(static_cast<double>(encoderSeqLen), scaled)));
}

// Only the padding frames are written: with 438 frames of which 126 are valid, elements 126 to 437
// get maskBlocked. A negative valid count is taken as 0 and blocks the whole row.
MultiArray CoherePipeline::buildCrossAttentionMask(int encoderSeqLen, int encoderValid, DataType dtype) {
    MultiArray mask({1, 1, 1, encoderSeqLen}, dtype);
    writeRange(mask, std::max(encoderValid, 0), encoderSeqLen, maskBlocked);
    return mask;
}

// The static form keeps one shape for the whole decode and blocks the slots not yet reached: at
// step 0 with length 108, elements 1 to 107. The other form grows by one element per step and
// blocks nothing, since it covers just the positions up to the current one.
MultiArray CoherePipeline::buildSelfAttentionMask(int step, int length, bool useStatic, DataType dtype) {
    if (!useStatic) return MultiArray({1, 1, 1, step + 1}, dtype);
    MultiArray mask({1, 1, 1, length}, dtype);
    writeRange(mask, std::min(step + 1, length), length, maskBlocked);
    return mask;
}

void CoherePipeline::zeroFill(MultiArray& array) {
    if (array.isContiguous()) {
        // Zero bytes are zero in integer and IEEE float types alike. With strides the elements
        // need not fill one solid block, so that case goes element by element.
        std::memset(array.data(), 0, static_cast<std::size_t>(array.count()) * vd::ml::elementSize(array.dataType()));
    } else {
        vd::ml::fill(array, 0.0);
    }
}

// The two common float types are converted in bulk when the elements lie side by side; strided
// arrays and other types take the general conversion. Either way the caller gets its own copy,
// which the penalties can then change in place.
std::vector<float> CoherePipeline::copyLogitsFloat32(const MultiArray& logits) {
    if (!logits.isContiguous()) return vd::ml::toFloats(logits);
    const auto count = static_cast<std::size_t>(logits.count());
    std::vector<float> scores(count);
    switch (logits.dataType()) {
        case DataType::float16: vd::ml::halfToFloat(logits.dataAs<std::uint16_t>(), scores.data(), count); break;
        case DataType::float32: std::memcpy(scores.data(), logits.data(), count * sizeof(float)); break;
        default: return vd::ml::toFloats(logits);
    }
    return scores;
}

// Duplicates are removed first, so a token seen five times is penalised once, not five times over.
void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, std::span<const int> history, float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    std::vector<int> ids(history.begin(), history.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (int id : ids) {
        if (id < 0 || static_cast<std::size_t>(id) >= scores.size()) continue;
        float& score = scores[static_cast<std::size_t>(id)];
        // The sign decides the operation so that a penalty above 1 lowers the score either way:
        // with 2.0, a score of 3 becomes 1.5 and -3 becomes -6. Dividing a negative score would
        // raise it.
        score = score >= 0 ? score / penalty : score * penalty;
    }
}

// Bans each token that would complete a run of n tokens already in the history. With n = 3 and
// history 5 6 7 5 6, the tail is 5 6; it also occurs at index 0, followed by 7, so 7 is banned. An
// n below 1 turns the rule off.
void CoherePipeline::applyNoRepeatNgram(std::vector<float>& scores, std::span<const int> history, int n) {
    if (n < 1 || history.size() < static_cast<std::size_t>(n - 1)) return;
    const auto ban = [&scores](int id) {
        if (id >= 0 && static_cast<std::size_t>(id) < scores.size()) scores[static_cast<std::size_t>(id)] = kBanned;
    };
    // A run of one has no context to match, so each token already seen is banned.
    if (n == 1) {
        for (int id : history) ban(id);
        return;
    }
    const std::size_t context = static_cast<std::size_t>(n - 1);
    const auto tail = history.last(context);
    if (history.size() < static_cast<std::size_t>(n)) return;
    // The bound leaves room for a follower after the context, which also keeps the tail from
    // matching itself at the very end.
    for (std::size_t i = 0; i + static_cast<std::size_t>(n) <= history.size(); ++i) {
        if (std::equal(tail.begin(), tail.end(), history.begin() + static_cast<std::ptrdiff_t>(i))) {
            ban(history[i + context]);
        }
    }
}

// Takes exactly six characters with two hex digits in either case: "<0xE2>" gives 226, while
// "<0xG1>" and "<0x1>" give nothing and are treated as ordinary pieces by the caller.
std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    if (piece.size() != 6 || !piece.starts_with("<0x") || !piece.ends_with(">")) return std::nullopt;
    const char* first = piece.data() + 3;
    const char* last = first + 2;
    if (!std::all_of(first, last, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(first, last, value, 16);
    if (error != std::errc() || end != last) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Joins pieces in token order. Byte pieces are held back until an ordinary piece or the end
// arrives, because one character can span several of them: "<0xC3>" and "<0xA9>" together make
// "é", and neither decodes alone.
std::string CoherePipeline::convertTokensToText(std::span<const int> tokens, const Vocabulary& vocabulary) {
    if (tokens.empty()) return {};
    std::string text;
    std::string pending;
    const auto flush = [&] {
        if (pending.empty()) return;
        // The bytes come from model choices and may not form whole characters, hence the repairing
        // decode.
        text += vd::text::encodeUtf8(*vd::text::decodeUtf8(pending, /*repair=*/true));
        pending.clear();
    };
    for (int id : tokens) {
        // Drops ids up to 4, the lowest control tokens. Skipped tokens do not flush, so bytes on
        // either side of one still join into the same character.
        if (id <= CohereAsrConfig::SpecialTokens::startToken) continue;
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end()) continue;
        const std::string& piece = found->second;
        if (piece.empty() || piece.starts_with("<|")) continue;
        if (const auto byte = parseByteFallback(piece)) {
            pending.push_back(static_cast<char>(*byte));
            continue;
        }
        flush();
        text += piece;
    }
    flush();
    const std::string_view boundary = ASRConstants::sentencePieceWordBoundary;
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Runs on the joined text, so markers inside a piece are replaced too. The marker is
        // stepped over whole; other bytes are copied one at a time, which leaves multi-byte
        // characters intact.
        if (text.compare(i, boundary.size(), boundary) == 0) {
            spaced.push_back(' ');
            i += boundary.size();
        } else {
            spaced.push_back(text[i++]);
        }
    }
    return std::string(vd::text::trimSpacesAndTabs(spaced));
}

// Needs at least 128 mel rows of at least melFrames values each; neither is checked here.
// featureLength is the count of real frames before padding, and it travels both to the model and
// into the valid-frame count returned beside the hidden states.
std::pair<MultiArray, int> CoherePipeline::runEncoder(const std::vector<std::vector<float>>& paddedMel,
                                                      int featureLength, vd::ml::Model& encoder) {
    const int bins = CohereAsrConfig::numMelBins;
    MultiArray features({1, bins, melFrames}, DataType::float32);
    float* out = features.dataAs<float>();
    for (int m = 0; m < bins; ++m) {
        // Bins are laid out one after another, so bin m starts at m * melFrames, matching the [1,
        // bins, melFrames] shape.
        std::copy_n(paddedMel[static_cast<std::size_t>(m)].data(), melFrames,
                    out + static_cast<std::ptrdiff_t>(m) * melFrames);
    }
    MultiArray length({1}, DataType::int32);
    length.dataAs<std::int32_t>()[0] = featureLength;

    const auto outputs = encoder.predict(vd::ml::DictionaryFeatureProvider{
        {"input_features", features},
        {"feature_length", length},
    });
    auto hidden = outputs.multiArray("hidden_states");
    if (!hidden) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    // Checked here because decoding sizes its cross-attention mask from this dimension.
    if (hidden->rank() < 2 || hidden->shape()[1] < 1) {
        throw CohereAsrError::decodingFailed("Encoder output 'hidden_states' has shape " +
                                             vd::ml::shapeDescription(hidden->shape()) +
                                             "; the decoder attends over its dimension 1");
    }
    // The cap at 2^30 keeps the narrowing to int in range.
    const int frames = static_cast<int>(std::min<std::int64_t>(hidden->shape()[1], 1 << 30));
    return {*hidden, encoderValidFrames(featureLength, frames, melFrames, encoderFrames)};
}

// Feeds one token per step and carries the attention caches from each step's outputs to the next
// step's inputs. The prompt goes through the same loop as generated tokens, so it fills the caches
// in the same way. Ends at the end token, at the step budget, on cancellation or by throwing on a
// malformed output.
CoherePipeline::DecodeOutput CoherePipeline::decodeCacheExternal(
    const MultiArray& encoderHidden, int encoderValid, Language language, int maxNewTokens, float repetitionPenalty,
    int noRepeatNgram, vd::ml::Model& decoder, int cacheLength, DataType cacheDType, bool useStaticSelfMask,
    std::size_t vocabularySize, const vd::exec::CancelToken& cancel) {
    const int layers = CohereAsrConfig::numDecoderLayers;
    const std::vector<std::int64_t> cacheShape = {1, CohereAsrConfig::numDecoderHeads, cacheLength,
                                                  CohereAsrConfig::headDim};
    std::vector<MultiArray> keys, values;
    for (int i = 0; i < layers; ++i) {
        keys.emplace_back(cacheShape, cacheDType);
        values.emplace_back(cacheShape, cacheDType);
    }
    const int encoderSeqLen = static_cast<int>(encoderHidden.shape()[1]);
    const MultiArray crossMask = buildCrossAttentionMask(encoderSeqLen, encoderValid, cacheDType);

    const std::vector<int> prompt = language.promptSequence();
    const int promptCount = static_cast<int>(prompt.size());
    // Counts steps, not tokens. The step that feeds the last prompt token already yields the first
    // new one, hence the - 1: 10 prompt ids and 50 new tokens take 59 steps. With 100 new tokens
    // the sum is 109, so a cache of 108 slots caps it and leaves room for 99. The sum is made in
    // long long so that a huge maxNewTokens cannot overflow.
    const long long budget = std::min<long long>(cacheLength, static_cast<long long>(promptCount) + maxNewTokens - 1);
    DecodeOutput output;
    if (budget < 1) {
        output.hitCap = true;
        return output;
    }

    std::vector<int> history;
    int token = prompt[0];
    for (int step = 0;; ++step) {
        // Checked before each prediction, so a cancelled decode stops within one step.
        cancel.throwIfCancelled();
        vd::ml::DictionaryFeatureProvider inputs{
            {"input_id", scalarInt32(token)},
            {"position_id", scalarInt32(step)},
            {"encoder_hidden_states", encoderHidden},
            {"cross_attention_mask", crossMask},
            {"attention_mask", buildSelfAttentionMask(step, cacheLength, useStaticSelfMask, cacheDType)},
        };
        for (int i = 0; i < layers; ++i) {
            inputs.set(cacheName('k', i, false), keys[static_cast<std::size_t>(i)]);
            inputs.set(cacheName('v', i, false), values[static_cast<std::size_t>(i)]);
        }
        const auto outputs = decoder.predict(inputs);

        const auto logits = outputs.multiArray("logits");
        if (!logits) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        std::vector<float> scores = copyLogitsFloat32(*logits);
        // More scores than pieces are accepted; fewer would mean that some pieces could never be
        // chosen.
        if (scores.size() < vocabularySize || scores.empty()) {
            throw CohereAsrError::decodingFailed("Decoder output 'logits' holds " + std::to_string(scores.size()) +
                                                 " scores, fewer than the vocabulary's " +
                                                 std::to_string(vocabularySize) + " pieces");
        }
        // The token just fed joins the history before the penalties run, so prompt ids count as
        // repeats too.
        history.push_back(token);
        applyRepetitionPenalty(scores, history, repetitionPenalty);
        applyNoRepeatNgram(scores, history, noRepeatNgram);
        const int choice = static_cast<int>(vd::dsp::maxIndex(scores.data(), scores.size()));

        int next = 0;
        // While prompt ids remain, the model's choice is ignored and the next id is forced. With
        // 10 ids, steps 0 to 8 do this and step 9 is the first whose choice counts.
        if (step < promptCount - 1) {
            next = prompt[static_cast<std::size_t>(step) + 1];
        } else {
            // Returns before the token is stored and without setting hitCap, so the end token
            // never reaches the text.
            if (choice == CohereAsrConfig::SpecialTokens::eosToken) return output;
            output.tokens.push_back(choice);
            next = choice;
        }

        for (int i = 0; i < layers; ++i) {
            auto key = outputs.multiArray(cacheName('k', i, true));
            auto value = outputs.multiArray(cacheName('v', i, true));
            if (!key || !value)
                throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(i));
            for (const auto& [name, array] :
                 {std::pair{cacheName('k', i, true), *key}, std::pair{cacheName('v', i, true), *value}}) {
                // These arrays become the next step's inputs, which must keep the shape the caches
                // began with; a mismatch stops here and names the output.
                if (array.shape() != cacheShape) {
                    throw CohereAsrError::decodingFailed("Decoder output '" + name + "' has shape " +
                                                         vd::ml::shapeDescription(array.shape()) + ", expected " +
                                                         vd::ml::shapeDescription(cacheShape));
                }
            }
            // The next step reads what this one wrote: no copy.
            keys[static_cast<std::size_t>(i)] = *key;
            values[static_cast<std::size_t>(i)] = *value;
        }

        // Tested after the choice is stored, so the last permitted step still contributes its
        // token.
        if (step + 1 == budget) {
            output.hitCap = true;
            return output;
        }
        token = next;
    }
}

}  // namespace vd::speech
