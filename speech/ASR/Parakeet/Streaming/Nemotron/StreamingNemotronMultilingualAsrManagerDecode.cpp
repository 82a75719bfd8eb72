// The multilingual recogniser's decoding of one chunk's encoder frames: the
// greedy transducer search in four arrangements, the speculative-blank
// search over K frames per batched joint call with its per-frame drain, the
// token choice with the custom-vocabulary bias, and the recording of tokens
// and their times.

#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronGreedyStep.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualFiles.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace vd::speech {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

namespace {

// A frame yields at most 10 tokens.
constexpr int maxSymbolsPerFrame = 10;

// Thrown by runStep when chooseArrangement returns none, so the message lists every set of models
// that would have given a path.
const char* const noDecodePath = "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint";

// An unset option set falls back to default-constructed options, so callers need no check before
// predicting.
vd::ml::PredictionOptions optionsOr(const std::optional<vd::ml::PredictionOptions>& options) {
    return options.value_or(vd::ml::PredictionOptions{});
}

// Element offset of ROW's first vocabulary entry in 4-dimensional LOGITS.
std::int64_t rowStart(const MultiArray& logits, std::int64_t row) { return row * logits.strides()[1]; }

// The plain choice of one row of batched logits: the first index of the
// largest of V entries STEP apart from FIRST, provided it exceeds the
// lowest finite float; the blank otherwise (also for V = 0).
std::int64_t rowChoice(const MultiArray& logits, std::int64_t first, std::int64_t step, std::int64_t count,
                       std::int64_t blank) {
    // Both paths below compare against this with a strict greater-than, so a row holding nothing
    // but negative infinity gives the blank instead of index 0.
    constexpr float lowest = std::numeric_limits<float>::lowest();
    if (count <= 0) return blank;
    // The vector search needs neighbouring float32 values. A stride other than 1, or float16 data,
    // takes the scalar loop below.
    if (logits.dataType() == DataType::float32 && step == 1) {
        const float* row = logits.dataAs<const float>() + first;
        const auto index = static_cast<std::int64_t>(vd::dsp::maxIndex(row, static_cast<std::size_t>(count)));
        return row[index] > lowest ? index : blank;
    }
    float best = lowest;
    std::int64_t choice = blank;
    const bool half = logits.dataType() == DataType::float16;
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t offset = first + k * step;
        // Anything that is not float16 is read here as float32, so the caller must have ruled out
        // other element types. The speculative search does so before it scores a row.
        const float value = half ? vd::ml::halfToFloat(logits.dataAs<const std::uint16_t>()[offset])
                                 : logits.dataAs<const float>()[offset];
        // Strictly greater keeps the earliest index on a tie: values 0.5, 2.0, 2.0 choose index 1.
        // A NaN fails the comparison and can't be chosen.
        if (value > best) {
            best = value;
            choice = k;
        }
    }
    return choice;
}

}  // namespace

// Outcome of one decoder-and-joint step. The two state arrays are what the decoder returned after
// taking the input token. Callers adopt them only when the token is not the blank, and otherwise
// drop them.
struct StreamingNemotronMultilingualAsrManager::StepResult {
    std::int64_t token = 0;
    MultiArray hOut;
    MultiArray cOut;
};

// Picks the step models by fixed preference: the first usable line wins. With a projection at hand
// and its model loaded, the projected path is taken with or without a bias, since it yields
// logits. The argmax model yields only a token id, so a bias pushes it behind every arrangement
// that can be biased.
StreamingNemotronMultilingualAsrManager::Arrangement StreamingNemotronMultilingualAsrManager::chooseArrangement(
    const NemotronMultilingualModelSlots& models, bool frameHasProjection, bool vocabularyBiasSet) {
    if (models.decoderJointNoEncProj && frameHasProjection) return Arrangement::projectedFused;
    if (models.decoderJointArgmax && !vocabularyBiasSet) return Arrangement::argmaxFused;
    if (models.decoderJoint) return Arrangement::fused;
    // The pair counts only when both halves are loaded; a decoder or a joint alone falls through.
    if (models.decoder && models.joint) return Arrangement::bare;
    // A bias then has no say in the tokens.
    if (models.decoderJointArgmax) return Arrangement::argmaxFused;
    // Not an error at this point: the choice is only reported, and runStep throws when asked to
    // run it.
    return Arrangement::none;
}

