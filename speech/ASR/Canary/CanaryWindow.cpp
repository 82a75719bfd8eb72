/*
 * Turns audio into token ids, window by window, and token ids into text. For a window, the
 * preprocessor's features go through the encoder, whose frames are transposed and masked once into
 * a context that the decoder loop then reuses for each token. Longer audio repeats this over
 * overlapping windows and merges the token streams as it goes. Model outputs are checked for
 * presence, and shapes and lengths are checked or clamped before they are used as offsets or
 * counts, with failures thrown as processing errors. Nothing is kept between calls apart from a
 * compiled pattern.
 */
#include "speech/ASR/Canary/CanaryWindow.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/ml/MultiArrayOps.hpp"
#include "platform/text/Regex.hpp"
#include "speech/ASR/Canary/CanarySpans.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"

namespace vd::speech::canary {

namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

constexpr std::int64_t kFrames = CanaryConfig::encoderFrames;
constexpr std::int64_t kHidden = CanaryConfig::encoderHidden;
// One score per token id from 0 to the largest 32-bit one.
constexpr std::int64_t kMaxLogits = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;

[[noreturn]] void badShape(const std::string& model, const std::string& output, const MultiArray& array,
                           const std::string& expected) {
    throw ASRError::processingFailed("Canary " + model + " output `" + output + "` has shape " +
                                     vd::ml::shapeDescription(array.shape()) + "; expected " + expected);
}

// Element 0 of a length output as a count: a value that is not a number
// counts as 0, and the rest are truncated and kept within 32 bits, so no
// model value reaches an undefined conversion.
std::int64_t firstAsCount(const std::string& model, const std::string& output, const MultiArray& array) {
    if (array.count() < 1) badShape(model, output, array, "at least one element");
    const double value = array.get(std::int64_t{0});
    if (std::isnan(value)) return 0;
    const double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    // The cast drops the fraction, so 1500.9 gives 1500, and 1e12 or infinity gives 2147483647.
    // Negative values remain possible, so a caller that uses the count as an extent has to bound
    // it.
    return static_cast<std::int64_t>(std::clamp(value, -limit, limit));
}

std::optional<MultiArray> output(const vd::ml::DictionaryFeatureProvider& outputs, const std::string& name) {
    return outputs.multiArray(name);
}

}  // namespace

// Keeps a bare pointer into the array, so the array must outlive the reader.
FloatReader::FloatReader(const MultiArray& array) : data_(array.data()), type_(array.dataType()) {}

// The offset counts elements in storage, not bytes and not logical indices; callers apply the
// strides themselves. There is no bounds check.
float FloatReader::operator()(std::int64_t offset) const noexcept {
    switch (type_) {
        case DataType::float32: return static_cast<const float*>(data_)[offset];
        case DataType::float16: return vd::ml::halfToFloat(static_cast<const std::uint16_t*>(data_)[offset]);
        case DataType::int32: return static_cast<float>(static_cast<const std::int32_t*>(data_)[offset]);
        case DataType::float64: return static_cast<float>(static_cast<const double*>(data_)[offset]);
    }
    return 0.0f;
}

// Linear search in logical order, so the result is a token id whatever the memory layout. The
// comparison is strict: scores 1, 3, 3 give index 1, the first of the equals. NaN never compares
// greater and is passed over, and index 0 is returned when no score beats the starting value.
std::size_t greatestLogit(const MultiArray& logits) {
    const std::int64_t count = logits.count();
    const FloatReader read(logits);
    float best = -std::numeric_limits<float>::max();
    std::size_t bestIndex = 0;
    const bool contiguous = logits.isContiguous();
    for (std::int64_t i = 0; i < count; ++i) {
        // Contiguous storage lets the index serve as the offset, which avoids working out an
        // offset for each score.
        const float value = read(contiguous ? i : logits.offsetOf(i));
        if (value > best) {
            best = value;
            bestIndex = static_cast<std::size_t>(i);
        }
    }
    return bestIndex;
}

// The last extent of "input_ids" wins over the configured step count, because the decoder's input
// arrays are allocated at exactly this length. A declared 0 is accepted and makes the decode
// return no tokens.
std::int64_t decoderCapacity(const vd::ml::Model& decoder) {
    std::int64_t capacity = CanaryConfig::maxDecoderSteps;
    if (const auto* input = decoder.description().input("input_ids"); input && input->shape && !input->shape->empty()) {
        // A flexible extent (-1) declares nothing.
        if (input->shape->back() >= 0) capacity = input->shape->back();
    }
    // Checked before the caller sizes its arrays, so a model description cannot demand an
    // arbitrarily large allocation.
    if (capacity > kMaxDecoderCapacity) {
        throw ASRError::processingFailed("Canary decoder declares a sequence capacity of " + std::to_string(capacity) +
                                         " tokens; at most " + std::to_string(kMaxDecoderCapacity) + " are supported");
    }
    return capacity;
}

