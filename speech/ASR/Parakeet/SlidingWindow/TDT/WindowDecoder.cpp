// The installed model set and the single-window pipeline: preprocessor,
// encoder or encoder ladder, greedy decoder, and the empty-decode recovery
// around it.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/WindowDecoder.hpp"

#include "speech/ASR/Parakeet/ModelOutputIds.hpp"

#include "platform/dsp/VectorOps.hpp"
#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/ASRConstants.hpp"
#include "speech/Shared/MLArrayCache.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "platform/text/CFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vd::speech {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

namespace {

// Holds one installed model set and takes a window of audio through preprocessor, encoder and
// token decoder. decode is the entry with recovery: it calls runInference with the actual lengths
// and, if loud enough audio gave nothing, again under each recovery policy from a copy of the
// earlier decoder state. runInference holds decodeMutex_ throughout but stateMutex_ just while
// copying the set, so a window finishes with the set it started with even if another is installed
// meanwhile. Named feature dictionaries carry the arrays between stages, and static helpers
// reshape or relabel them before the encoder.
std::string joinSorted(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

// The vocabulary starts as an empty map and install replaces it with another object, so
// vocabulary() doesn't return null even before a set is installed.
TdtWindowDecoder::TdtWindowDecoder(ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)), vocabulary_(std::make_shared<Vocabulary>()) {
    if (models) install(*models);
}

void TdtWindowDecoder::install(const AsrModels& models) {
    // Built before the lock is taken, so readers don't wait for the copy. Being a new object, it
    // leaves the snapshots already handed out unchanged.
    auto vocabulary = std::make_shared<const Vocabulary>(models.vocabulary);
    const auto ids = ASRConstants::punctuationTokenIds(*vocabulary);
    // The models, vocabulary and punctuation ids change under one lock, so a reader that copies
    // all three under one lock, as runInference does, gets a matching set.
    std::lock_guard lock(stateMutex_);
    asrModels_ = models;
    vocabulary_ = std::move(vocabulary);
    punctuationTokenIds_ = std::unordered_set<int>(ids.begin(), ids.end());
}

// Only the models go; the vocabulary and punctuation ids stay, so tokens() can still render
// results decoded earlier.
void TdtWindowDecoder::clear() {
    std::lock_guard lock(stateMutex_);
    asrModels_.reset();
}

bool TdtWindowDecoder::isAvailable() const {
    std::lock_guard lock(stateMutex_);
    if (!asrModels_ || !asrModels_->decoder || !asrModels_->joint || !asrModels_->preprocessor) return false;
    // The tdtCtc110m version counts as complete without an encoder, since runInference reads the
    // encoder frames from the preprocessor output when there is none.
    return asrModels_->version == AsrModelVersion::tdtCtc110m || asrModels_->encoder != nullptr;
}

std::optional<AsrModels> TdtWindowDecoder::models() const {
    std::lock_guard lock(stateMutex_);
    return asrModels_;
}

std::optional<AsrModelVersion> TdtWindowDecoder::modelVersion() const {
    std::lock_guard lock(stateMutex_);
    if (!asrModels_) return std::nullopt;
    return asrModels_->version;
}

std::shared_ptr<const Vocabulary> TdtWindowDecoder::vocabulary() const {
    std::lock_guard lock(stateMutex_);
    return vocabulary_;
}

std::unordered_set<int> TdtWindowDecoder::punctuationTokenIds() const {
    std::lock_guard lock(stateMutex_);
    return punctuationTokenIds_;
}

// Locks stateMutex_ through modelVersion(), so it must not be called with that mutex held.
int TdtWindowDecoder::decoderLayerCount() const {
    const auto version = modelVersion();
    return version ? decoderLayers(*version) : 2;
}

std::vector<double> TdtWindowDecoder::encoderLadderSeconds() const {
    std::lock_guard lock(stateMutex_);
    std::vector<double> out;
    if (asrModels_)
        for (const auto& f : asrModels_->encoderLadder) out.push_back(f.seconds);
    return out;
}

std::size_t TdtWindowDecoder::encoderLadderCount() const {
    std::lock_guard lock(stateMutex_);
    return asrModels_ ? asrModels_->encoderLadder.size() : 0;
}

// The processor shares ownership of the current vocabulary, so a later install doesn't change it,
// but it points at this decoder's logger.
TokenPostProcessor TdtWindowDecoder::tokens() const { return TokenPostProcessor(vocabulary(), config_, logger_); }

std::string TdtWindowDecoder::InferenceLengthPolicy::description() const {
    std::string out;
    if (contains(encoderFull)) out += "encoderFull";
    if (contains(preprocessorFull)) out += std::string(out.empty() ? "" : "+") + "preprocessorFull";
    if (contains(trimmedTail)) out += std::string(out.empty() ? "" : "+") + "trimmedTail";
    return out.empty() ? "actual" : out;
}

// The order matters: decode accepts the first credible attempt, so the single changes are tried
// before the combined ones.
const std::vector<TdtWindowDecoder::InferenceLengthPolicy>& TdtWindowDecoder::emptyDecodeRecoveryPolicies() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& policies = *new const std::vector<InferenceLengthPolicy>{
        {InferenceLengthPolicy::encoderFull},
        {InferenceLengthPolicy::preprocessorFull},
        {InferenceLengthPolicy::trimmedTail},
        {InferenceLengthPolicy::encoderFull | InferenceLengthPolicy::trimmedTail},
        {InferenceLengthPolicy::preprocessorFull | InferenceLengthPolicy::trimmedTail}};
    return policies;
}