// ---- the token choice and the custom-vocabulary bias --------------------------

template <typename Value>
std::int64_t StreamingNemotronMultilingualAsrManager::biasedChoice(std::int64_t plain, std::int64_t count,
                                                                   const Value& value) {
    // Without a bias the plain choice passes through and the value callback is never called, so
    // unbiased decoding pays nothing for it.
    if (!vocabularyBias_) return plain;
    const std::int64_t choice = vocabularyBias_->choose(plain, count, value);
    if (choice != plain) {
        // The plain choice may be the blank that rowChoice returns without reading an entry, and
        // that index can lie at or past count. In that case the trace shows the lowest float
        // instead of reading outside the row.
        traceBiasFlip(plain, choice, plain < count ? value(plain) : std::numeric_limits<float>::lowest(),
                      value(choice));
    }
    return choice;
}

// Chooses the token for a step that returned logits, treating the whole array as a single row of
// scores indexed from 0 to count - 1. The speculative search, whose logits hold several rows,
// calls rowChoice and biasedChoice itself.
std::int64_t StreamingNemotronMultilingualAsrManager::selectToken(const MultiArray& logits) {
    const std::int64_t plain = nemotronArgmax(logits);
    if (!vocabularyBias_) return plain;
    // Every score read through the strides, float16 widened.
    const bool plainFloats = logits.isContiguous() && logits.dataType() == DataType::float32;
    // The two direct reads index raw memory, so they require contiguous storage as well as the
    // matching type. Every other case goes through the slower get.
    const bool halves = logits.isContiguous() && logits.dataType() == DataType::float16;
    return biasedChoice(plain, logits.count(), [&](std::int64_t i) -> float {
        if (plainFloats) return logits.dataAs<const float>()[i];
        if (halves) return vd::ml::halfToFloat(logits.dataAs<const std::uint16_t>()[i]);
        return static_cast<float>(logits.get(i));
    });
}

bool StreamingNemotronMultilingualAsrManager::biasLogEnabled() {
    // Evaluated on the first call and kept for the life of the process, so later changes to the
    // environment variable have no effect. Initialisation of a local static is thread-safe, so
    // recognisers on different threads may ask at once.
    static const bool enabled = [] {
        const char* value = std::getenv("CORVELAUDIO_BIAS_LOG");
        if (value == nullptr || *value == '\0' || std::string_view(value) == "0") return false;
        // The word false is off in any letter case, like an unset, empty or 0 value handled above.
        // Everything else turns the log on, so even "no" enables it.
        return vd::unicode::lowercased(value) != "false";
    }();
    return enabled;
}