// The signal array has the full window length whatever the audio's size, and the true sample count
// travels beside it. The audio must fit the window, since the copy does not check;
// transcribeWindow does so first.
Preprocessed runPreprocessor(vd::ml::Model& preprocessor, std::span<const float> audio) {
    const auto n = static_cast<std::int64_t>(audio.size());
    MultiArray signal({1, CanaryConfig::maxSamples}, DataType::float32);
    // Skipped for empty audio, as an empty span may hold a null pointer, which memcpy must not be
    // given even for zero bytes.
    if (!audio.empty()) std::memcpy(signal.data(), audio.data(), audio.size() * sizeof(float));
    const auto outputs = preprocessor.predict(vd::ml::DictionaryFeatureProvider{
        {"audio_signal", signal},
        {"audio_length", int32Scalar(n)},
    });
    auto processed = output(outputs, "processed");
    auto length = output(outputs, "processed_length");
    if (!processed || !length) throw ASRError::processingFailed("Canary preprocessor produced no `processed`");
    return {std::move(*processed), std::move(*length)};
}

Encoded runEncoder(vd::ml::Model& encoder, const Preprocessed& mel) {
    const std::int64_t featureLength = firstAsCount("preprocessor", "processed_length", mel.processedLength);
    const auto outputs = encoder.predict(vd::ml::DictionaryFeatureProvider{
        {"features", mel.processed},
        {"features_length", int32Scalar(featureLength)},
    });
    auto frames = output(outputs, "encoder");
    if (!frames) throw ASRError::processingFailed("Canary encoder produced no `encoder`");
    // An encoder that reports no length is taken to have filled the whole window.
    std::int64_t valid = kFrames;
    if (const auto length = output(outputs, "encoder_length"))
        valid = firstAsCount("encoder", "encoder_length", *length);
    return {std::move(*frames), valid};
}

// Reorders the encoder's output from channels-then-frames to the frames-then-channels layout the
// decoder takes, and builds the mask that marks which frames count. This is done once per window
// because the decoder loop does not change either array.
DecoderContext makeDecoderContext(const Encoded& encoded) {
    const MultiArray& source = encoded.encoder;
    const auto& shape = source.shape();
    // Larger extents are accepted and the surplus is ignored; smaller ones would make the copy
    // below read outside the array.
    if (shape.size() < 3 || shape[0] < 1 || shape[1] < kHidden || shape[2] < kFrames) {
        badShape("encoder", "encoder", source, "[1, 1024, 188] (channels, then frames)");
    }
    const auto& strides = source.strides();
    const FloatReader read(source);
    MultiArray embeddings({1, kFrames, kHidden}, DataType::float32);
    float* into = embeddings.dataAs<float>();
    for (std::int64_t t = 0; t < kFrames; ++t) {
        // Going through the strides handles padded layouts as well. In a packed [1, 1024, 188]
        // array, channel 2 of frame 5 lies at 2 * 188 + 5 = 381 and lands at 5 * 1024 + 2 = 5122.
        for (std::int64_t d = 0; d < kHidden; ++d) into[t * kHidden + d] = read(d * strides[1] + t * strides[2]);
    }
    MultiArray mask({1, kFrames}, DataType::float32);
    // At least one frame stays visible, even for a reported length of 0 or below, so the decoder
    // is never given a mask with nothing in it. The upper bound keeps the fill inside the array.
    const std::int64_t valid = std::clamp<std::int64_t>(encoded.validFrames, 1, kFrames);
    std::fill(mask.dataAs<float>(), mask.dataAs<float>() + valid, 1.0f);
    return {std::move(embeddings), std::move(mask)};
}