bool TdtWindowDecoder::shouldRecoverEmptyDecode(const std::vector<float>& samples, int actualLength) {
    // A negative length counts as 0, and one beyond the buffer is cut to the samples present, so
    // the level is measured over real data only.
    const std::size_t n = std::min(samples.size(), static_cast<std::size_t>(std::max(actualLength, 0)));
    // At 16 kHz this is 2 seconds; shorter audio may decode to nothing without a retry.
    if (n < 32000) return false;
    return vd::dsp::rootMeanSquare(samples.data(), n) >= 0.003f;
}

// Stricter than merely non-empty: at least two tokens with a mean confidence of 0.7. Confidences
// 0.9 and 0.6 pass with 0.75, while a single token at 0.99 is refused.
bool TdtWindowDecoder::recoveryIsCredible(const TdtHypothesis& hypothesis) {
    if (hypothesis.ySequence.size() < 2 || hypothesis.tokenConfidences.empty()) return false;
    float sum = 0;
    for (float c : hypothesis.tokenConfidences) sum += c;
    return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= 0.7f;
}

std::pair<std::vector<float>, int> TdtWindowDecoder::frameAlignedAudio(const std::vector<float>& samples,
                                                                       bool allowAlignment) {
    const int count = static_cast<int>(samples.size());
    if (allowAlignment) {
        // Rounds up to whole encoder frames: one and a half frames of samples become two, and an
        // exact multiple stays as it is.
        const int aligned = (count + ASRConstants::samplesPerEncoderFrame - 1) / ASRConstants::samplesPerEncoderFrame *
                            ASRConstants::samplesPerEncoderFrame;
        // Audio that is already aligned, or that would grow past the model's maximum, is returned
        // unpadded with its own count.
        if (aligned > count && aligned <= ASRConstants::maxModelSamples) {
            std::vector<float> padded(samples);
            padded.resize(static_cast<std::size_t>(aligned), 0.0f);
            return {std::move(padded), aligned};
        }
    }
    return {samples, count};
}

DictionaryFeatureProvider TdtWindowDecoder::createFeatureProvider(
    const std::vector<std::pair<std::string, MultiArray>>& features) {
    DictionaryFeatureProvider provider;
    for (const auto& [name, array] : features) provider.set(name, array);
    return provider;
}

// Without an actual length the whole buffer, padding included, is declared as audio; the
// preprocessorFull policy relies on this.
DictionaryFeatureProvider TdtWindowDecoder::preparePreprocessorInput(const std::vector<float>& samples,
                                                                     std::optional<int> actualLength) const {
    // Windows are mostly the same length, so the shared cache hands back
    // the memory of an earlier window; runInference returns it.
    MultiArray audio = sharedMLArrayCache().getArray({1, static_cast<std::int64_t>(samples.size())}, DataType::float32);
    if (audio.strides().back() == 1) {
        // One row: the elements are consecutive whatever the row stride.
        std::memcpy(audio.data(), samples.data(), samples.size() * sizeof(float));
    } else {
        for (std::size_t i = 0; i < samples.size(); ++i) audio.set(static_cast<std::int64_t>(i), samples[i]);
    }
    MultiArray length({1}, DataType::int32);
    length.set(0, actualLength.value_or(static_cast<int>(samples.size())));
    return createFeatureProvider({{"audio_signal", audio}, {"audio_length", length}});
}