namespace {

// The shortest text that reads back as VALUE, a whole number keeping ".0".
std::string shortestFloat(float value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // Digits alone get the suffix, so 2 prints as 2.0. A point or an exponent marks the text as a
    // float already, and the letter n catches inf and nan.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// Writes one line to standard error for each choice the bias changed, for example: bias-flip:
// '<blank>'(1.5) -> 'ab'(1.25). The logits shown are the model's own values, as read through the
// callback.
void StreamingNemotronMultilingualAsrManager::traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit,
                                                            float pickedLogit) const {
    if (!biasLogEnabled()) return;
    // A missing tokenizer or an id without a piece shows as a question mark, so tracing never
    // stops decoding for want of a name.
    const auto name = [&](std::int64_t id) -> std::string {
        if (!installed().tokenizer) return "?";
        return installed().tokenizer->rawToken(id).value_or("?");
    };
    const std::string line = "bias-flip: '" + (plain == config_.blankIdx ? std::string("<blank>") : name(plain)) +
                             "'(" + shortestFloat(plainLogit) + ") -> '" + name(picked) + "'(" +
                             shortestFloat(pickedLogit) + ")\n";
    // One write, so lines of two recognisers never interleave.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

// Keeps the terms even when no bias can be built from them yet, for instance before a tokenizer is
// installed, so that rebuildVocabularyBias can be run again without the caller passing them a
// second time. An empty list turns the bias off.
void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) noexcept {
    const auto hold = life_.hold();
    vocabularyTerms_ = std::move(terms);
    rebuildVocabularyBias();
}

// Reports whether a bias is in force, not whether terms were given: it is false when the terms
// were all dropped, when there is no tokenizer, or when no loaded model yields logits.
bool StreamingNemotronMultilingualAsrManager::hasVocabularyBias() const {
    const auto hold = life_.hold();
    return vocabularyBias_.has_value();
}

std::vector<NemotronVocabularyBias::Candidate> StreamingNemotronMultilingualAsrManager::vocabularyCandidates() {
    const auto hold = life_.hold();
    if (!vocabularyBias_) return {};
    return vocabularyBias_->candidates();
}

// Tries to add the logits-producing fused model to the set already held. It reports nothing back,
// so rebuildVocabularyBias looks at the model slot afterwards to learn whether it worked.
void StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary() noexcept {
    namespace names = ModelNames::NemotronMultilingualStreaming;
    Installed* held = heldSet();
    if (!held || held->models.decoderJoint || !modelDirectory_) return;
    const auto folder = *modelDirectory_;
    // Either the compiled or the package form will do. When neither exists the method leaves
    // quietly, because the caller logs the error that the bias is disabled.
    if (!names::entryExists(folder / names::compiledFile(names::decoderJoint)) &&
        !names::entryExists(folder / names::packageFile(names::decoderJoint))) {
        return;
    }
    try {
        held->models.decoderJoint = locateAndLoad(folder, names::decoderJoint, [this] { return mlConfiguration_; });
        logger_.info(
            "Loaded decoder_joint for custom vocabulary \xE2\x80\x94 the fused-argmax (B2) path exposes no logits, so "
            "biased decoding uses B1");
    } catch (const std::exception& error) {
        // A failed load leaves the slot empty and decoding goes on with the models already held;
        // the caller then drops the bias.
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + folder.string() + ": " +
                        error.what());
    }
}