// Extends the prompt one token at a time, taking the best-scored token at each step and feeding it
// back as input. The decoder runs over the full sequence in each pass, with no state carried over.
// Decoding stops at the end token or at the capacity, and the returned tokens include neither the
// prompt nor the end token.
std::vector<int> greedyDecode(vd::ml::Model& decoder, vd::ml::Model& projection, std::span<const std::int32_t> prompt,
                              const DecoderContext& context) {
    const std::int64_t capacity = decoderCapacity(decoder);
    const auto promptLength = static_cast<std::int64_t>(prompt.size());
    std::vector<int> tokens;
    // Without a free position after the prompt there is nothing to generate. This also keeps the
    // prompt copy below inside the array.
    if (promptLength >= capacity) return tokens;

    MultiArray inputIds({1, capacity}, DataType::int32);
    MultiArray decoderMask({1, capacity}, DataType::float32);
    auto* ids = inputIds.dataAs<std::int32_t>();
    auto* mask = decoderMask.dataAs<float>();
    std::copy(prompt.begin(), prompt.end(), ids);
    std::fill(mask, mask + promptLength, 1.0f);
    MultiArray hidden({1, kHidden}, DataType::float32);
    float* hiddenData = hidden.dataAs<float>();

    // Built once, outside the loop: later writes through the ids, mask and hidden pointers must
    // show up in these inputs, so the arrays have to go on sharing that storage.
    const vd::ml::DictionaryFeatureProvider inputs{
        {"input_ids", inputIds},
        {"decoder_mask", decoderMask},
        {"encoder_embeddings", context.embeddings},
        {"encoder_mask", context.mask},
    };
    const vd::ml::DictionaryFeatureProvider projectionInputs{{"hidden", hidden}};
    tokens.reserve(static_cast<std::size_t>(capacity - promptLength));
    for (std::int64_t pos = promptLength; pos < capacity; ++pos) {
        const auto outputs = decoder.predict(inputs);
        const auto states = output(outputs, "decoder");
        if (!states) throw ASRError::processingFailed("Canary decoder produced no `decoder`");
        const auto& shape = states->shape();
        // Checked on each pass, before the strides are used, since each prediction returns a new
        // output.
        if (shape.size() < 3 || shape[0] < 1 || shape[1] < capacity || shape[2] < kHidden) {
            badShape("decoder", "decoder", *states,
                     "[1, " + std::to_string(capacity) + ", 1024] (positions, then channels)");
        }
        const auto& strides = states->strides();
        const FloatReader read(*states);
        // The state at the last filled position predicts the token after it. With a prompt of 10
        // tokens the first pass reads row 9 and its token is written to position 10.
        for (std::int64_t d = 0; d < kHidden; ++d) hiddenData[d] = read((pos - 1) * strides[1] + d * strides[2]);

        const auto projected = projection.predict(projectionInputs);
        const auto logits = output(projected, "logits");
        if (!logits) throw ASRError::processingFailed("Canary projection produced no `logits`");
        if (logits->count() < 1) badShape("projection", "logits", *logits, "one score per vocabulary entry");
        // The chosen index goes back into "input_ids" as a 32-bit id; scores
        // past that range would be cast onto some other token. Checked
        // before the search, which would walk all of them.
        if (logits->count() > kMaxLogits) {
            badShape("projection", "logits", *logits,
                     "at most " + std::to_string(kMaxLogits) + " scores (token ids are 32-bit)");
        }
        const auto token = static_cast<std::int32_t>(greatestLogit(*logits));
        // Tested before the token is stored, so the end token reaches neither the result nor the
        // next input.
        if (token == CanaryConfig::eosId) break;
        tokens.push_back(token);
        ids[pos] = token;
        // The id and its mask entry are set together; without the mask the next pass would not
        // count the new token as part of the sequence.
        mask[pos] = 1.0f;
    }
    return tokens;
}

std::vector<int> transcribeWindow(const CanaryModels& models, std::span<const std::int32_t> prompt,
                                  std::span<const float> audio) {
    // This check has to precede the preprocessor, which copies the samples into an array of
    // exactly the window's size.
    if (audio.size() > static_cast<std::size_t>(CanaryConfig::maxSamples)) {
        throw ASRError::processingFailed("Canary window holds " + std::to_string(audio.size()) + " samples; at most " +
                                         std::to_string(CanaryConfig::maxSamples) + " fit");
    }
    // The tokenizer is not required here, because the result is ids and not text.
    if (!models.preprocessor || !models.encoder || !models.decoder || !models.projection) {
        throw ASRError::notInitialized();
    }
    const Preprocessed mel = runPreprocessor(*models.preprocessor, audio);
    const Encoded encoded = runEncoder(*models.encoder, mel);
    const DecoderContext context = makeDecoderContext(encoded);
    return greedyDecode(*models.decoder, *models.projection, prompt, context);
}

std::vector<int> transcribeOverlapping(const CanaryModels& models, std::span<const std::int32_t> prompt,
                                       std::span<const float> audio) {
    // The seam search compares up to 32 tokens on each side and wants a run of at least 4, so that
    // a chance match of a few common tokens does not cut away text.
    constexpr std::size_t seamTokens = 32;
    constexpr std::size_t seamMinMatch = 4;
    std::vector<int> merged;
    for (const auto& [from, to] : overlappingWindows(static_cast<std::int64_t>(audio.size()), CanaryConfig::maxSamples,
                                                     CanaryConfig::chunkOverlapSamples)) {
        const auto tokens = transcribeWindow(
            models, prompt, audio.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
        // The first merge has an empty prefix and returns the window's tokens unchanged; a window
        // without tokens leaves the merged stream as it was. Merging in window order matters, as
        // the end of the stream must border on the next window.
        merged = mergeTokenStreams(merged, tokens, seamTokens, seamMinMatch);
    }
    return merged;
}

std::string detokenize(const Tokenizer& tokenizer, std::span<const int> ids) {
    // The inner class excludes the bar, so a match cannot run on into a later tag: "<|a|>x<|b|>"
    // leaves "x". Being static, the pattern is compiled once.
    static const vd::text::Regex specialTag("<\\|[^|]*\\|>");
    const std::string joined = tokenizer.decode(std::vector<std::int64_t>(ids.begin(), ids.end()));
    // Trimming comes after the removal, since taking out a leading or trailing tag can expose
    // spaces at the ends.
    return Tokenizer::trimHorizontalWhitespace(specialTag.replaceAll(joined, ""));
}

}  // namespace vd::speech::canary