DictionaryFeatureProvider TdtWindowDecoder::prepareEncoderInput(const vd::ml::Model& encoder,
                                                                const DictionaryFeatureProvider& preprocessorOutput,
                                                                const DictionaryFeatureProvider& originalInput) {
    // The encoder's own declared inputs decide what it is given, so models with different input
    // names need no special case here.
    const auto names = encoder.description().inputNames();
    const bool complete =
        std::all_of(names.begin(), names.end(), [&](const std::string& n) { return preprocessorOutput.contains(n); });
    if (complete) return preprocessorOutput;
    DictionaryFeatureProvider provider;
    for (const auto& name : names) {
        // The preprocessor output wins when both sources have the name; the original input only
        // fills gaps.
        if (auto value = preprocessorOutput.featureValue(name)) {
            provider.set(name, *value);
        } else if (auto fallback = originalInput.featureValue(name)) {
            provider.set(name, *fallback);
        } else {
            throw ASRError::processingFailed("Missing required encoder input: " + name +
                                             ". Available inputs: " + joinSorted(preprocessorOutput.featureNames()) +
                                             ", " + "fallback inputs: " + joinSorted(originalInput.featureNames()));
        }
    }
    return provider;
}

DictionaryFeatureProvider TdtWindowDecoder::slicingMel(const DictionaryFeatureProvider& provider, int frames) {
    auto mel = provider.multiArray("mel");
    // A missing mel, another rank or a mel already of the wanted length is handed back unchanged,
    // so only a real mismatch goes on to the cut or the error.
    if (!mel || mel->rank() != 3 || mel->shape()[2] == frames) return provider;
    const auto& shape = mel->shape();
    // Only a cut is possible: a mel shorter than the requested frames ends in the exception below.
    // The float32 check guards the raw pointer access that follows.
    if (shape[0] == 1 && shape[2] >= frames && mel->dataType() == DataType::float32) {
        const std::int64_t channels = shape[1];
        MultiArray sliced({1, channels, frames}, DataType::float32);
        const auto& strides = mel->strides();
        const float* source = mel->dataAs<const float>();
        float* destination = sliced.dataAs<float>();
        for (std::int64_t c = 0; c < channels; ++c) {
            // Rows are located by the source's stride because it may be larger than the frame
            // count, while the destination rows are written one after another, each of the wanted
            // length.
            const float* row = source + c * strides[1];
            float* out = destination + c * frames;
            if (strides[2] == 1) {
                std::memcpy(out, row, static_cast<std::size_t>(frames) * sizeof(float));
            } else {
                for (int t = 0; t < frames; ++t) out[t] = row[t * strides[2]];
            }
        }
        // Changing a copy keeps the other features, mel_length among them, and leaves the caller's
        // provider with its full mel.
        DictionaryFeatureProvider result = provider;
        result.set("mel", sliced);
        return result;
    }
    throw ASRError::processingFailed("Cannot slice mel " + vd::ml::shapeDescription(shape) + " of type " +
                                     std::to_string(vd::ml::dataTypeCode(mel->dataType())) + " to " +
                                     std::to_string(frames) + " frames");
}

// Declares the mel's padding as content: a mel with 1000 frames and a mel_length of 620 gets a
// mel_length of 1000. The value goes into a new array, so the one in the given provider keeps its
// 620.
DictionaryFeatureProvider TdtWindowDecoder::declaringFullMelLength(const DictionaryFeatureProvider& provider) {
    auto mel = provider.multiArray("mel");
    auto melLength = provider.multiArray("mel_length");
    if (!mel || mel->rank() != 3 || !melLength) return provider;
    MultiArray declared(melLength->shape(), melLength->dataType());
    declared.set(0, static_cast<double>(mel->shape()[2]));
    DictionaryFeatureProvider result = provider;
    result.set("mel_length", declared);
    return result;
}