// Brings the bias into line with the current terms, tokenizer and models. Each way out either
// installs a newly built bias or leaves none, so terms from an earlier call don't linger after a
// failure.
void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() noexcept {
    if (vocabularyTerms_.empty() || !installed().tokenizer) {
        vocabularyBias_.reset();
        return;
    }
    // Matches the last resort in chooseArrangement: the argmax model is there, and none of the
    // arrangements that yield logits is complete. The two must change together, or a bias could be
    // reported as active while the argmax path ignores it.
    const auto onlyArgmax = [this] {
        const auto& m = installed().models;
        return !m.decoderJointNoEncProj && m.decoderJointArgmax && !m.decoderJoint && (!m.decoder || !m.joint);
    };
    if (onlyArgmax()) {
        loadLogitsStepDecoderForVocabulary();
        // Checked again because the load may have found no file or failed. Without logits the bias
        // could not act, so it is cleared and hasVocabularyBias answers false.
        if (!installed().models.decoderJoint) {
            vocabularyBias_.reset();
            logger_.error(
                "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    std::size_t heavy = 0;
    for (const auto& term : vocabularyTerms_) {
        // Counts only terms that carry a weight of their own above the limit; a term with no
        // weight is not heavy. The count serves the warning alone, and the terms go to the builder
        // unchanged.
        heavy += term.weight() && *term.weight() > NemotronVocabularyBias::largestPerTokenWeight ? 1 : 0;
    }
    if (heavy > 0) {
        logger_.warning("Custom vocabulary: " + std::to_string(heavy) +
                        " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
                        "rescoring value, not a per-token logit bonus)");
    }
    try {
        // The tokenizer's pieces within the vocabulary, in id order.
        std::vector<std::pair<std::int64_t, std::string>> pieces;
        for (const auto& [id, piece] : installed().tokenizer->base().vocabulary()) {
            // Ids outside the model's vocabulary have no score to raise. With a vocabSize of 100,
            // ids 0 to 99 are kept.
            if (id >= 0 && id < config_.vocabSize) pieces.emplace_back(id, piece);
        }
        // Sorting by id makes the builder's input independent of the order in which the
        // tokenizer's vocabulary is walked.
        std::sort(pieces.begin(), pieces.end());
        vocabularyBias_ = NemotronVocabularyBias::make(vocabularyTerms_, pieces, NemotronVocabularyBias::defaultBoost);
    } catch (const std::exception& error) {
        // The assignment did not happen, so the bias from the previous terms would still be there;
        // it is cleared so that old terms don't go on steering tokens.
        vocabularyBias_.reset();
        logger_.error(std::string("Custom vocabulary bias could not be built: ") + error.what());
        return;
    }
    // An empty result is not a failure: the build succeeded but no term survived its limits on
    // length and weight. Decoding then runs unbiased.
    if (!vocabularyBias_) {
        logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    } else if (!installed().models.decoderJointNoEncProj && installed().models.decoderJointArgmax) {
        logger_.info(
            "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
            "(decoder_joint_argmax) asset so emissions can be biased");
    }
}

// Cuts encoder frame t out of the chunk as the input of one step. With a held buffer, each call
// overwrites the frame before it, so finish all steps of a frame before asking for the next.
// Without one, a new array is made per frame.
MultiArray StreamingNemotronMultilingualAsrManager::encoderStepOf(const MultiArray& encoded, std::int64_t t) {
    try {
        // The buffer is the held set's, filled in place.
        Installed* held = heldSet();
        std::optional<MultiArray>* buffer = held ? &held->stepBuffers.encoderStepBuf : nullptr;
        if (buffer && *buffer) {
            fillFrameStep(**buffer, encoded, t);
            return **buffer;
        }
        return frameStep(encoded, t);
    } catch (const std::out_of_range&) {
        // A frame index beyond the array means the encoder returned fewer frames than were
        // announced, so the range error is turned into a bad-output error that names the array.
        throwNemotronBadOutput("encoded", encoded);
    }
}

// The counterpart of encoderStepOf for the projected frames, with its own buffer. The overwriting
// rule is the same, but the two buffers are separate, so one frame's encoder step and projection
// step can be held together.
MultiArray StreamingNemotronMultilingualAsrManager::projectionStepOf(const MultiArray& encoderProj, std::int64_t t) {
    try {
        // The buffer is the held set's, filled in place.
        Installed* held = heldSet();
        std::optional<MultiArray>* buffer = held ? &held->stepBuffers.encoderProjStepBuf : nullptr;
        if (buffer && *buffer) {
            fillFrameRow(**buffer, encoderProj, t);
            return **buffer;
        }
        return frameRow(encoderProj, t);
    } catch (const std::out_of_range&) {
        throwNemotronBadOutput("encoder_proj", encoderProj);
    }
}

// Runs one step in the given arrangement and returns a checked token with the new state. It
// changes none of the stream's state itself; adopting the result is left to the caller. The
// projected arrangement reads projStep unchecked, so the arrangement must come from
// chooseArrangement called with projStep.has_value(). The drain flag alters the error texts and,
// for the bare pair, the options.
StreamingNemotronMultilingualAsrManager::StepResult StreamingNemotronMultilingualAsrManager::runStep(
    Arrangement arrangement, const MultiArray& tokenInput, const MultiArray& tokenLength, const MultiArray& h,
    const MultiArray& c, const MultiArray& encoderStep, const std::optional<MultiArray>& projStep, bool drain) {
    const auto& models = installed().models;
    const auto& options = installed().options;
    const NemotronStepInputs inputs{tokenInput, tokenLength, h, c};
    // Called on the spot, so that each case can return its output directly and the none case falls
    // out of the switch to the throw.
    auto output = [&]() -> NemotronStepOutput {
        switch (arrangement) {
            case Arrangement::projectedFused:
                return runNemotronFusedStep(
                    *models.decoderJointNoEncProj, inputs, "encoder_proj", *projStep, false,
                    optionsOr(options.decoderJointNoEncProj),
                    drain ? "Drain B3+B1 failed" : "B3+B1 fused decoder_joint_noencproj failed");
            case Arrangement::argmaxFused:
                return runNemotronFusedStep(*models.decoderJointArgmax, inputs, "encoder", encoderStep, true,
                                            optionsOr(options.decoderJointArgmax),
                                            drain ? "Drain B2 failed" : "Triple-fused decoder_joint_argmax failed");
            case Arrangement::fused:
                return runNemotronFusedStep(*models.decoderJoint, inputs, "encoder", encoderStep, false,
                                            optionsOr(options.decoderJoint),
                                            drain ? "Drain B1 failed" : "Fused decoder_joint failed");
            case Arrangement::bare:
                // The drain runs the pair on fresh options.
                return runNemotronBareStep(*models.decoder, *models.joint, inputs, encoderStep,
                                           drain ? vd::ml::PredictionOptions{} : optionsOr(options.decoder),
                                           drain ? vd::ml::PredictionOptions{} : optionsOr(options.joint),
                                           drain ? "Drain decoder failed" : "Decoder failed",
                                           drain ? "Drain joint failed" : "Joint failed");
            case Arrangement::none: break;
        }
        throw ASRError::processingFailed(noDecodePath);
    }();
    // Only the state arrays are moved out here; the token id and the logits stay in output and are
    // read below.
    StepResult result{0, std::move(output.hOut), std::move(output.cOut)};
    // A step that returned an id has already made its choice, so selectToken and with it the bias
    // are skipped. Otherwise the token is chosen from the logits.
    if (output.tokenId) {
        result.token = requireNemotronVocabularyToken(*output.tokenId, config_.vocabSize, config_.blankIdx, "token_id");
    } else {
        result.token =
            requireNemotronVocabularyToken(selectToken(*output.logits), config_.vocabSize, config_.blankIdx, "logits");
    }
    // A blank's state is thrown away by the callers, so its shape doesn't matter and the check is
    // spared for the commonest kind of step to be discarded.
    if (result.token != config_.blankIdx) {
        // The state goes back in at the next step.
        requireNemotronShape(result.hOut, stream_.hState->shape(), "h_out");
        requireNemotronShape(result.cOut, stream_.cState->shape(), "c_out");
    }
    return result;
}

// Decodes frame by frame, feeding the last token back in until the blank comes. The token, h and c
// are in-out, so the search continues across frames and is left ready for the next chunk. If a
// frame gives 7, 9 and then the blank, three steps run, both tokens are recorded at that frame,
// and the next frame starts with token 9.
void StreamingNemotronMultilingualAsrManager::decodeGreedy(const MultiArray& encoded,
                                                           const std::optional<MultiArray>& encoderProj,
                                                           std::int64_t frames, MultiArray& h, MultiArray& c,
                                                           std::int32_t& token, std::vector<std::int64_t>& newTokens) {
    const std::int64_t blank = config_.blankIdx;
    for (std::int64_t t = 0; t < frames; ++t) {
        const MultiArray encoderStep = encoderStepOf(encoded, t);
        std::optional<MultiArray> projStep;
        // Left empty when the encoder gave no projection or the model that takes it isn't loaded;
        // chooseArrangement then passes over the projected path.
        if (encoderProj && installed().models.decoderJointNoEncProj) projStep = projectionStepOf(*encoderProj, t);
        // The variable's mere presence turns buffer reuse off, whatever its value, even an empty
        // one. It is read again for every frame.
        const bool reuse = std::getenv("CORVELAUDIO_DISABLE_TOKEN_PREALLOC") == nullptr;
        // The count grows only when a token is emitted. After the tenth token the search moves to
        // the next frame without having seen a blank, which keeps a frame from looping forever.
        for (int symbols = 0; symbols < maxSymbolsPerFrame;) {
            const auto& buffers = installed().stepBuffers;
            MultiArray tokenInput =
                reuse && buffers.tokenInputBuf ? *buffers.tokenInputBuf : MultiArray({1, 1}, DataType::int32);
            tokenInput.set(std::int64_t{0}, token);
            const MultiArray tokenLength =
                reuse && buffers.tokenLenBuf ? *buffers.tokenLenBuf : filledInt32Array({1}, 1);
            const Arrangement arrangement =
                chooseArrangement(installed().models, projStep.has_value(), vocabularyBias_.has_value());
            auto step = runStep(arrangement, tokenInput, tokenLength, h, c, encoderStep, projStep, false);
            // Leaving before the assignments below is essential. The returned state has already
            // taken in the current token, and that token is fed again at the next step, so keeping
            // the state would feed it twice.
            if (step.token == blank) break;
            recordToken(step.token, t, newTokens);
            // Token, h and c advance together: the new token goes in next time with the state that
            // follows the previous one.
            token = static_cast<std::int32_t>(step.token);
            h = std::move(step.hOut);
            c = std::move(step.cOut);
            ++symbols;
        }
    }
}

// Scores up to K frames at once on the guess that most are blank, and falls back to single steps
// at the first that isn't. With K = 4 and 10 frames, the first window covers frames 0 to 3. A hit
// in row 2 records a token at frame 2, drains that frame, and opens the next window at frame 3.
// The decoder and the batched joint must both be loaded, as neither is checked here.
void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecode(const MultiArray& encoded,
                                                                        const MultiArray& encoderProj,
                                                                        std::int64_t frames, MultiArray& h,
                                                                        MultiArray& c, std::int32_t& token,
                                                                        std::vector<std::int64_t>& newTokens) {
    // At least 1, so that every window holds a frame and the loop always moves forward.
    const std::int64_t k = std::max<std::int64_t>(installed().jointNoEncProjBatchedK, 1);
    const std::int64_t blank = config_.blankIdx;
    // The batch is kept between calls and made anew only when K changes, for instance after other
    // models are installed.
    if (!encProjBatchReusable_ || encProjBatchReusable_->shape()[1] != k) {
        encProjBatchReusable_ = MultiArray({1, k, projectionWidth}, DataType::float32);
    }
    MultiArray& batch = *encProjBatchReusable_;
    float* rows = batch.dataAs<float>();
    const auto& projStrides = encoderProj.strides();
    const bool projHalf = encoderProj.dataType() == DataType::float16;
    const bool projFloat = encoderProj.dataType() == DataType::float32;
    if (frames < 1) return;

    // Reads token by reference at each call, so the inputs carry whatever emit stored last. Call
    // it again after every emitted token.
    const auto tokenInputs = [&] {
        const auto& buffers = installed().stepBuffers;
        MultiArray tokenInput = buffers.tokenInputBuf ? *buffers.tokenInputBuf : MultiArray({1, 1}, DataType::int32);
        tokenInput.set(std::int64_t{0}, token);
        MultiArray tokenLength = buffers.tokenLenBuf ? *buffers.tokenLenBuf : filledInt32Array({1}, 1);
        return std::make_pair(std::move(tokenInput), std::move(tokenLength));
    };
    // Records a token and moves token, h and c on as one, for the window's hit and for the drained
    // tokens alike.
    const auto emit = [&](std::int64_t id, std::int64_t frame, MultiArray hOut, MultiArray cOut) {
        recordToken(id, frame, newTokens);
        token = static_cast<std::int32_t>(id);
        h = std::move(hOut);
        c = std::move(cOut);
    };

    std::int64_t t = 0;
    std::int64_t length = std::min(frames, k);
    while (true) {
        // One decoder run serves every frame of the window: a blank leaves
        // the decoder's state as it was.
        const auto& decoder = installed().models.decoder;
        const auto [tokenInput, tokenLength] = tokenInputs();
        const auto stepped = decoder->predict(
            DictionaryFeatureProvider({{"token", tokenInput}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}}),
            optionsOr(installed().options.decoder));
        auto decoderOut = stepped.multiArray("decoder_out");
        auto hOut = stepped.multiArray("h_out");
        auto cOut = stepped.multiArray("c_out");
        if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Speculative decoder failed");
        const MultiArray decoderStep = nemotronDecoderStep(*decoderOut);

        for (std::int64_t i = 0; i < k; ++i) {
            float* row = rows + i * projectionWidth;
            // The model's input always has K rows, but the last window may be shorter. Zeroing the
            // spare rows clears what an earlier window left there; their logits are never read.
            if (i >= length) {
                std::fill(row, row + projectionWidth, 0.0f);
                continue;
            }
            // Offsets come from the array's strides, so padded rows are read correctly; the batch
            // itself is written as dense rows.
            const std::int64_t base = (t + i) * projStrides[1];
            for (std::int64_t j = 0; j < projectionWidth; ++j) {
                const std::int64_t offset = base + j * projStrides[2];
                row[j] = projHalf    ? vd::ml::halfToFloat(encoderProj.dataAs<const std::uint16_t>()[offset])
                         : projFloat ? encoderProj.dataAs<const float>()[offset]
                                     : static_cast<float>(encoderProj.get({0, t + i, j}));
            }
        }
        const auto joined = installed().models.jointNoEncProjBatched->predict(
            DictionaryFeatureProvider({{"encoder_proj", batch}, {"decoder", decoderStep}}),
            optionsOr(installed().options.jointNoEncProjBatched));
        const auto logits = joined.multiArray("logits");
        if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        const auto& shape = logits->shape();
        // Only the rows in use must be present, so a shape[1] below K passes as long as it reaches
        // length. The types are limited to the two that the raw reads below understand.
        if (shape.size() != 4 || shape[0] < 1 || shape[1] < length || shape[2] < 1 ||
            (logits->dataType() != DataType::float32 && logits->dataType() != DataType::float16)) {
            throwNemotronBadOutput("logits", *logits);
        }

        std::optional<std::int64_t> hitRow;
        std::int64_t hitToken = blank;
        const bool rowHalves = logits->dataType() == DataType::float16;
        // The search stops at the first row that isn't blank. Later rows were scored with the
        // decoder state from before that token, so they no longer hold and are scored again in the
        // next window.
        for (std::int64_t i = 0; i < length; ++i) {
            const std::int64_t first = rowStart(*logits, i);
            const std::int64_t step = logits->strides()[3];
            std::int64_t choice = rowChoice(*logits, first, step, shape[3], blank);
            // A candidate may turn a blank row into a hit.
            choice = biasedChoice(choice, shape[3], [&](std::int64_t k) -> float {
                const std::int64_t offset = first + k * step;
                return rowHalves ? vd::ml::halfToFloat(logits->dataAs<const std::uint16_t>()[offset])
                                 : logits->dataAs<const float>()[offset];
            });
            if (choice != blank) {
                requireNemotronVocabularyToken(choice, config_.vocabSize, blank, "logits");
                hitRow = i;
                hitToken = choice;
                break;
            }
        }
        // Each window is counted here once and then as either all blank or a hit, so the total
        // equals the sum of the other two.
        ++statistics_.specWindowsTotal;
        if (!hitRow) {
            ++statistics_.specWindowsAllBlank;
            // The whole window is passed over with token, h and c untouched; the state from this
            // decoder run is dropped because no token was emitted.
            t += length;
            if (t >= frames) return;
            length = std::min(frames - t, k);
            continue;
        }
        ++statistics_.specWindowsHitNonBlank;
        // Turns the row in the window into a frame of the chunk: a window starting at 3 with a hit
        // in row 2 gives frame 5.
        const std::int64_t f = t + *hitRow;
        if (hitToken != blank) {
            requireNemotronShape(*hOut, stream_.hState->shape(), "h_out");
            requireNemotronShape(*cOut, stream_.cState->shape(), "c_out");
        }
        // The decoder run made for the window doubles as the step for this token, so its state is
        // adopted here and needs no second run.
        emit(hitToken, f, std::move(*hOut), std::move(*cOut));

        // The drain: the hit frame decoded step by step to its blank, at most
        // ten tokens in all.
        const MultiArray encoderStep = encoderStepOf(encoded, f);
        std::optional<MultiArray> projStep;
        if (installed().models.decoderJointNoEncProj) projStep = projectionStepOf(encoderProj, f);
        // The hit was the frame's first token, so at most nine more may follow to keep the limit
        // of ten.
        for (int drained = 0; drained < maxSymbolsPerFrame - 1; ++drained) {
            const auto [drainToken, drainLength] = tokenInputs();
            const Arrangement arrangement =
                chooseArrangement(installed().models, projStep.has_value(), vocabularyBias_.has_value());
            auto step = runStep(arrangement, drainToken, drainLength, h, c, encoderStep, projStep, true);
            if (step.token == blank) break;
            emit(step.token, f, std::move(step.hOut), std::move(step.cOut));
        }
        // The next window starts right after the hit frame, not at the end of the old window, so
        // no frame behind the hit is skipped.
        t = f + 1;
        if (t >= frames) return;
        length = std::min(frames - t, k);
    }
}

// The single place where both searches store a token: in the chunk's list, in the stream's list
// and, through appendTokenTiming, in the times and the bias.
void StreamingNemotronMultilingualAsrManager::recordToken(std::int64_t token, std::int64_t frameInChunk,
                                                          std::vector<std::int64_t>& newTokens) {
    newTokens.push_back(token);
    accumulatedTokenIds_.push_back(token);
    appendTokenTiming(token, frameInChunk);
    // The first language found is kept and later tags don't replace it. If a tag has no readable
    // piece nothing is set, so a later tag can still supply the language.
    if (!config_.langTagTokenIds.contains(token) || firstDetectedLanguage_) return;
    if (const auto piece = tokenizerPiece(token)) {
        firstDetectedLanguage_ = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
    }
}

void StreamingNemotronMultilingualAsrManager::appendTokenTiming(std::int64_t token, std::int64_t frameInChunk) {
    // Every emitted token moves the bias's match on, tags included (their
    // bracketed pieces leave it as it is).
    if (vocabularyBias_) vocabularyBias_->observe(token);
    // Language tags name the language; they take no time of their own.
    if (config_.langTagTokenIds.contains(token)) return;
    // Frames count from the start of the chunk, so the base is added to place them in the stream:
    // base 100 and frame 3 start at 103 times frameSeconds.
    const double start = static_cast<double>(absoluteFrameBase_ + frameInChunk) * frameSeconds;
    std::string piece = installed().tokenizer ? installed().tokenizer->rawToken(token).value_or("") : std::string();
    // Each token lasts exactly one frame, so tokens from the same frame share the same start and
    // end. The confidence is a constant 1.0, not a model score.
    accumulatedTokenTimings_.push_back(
        TokenTiming{std::move(piece), static_cast<int>(token), start, start + frameSeconds, 1.0f});
}

// Decodes a single id to text. The decoder reports a language tag as a detected language and not
// as text, so the angle brackets are put back here; recordToken strips them again. An id that
// decodes to nothing gives no value.
std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPiece(std::int64_t id) const {
    if (!installed().tokenizer) return std::nullopt;
    auto decoded = installed().tokenizer->decode({id});
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (!decoded.text.empty()) return std::move(decoded.text);
    return std::nullopt;
}

}  // namespace vd::speech