TdtWindowDecoder::InferenceResult TdtWindowDecoder::decode(const std::vector<float>& samples, const Window& window,
                                                           TdtDecoderState& decoderState) {
    const int length = window.originalLength.value_or(static_cast<int>(samples.size()));
    const auto version = modelVersion();
    std::optional<TdtDecoderState> snapshot;
    // The copy must be taken before the first run, because that run advances decoderState. No
    // snapshot means no recovery, so this condition also decides whether the loop below can be
    // reached.
    if (version && isV3Family(*version) && shouldRecoverEmptyDecode(samples, length)) {
        snapshot = TdtDecoderState::copyOf(decoderState);
    }
    InferenceResult first = runInference(samples, window, {}, decoderState);
    // Suppressed tokens show that the decoder did find something, so such a result isn't treated
    // as an empty decode.
    if (!first.hypothesis.ySequence.empty() || !first.hypothesis.suppressedTokens.empty() || !snapshot) return first;

    for (const auto& policy : emptyDecodeRecoveryPolicies()) {
        // Each attempt starts from the state before the window; otherwise a refused attempt would
        // influence the next one.
        TdtDecoderState state = TdtDecoderState::copyOf(*snapshot);
        InferenceResult attempt = runInference(samples, window, policy, state);
        if (recoveryIsCredible(attempt.hypothesis)) {
            const std::string seconds = vd::text::formatC("%.1f", length / 16000.0);
            logger_.info(std::string("Empty decode of ") + seconds + " s of speech recovered with the " +
                         policy.description() +
                         " length policy: " + std::to_string(attempt.hypothesis.ySequence.size()) + " tokens");
            // Only the accepted attempt's state is handed on, so the next window continues from
            // the tokens returned here. If none is accepted, the state stays as the first run left
            // it.
            decoderState = state;
            return attempt;
        }
    }
    return first;
}

TdtWindowDecoder::InferenceResult TdtWindowDecoder::runInference(const std::vector<float>& samplesIn,
                                                                 const Window& window, InferenceLengthPolicy policy,
                                                                 TdtDecoderState& decoderState) {
    const std::optional<int>& originalLength = window.originalLength;
    const std::optional<int>& actualAudioFrames = window.actualAudioFrames;
    const std::optional<Language>& language = window.position.language;
    // Taken before stateMutex_ and held for one attempt, not for the whole of decode.
    std::lock_guard decodeLock(decodeMutex_);
    std::optional<AsrModels> models;
    std::shared_ptr<const Vocabulary> vocabulary;
    std::unordered_set<int> punctuation;
    {
        std::lock_guard lock(stateMutex_);
        models = asrModels_;
        vocabulary = vocabulary_;
        punctuation = punctuationTokenIds_;
    }

    const int sampleCount = static_cast<int>(samplesIn.size());
    const int length = originalLength.value_or(sampleCount);
    int effective = length;
    const std::vector<float>* samples = &samplesIn;
    std::vector<float> trimmed;
    if (policy.contains(InferenceLengthPolicy::trimmedTail)) {
        // Takes 3200 samples (0.2 s) off the end, keeps at least 32000 and rounds down to whole
        // encoder frames. Before that rounding, a length of 80000 gives 76800, and 33000 gives
        // 29800, which is raised to 32000.
        const int k = std::max(length - 3200, 32000) / ASRConstants::samplesPerEncoderFrame *
                      ASRConstants::samplesPerEncoderFrame;
        if (k < sampleCount) {
            // The tail is silenced in a copy, since samplesIn belongs to the caller and decode
            // passes it to further attempts.
            trimmed = samplesIn;
            const int end = std::min(length, sampleCount);
            for (int i = k; i < end; ++i) trimmed[static_cast<std::size_t>(i)] = 0.0f;
            samples = &trimmed;
        }
        effective = k;
    }

    // Combined with trimmedTail, preprocessorFull still sends the silenced samples but declares
    // the full buffer length instead of the shortened one.
    const DictionaryFeatureProvider input = preparePreprocessorInput(
        *samples,
        policy.contains(InferenceLengthPolicy::preprocessorFull) ? std::nullopt : std::optional<int>(effective));
    // Gives the audio buffer back on every way out, including the exceptions below. That works
    // because the result holds only the hypothesis and a length, not the audio array.
    struct ReturnToCache {
        std::optional<MultiArray> array;
        ~ReturnToCache() {
            if (array) sharedMLArrayCache().returnArray(*array);
        }
    } audioReturn{input.multiArray("audio_signal")};
    if (!models || !models->preprocessor) throw ASRError::notInitialized();
    vd::exec::checkCurrent();
    const DictionaryFeatureProvider pre = models->preprocessor->predict(input, predictionOptions_);

    DictionaryFeatureProvider frameSource;
    if (models->encoder) {
        // If the preprocessor reports no mel_length, the maximum stays, no rung is large enough
        // and the full encoder runs.
        std::int64_t melFrames = std::numeric_limits<std::int64_t>::max();
        if (auto melLength = pre.multiArray("mel_length")) melFrames = static_cast<std::int64_t>(melLength->get(0));
        const EncoderLadderFunction* rung = nullptr;
        for (const auto& function : models->encoderLadder) {
            // The first rung that fits wins, so the ladder must run from short to long to give the
            // smallest fit. With rungs of 500 and 1000 frames, a mel of 620 takes the second, and
            // one of 1200 falls back to the full encoder.
            if (function.melFrames >= melFrames) {
                rung = &function;
                break;
            }
        }
        vd::ml::Model& encoder = rung ? *rung->model : *models->encoder;
        DictionaryFeatureProvider encoderInput = prepareEncoderInput(encoder, pre, input);
        // Slicing comes before the full length is declared, so the declared length is the rung's
        // frame count and not that of the longer original mel.
        if (rung) encoderInput = slicingMel(encoderInput, rung->melFrames);
        if (policy.contains(InferenceLengthPolicy::encoderFull)) encoderInput = declaringFullMelLength(encoderInput);
        vd::exec::checkCurrent();
        frameSource = encoder.predict(encoderInput, predictionOptions_);
    } else {
        // With no separate encoder, the preprocessor output itself has to carry "encoder" and
        // "encoder_length".
        frameSource = pre;
    }

    auto encoderOutput = frameSource.multiArray("encoder");
    if (!encoderOutput) throw ASRError::processingFailed("Invalid encoder output");
    auto encoderLength = frameSource.multiArray("encoder_length");
    if (!encoderLength) throw ASRError::processingFailed("Invalid encoder output length");
    const int encoderSequenceLength = wholeInt32Output(*encoderLength, "encoder_length");

    int frames = 0;
    // The caller's actualAudioFrames describes the untrimmed audio, so a trimmed attempt derives
    // its frames from the shortened length instead.
    if (policy.contains(InferenceLengthPolicy::trimmedTail)) {
        frames = (effective + ASRConstants::samplesPerEncoderFrame - 1) / ASRConstants::samplesPerEncoderFrame;
    } else if (actualAudioFrames) {
        frames = *actualAudioFrames;
    } else {
        // Rounds up, so a partly filled last frame still counts as audio.
        frames = (length + ASRConstants::samplesPerEncoderFrame - 1) / ASRConstants::samplesPerEncoderFrame;
    }

    if (!models->decoder || !models->joint) throw ASRError::notInitialized();

    const AsrModelVersion version = models->version;
    ASRConfig decoderConfig = config_;
    // The installed version decides the blank id and, below, the hidden size. Both are changed in
    // a local copy of the configuration, because config_ is const and a different version may be
    // installed later.
    if (decoderConfig.tdtConfig.blankId != blankId(version)) {
        auto p = decoderConfig.parameters();
        p.tdtConfig.blankId = blankId(version);
        decoderConfig = ASRConfig(p);
    }
    if (decoderConfig.encoderHiddenSize != encoderHiddenSize(version)) {
        auto p = decoderConfig.parameters();
        p.encoderHiddenSize = encoderHiddenSize(version);
        decoderConfig = ASRConfig(p);
    }
    std::optional<Language> decoderLanguage;
    const Vocabulary* decoderVocabulary = nullptr;
    // Only the v3 family receives the language and the vocabulary; for other versions both stay
    // unset, and a hint is merely logged as ignored.
    if (isV3Family(version)) {
        decoderLanguage = language;
        decoderVocabulary = vocabulary.get();
    } else if (version == AsrModelVersion::tdtJa) {
        if (language) {
            logger_.debug(
                "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; "
                "Japanese output is always kept.");
        }
    } else {
        if (language) {
            logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                          caseName(version) + ".");
        }
        decoderConfig = TdtDecoderV2::adaptConfigForV2(decoderConfig);
    }

    // The same decoder class serves every version; what differs between them is the adapted
    // configuration and the filters passed in.
    TdtDecoderV3 decoder(decoderConfig);
    TdtWindowPosition position = window.position;
    position.language = decoderLanguage;
    // Updates decoderState in place. The vocabulary and punctuation filters are plain pointers to
    // this function's local copies, which outlive the call.
    TdtHypothesis hypothesis = decoder.decodeWithTimings(
        TdtEncodedWindow{*encoderOutput, encoderSequenceLength, frames}, *models->decoder, *models->joint, decoderState,
        position, TdtTokenFilters{decoderVocabulary, &punctuation});
    return InferenceResult{std::move(hypothesis), encoderSequenceLength};
}

}  // namespace vd::speech
