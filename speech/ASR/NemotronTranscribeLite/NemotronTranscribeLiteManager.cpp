/*
 * Turns audio samples into timed words with an acoustic encoder and a CTC head, and can give each
 * word a speaker. Samples become a mel spectrogram, normalised per bin, which passes through the
 * encoder in overlapping windows; the resulting states pass through the CTC head in windows of
 * their own, and its token ids are collapsed into words. Both stages keep only the core of a
 * window, the rest being context. Model runs happen under one lock, while a diarizer may run
 * beside them on the shared executor and is matched to the finished words.
 */
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/exec/Elapsed.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteSpeakers.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/AudioConverter.hpp"

namespace vd::speech {

namespace {

using Config = NemotronTranscribeLiteConfig;
using Clock = std::chrono::steady_clock;
using vd::ml::DataType;
using vd::ml::MultiArray;

constexpr std::size_t kChannels = Config::encoderChannels;

// The spectrogram uses the window and filter bank loaded with the models, so their sizes are
// checked first: 400 window values and 128 * 257 = 32896 filter weights. A mismatch throws from
// the manager's constructor, before any audio is taken.
AudioMelSpectrogram makeMel(const NemotronTranscribeLiteModels& models) {
    if (models.melWindow.size() != static_cast<std::size_t>(Config::melWindowCount) ||
        models.melFilterbank.size() != static_cast<std::size_t>(Config::melFilterbankCount)) {
        throw ASRError::processingFailed("Unexpected mel table sizes: window " +
                                         std::to_string(models.melWindow.size()) + ", filterbank " +
                                         std::to_string(models.melFilterbank.size()));
    }
    AudioMelSpectrogram::Config config;
    config.sampleRate = Config::sampleRate;
    config.nMels = Config::nMels;
    config.nFFT = Config::nFFT;
    config.hopLength = Config::hopLength;
    config.winLength = Config::winLength;
    config.preemph = 0.97f;
    config.padTo = 1;
    config.logFloor = 5.9604645e-8f;
    config.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    config.windowPeriodic = false;
    config.window = models.melWindow;
    config.filterbank = models.melFilterbank;
    return AudioMelSpectrogram(std::move(config));
}

// One-element array, the form in which both models receive enc_len.
MultiArray int32Array(int value) {
    MultiArray array({1}, DataType::int32);
    array.dataAs<std::int32_t>()[0] = value;
    return array;
}

// Taking the inputs by value lets callers write them as a brace list of names and arrays.
vd::ml::DictionaryFeatureProvider predict(vd::ml::Model& model, vd::ml::DictionaryFeatureProvider inputs) {
    return model.predict(inputs);
}

// OUTPUT must reach at least MINIMUM in every dimension.
void requireExtent(const MultiArray& output, const char* name, const std::vector<std::int64_t>& minimum) {
    // Rank is compared first and a failed dimension ends the loop, so shape() is not indexed past
    // its end. Larger outputs pass, because the readers step by strides and take only the part
    // they need.
    bool fits = output.rank() == minimum.size();
    for (std::size_t d = 0; fits && d < minimum.size(); ++d) fits = output.shape()[d] >= minimum[d];
    if (!fits) {
        throw ASRError::processingFailed(std::string("Model output ") + name + " has shape " +
                                         vd::ml::shapeDescription(output.shape()) + ", smaller than " +
                                         vd::ml::shapeDescription(minimum));
    }
}

// Rounds up, for a of zero or more and b above zero: ceilDiv(1400, 8) is 1407 / 8 = 175,
// ceilDiv(1401, 8) is 1408 / 8 = 176.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

}  // namespace

const AppLogger& NemotronTranscribeLiteManager::logger() {
    // Never deleted, so it can still be used while other statics are being destroyed.
    static const AppLogger* logger = new AppLogger("NemotronTranscribeLiteManager");
    return *logger;
}

// mel_ is built from models_, not from the moved-from argument, so models_ must stay declared
// before mel_ in the class.
NemotronTranscribeLiteManager::NemotronTranscribeLiteManager(NemotronTranscribeLiteModels models)
    : models_(std::move(models)), mel_(makeMel(models_)) {}

std::unique_ptr<NemotronTranscribeLiteManager> NemotronTranscribeLiteManager::load(
    vd::ml::ComputeUnits computeUnits, const DownloadProgressHandler& progressHandler,
    const std::filesystem::path& root, const vd::exec::CancelToken& cancel) {
    return std::make_unique<NemotronTranscribeLiteManager>(
        NemotronTranscribeLiteModels::downloadAndLoad(computeUnits, progressHandler, root, cancel));
}

// Runs each model once at the full window shape and drops the results, so that first-run costs
// fall here and not in a transcription. The lock keeps it from overlapping one. The encoder length
// 600 is 4800 mel frames / 8.
void NemotronTranscribeLiteManager::warmup() {
    std::lock_guard actor(lock_);
    predict(*models_.encoder, {{"mel", MultiArray({1, Config::nMels, Config::windowMelFrames}, DataType::float32)},
                               {"enc_len", int32Array(Config::windowEncoderFrames)}});
    predict(*models_.ctcHead,
            {{"states", MultiArray({1, Config::encoderChannels, Config::windowEncoderFrames}, DataType::float32)},
             {"enc_len", int32Array(Config::windowEncoderFrames)}});
}

// Shifts and scales each mel bin to zero mean and unit deviation over the first VALID frames, and
// transposes on the way: the input is frame by frame, the result bin by bin with FRAMES values per
// bin. Frames past VALID do not enter the statistics and stay zero in the result.
std::vector<float> NemotronTranscribeLiteManager::normalizePerFeature(std::span<const float> x, int frames, int valid,
                                                                      int nMels) {
    const std::size_t f = static_cast<std::size_t>(std::max(frames, 0));
    const std::size_t m = static_cast<std::size_t>(std::max(nMels, 0));
    // Never read past the input, whatever counts a caller gives.
    const std::size_t v = std::min({static_cast<std::size_t>(std::max(valid, 0)), f, m == 0 ? 0 : x.size() / m});
    std::vector<float> out(f * m, 0.0f);
    if (v == 0) return out;
    // Frame by frame, all bins at once: the input is frame-major, and a walk
    // per bin down a recording of minutes misses the cache at every frame.
    // Each bin still sums its frames in order, as a walk per bin would.
    std::vector<double> mean(m, 0.0);
    for (std::size_t j = 0; j < v; ++j) {
        const float* frame = x.data() + j * m;
        for (std::size_t bin = 0; bin < m; ++bin) mean[bin] += frame[bin];
    }
    for (double& value : mean) value /= static_cast<double>(v);
    std::vector<double> squares(m, 0.0);
    for (std::size_t j = 0; j < v; ++j) {
        const float* frame = x.data() + j * m;
        for (std::size_t bin = 0; bin < m; ++bin) {
            // For a bin holding 1 and 3 the mean is 2, the squares sum to 2, the variance is 2 /
            // (2 - 1) = 2, and the results are about -0.707 and 0.707.
            const double d = frame[bin] - mean[bin];
            squares[bin] += d * d;
        }
    }
    std::vector<double> deviation(m);
    for (std::size_t bin = 0; bin < m; ++bin) {
        // One valid frame has no spread; its deviation is taken as none.
        const double variance = v > 1 ? squares[bin] / static_cast<double>(v - 1) : 0.0;
        // The small addend keeps a bin that never changes from dividing by zero; such a bin comes
        // out as 0.
        deviation[bin] = std::sqrt(variance) + 0.00001;
    }
    for (std::size_t j = 0; j < v; ++j) {
        const float* frame = x.data() + j * m;
        for (std::size_t bin = 0; bin < m; ++bin) {
            out[bin * f + j] = static_cast<float>((frame[bin] - mean[bin]) / deviation[bin]);
        }
    }
    return out;
}

// Cuts FRAMES into consecutive cores and widens each by CONTEXT, clipped to the recording. For
// 9000 frames, core 4000 and context 400 this gives cores 0-4000, 4000-8000 and 8000-9000 with
// contexts 0-4400, 3600-8400 and 7600-9000. Cores neither overlap nor leave gaps, so callers can
// write each result straight to its place. No frames, or a core of zero, gives no windows.
std::vector<NemotronTranscribeLiteManager::Window> NemotronTranscribeLiteManager::windows(std::int64_t frames,
                                                                                          std::int64_t core,
                                                                                          std::int64_t context) {
    std::vector<Window> out;
    for (std::int64_t start = 0; start < frames && core > 0; start += core) {
        const std::int64_t end = std::min(start + core, frames);
        out.push_back({start, end, std::max<std::int64_t>(0, start - context), std::min(frames, end + context)});
    }
    return out;
}

// Returns the encoder states channel by channel, 1280 rows of n frames, together with n. This is
// the layout runCtcHead reads.
std::pair<std::vector<float>, int> NemotronTranscribeLiteManager::encode(std::span<const float> audio,
                                                                         const vd::exec::CancelToken& cancel) {
    // Two hops are the least that give two valid mel frames, and so a variance for each bin.
    if (audio.size() < 2 * static_cast<std::size_t>(Config::hopLength)) throw ASRError::invalidAudioData();
    const std::int64_t c = static_cast<std::int64_t>(audio.size()) / Config::hopLength;
    // One frame more than the whole hops is requested. It is left out of the statistics below and
    // no window reaches it, but it still counts in the row length of mel, which is why rows are
    // stepped by frames and not by c.
    const auto spectrogram =
        mel_.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, static_cast<int>(c + 1));
    const std::int64_t frames = c + 1;
    const std::vector<float> mel =
        normalizePerFeature(spectrogram.mel, static_cast<int>(frames), static_cast<int>(c), Config::nMels);

    const std::int64_t n = ceilDiv(c, Config::stack);
    std::vector<float> output(kChannels * static_cast<std::size_t>(n), 0.0f);
    MultiArray input({1, Config::nMels, Config::windowMelFrames}, DataType::float32);
    // Rows are placed by the array's own stride, which may be larger than 4800.
    const std::int64_t inputRow = input.strides()[1];
    for (const auto& [start, end, contextStart, contextEnd] :
         windows(c, Config::coreMelFrames, Config::contextMelFrames)) {
        cancel.throwIfCancelled();
        const std::int64_t span = contextEnd - contextStart;

        // The array is reused for each window. Without clearing, a short last window would be
        // followed by frames left from the one before.
        std::memset(input.data(), 0, static_cast<std::size_t>(input.spanElements()) * sizeof(float));
        float* in = input.dataAs<float>();
        for (std::int64_t m = 0; m < Config::nMels; ++m) {
            std::copy_n(mel.data() + m * frames + contextStart, span, in + m * inputRow);
        }
        const auto outputs =
            predict(*models_.encoder, {{"mel", input}, {"enc_len", int32Array(static_cast<int>(ceilDiv(span, 8)))}});
        const auto states = outputs.multiArray("states");
        if (!states) throw ASRError::processingFailed("Encoder returned no states");
        // Ensures that the core read below, at most 50 frames of context plus 500 of core, lies
        // inside the output.
        requireExtent(*states, "states", {1, Config::encoderChannels, Config::windowEncoderFrames});

        const std::int64_t channelStride = states->strides()[1];
        const std::int64_t frameStride = states->strides()[2];
        // Core starts are multiples of 4000 and the leading context is 0 or 400, all divisible by
        // 8, so mel positions map exactly to encoder frames. For the core 8000-9000 with context
        // from 7600, first is 1000, count is 1125 - 1000 = 125 and offset is 400 / 8 = 50. Only
        // the end of the recording is rounded up.
        const std::int64_t first = ceilDiv(start, Config::stack);
        const std::int64_t count = ceilDiv(end, Config::stack) - first;
        const std::int64_t offset = (start - contextStart) / Config::stack;
        for (std::size_t k = 0; k < kChannels; ++k) {
            float* destination = output.data() + k * static_cast<std::size_t>(n) + first;
            const std::int64_t base = static_cast<std::int64_t>(k) * channelStride + offset * frameStride;
            // The two block copies need a channel's frames to be adjacent in memory; another
            // stride or element type goes through the slower get() below.
            if (states->dataType() == DataType::float16 && frameStride == 1) {
                vd::ml::halfToFloat(states->dataAs<std::uint16_t>() + base, destination,
                                    static_cast<std::size_t>(count));
            } else if (states->dataType() == DataType::float32 && frameStride == 1) {
                std::copy_n(states->dataAs<float>() + base, count, destination);
            } else {
                for (std::int64_t i = 0; i < count; ++i) {
                    destination[i] = static_cast<float>(states->get({0, static_cast<std::int64_t>(k), offset + i}));
                }
            }
        }
    }
    return {std::move(output), static_cast<int>(n)};
}

// Gives two token ids per encoder frame. STATES must hold 1280 rows of FRAMES values, as encode()
// returns them.
std::vector<int> NemotronTranscribeLiteManager::runCtcHead(const std::vector<float>& states, int frames,
                                                           const vd::exec::CancelToken& cancel) {
    const std::int64_t n = frames;
    std::vector<int> ids(static_cast<std::size_t>(2 * n), Config::blankId);
    MultiArray input({1, Config::encoderChannels, Config::windowEncoderFrames}, DataType::float32);
    const std::int64_t inputRow = input.strides()[1];
    for (const auto& [start, end, contextStart, contextEnd] :
         windows(n, Config::coreEncoderFrames, Config::contextEncoderFrames)) {
        cancel.throwIfCancelled();
        const std::int64_t span = contextEnd - contextStart;

        // Cleared for the same reason as in encode(): the last window may be shorter than the one
        // before.
        std::memset(input.data(), 0, static_cast<std::size_t>(input.spanElements()) * sizeof(float));
        float* in = input.dataAs<float>();
        for (std::size_t k = 0; k < kChannels; ++k) {
            std::copy_n(states.data() + k * static_cast<std::size_t>(n) + contextStart, span,
                        in + static_cast<std::int64_t>(k) * inputRow);
        }
        const auto outputs =
            predict(*models_.ctcHead, {{"states", input}, {"enc_len", int32Array(static_cast<int>(span))}});
        const auto tokens = outputs.multiArray("token_ids");
        if (!tokens) throw ASRError::processingFailed("CTC head returned no token_ids");
        // Only the last dimension is checked, as it holds the steps; in any dimensions before it
        // index 0 is read.
        if (tokens->rank() < 1 || tokens->shape().back() < 2 * Config::windowEncoderFrames) {
            throw ASRError::processingFailed("Model output token_ids has shape " +
                                             vd::ml::shapeDescription(tokens->shape()) + ", smaller than [" +
                                             std::to_string(2 * Config::windowEncoderFrames) + "]");
        }
        const std::int64_t stride = tokens->strides().back();
        std::vector<std::int64_t> index(tokens->rank(), 0);
        for (std::int64_t j = 0; j < 2 * (end - start); ++j) {
            // Skips the leading context, counted in CTC steps. For the window with core start 500
            // and context start 450, j = 0 reads step 100 and writes ids[1000].
            const std::int64_t at = 2 * (start - contextStart) + j;
            int id = 0;
            if (tokens->dataType() == DataType::int32) {
                id = tokens->dataAs<std::int32_t>()[stride * at];
            } else {
                index.back() = at;
                id = static_cast<int>(tokens->get(index));
            }
            ids[static_cast<std::size_t>(2 * start + j)] = id;
        }
    }
    return ids;
}

// Greedy CTC decoding: repeats are collapsed, blanks dropped, and pieces joined into words. A
// word's time is the step of its first piece, so step 25 gives 25 * 0.04 = 1 s.
std::vector<std::pair<double, std::string>> NemotronTranscribeLiteManager::greedyWords(
    std::span<const int> tokenIds, const std::vector<std::string>& vocabulary) {
    std::vector<std::pair<double, std::string>> words;
    const std::string_view wordStart = Config::wordStart;
    int previous = -1;
    for (std::size_t i = 0; i < tokenIds.size(); ++i) {
        const int t = tokenIds[i];
        const bool skip =
            t == previous || t == Config::blankId || t < 0 || static_cast<std::size_t>(t) >= vocabulary.size();
        // Updated for skipped tokens too, so that a blank separates repeats: A A blank A yields A
        // twice, while A A A yields it once.
        previous = t;
        if (skip) continue;
        std::string_view piece = vocabulary[static_cast<std::size_t>(t)];
        if (piece.starts_with('<')) continue;
        // The very first piece opens a word even without the word mark, since there is none to
        // append to.
        if (piece.starts_with(wordStart) || words.empty()) {
            while (piece.starts_with(wordStart)) piece.remove_prefix(wordStart.size());
            words.emplace_back(static_cast<double>(i) * Config::ctcFrameSeconds, std::string(piece));
        } else {
            words.back().second += piece;
        }
    }
    // A piece made only of word marks opens an empty word that later pieces may fill, so empty
    // ones can be removed only at the end.
    std::erase_if(words, [](const auto& word) { return word.second.empty(); });
    return words;
}

// The caller must hold lock_. The encoder time includes computing the mel spectrogram, and the CTC
// time includes building the words.
NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribeLocked(std::span<const float> audio,
                                                                             const vd::exec::CancelToken& cancel) {
    const auto start = Clock::now();
    NemotronTranscribeLiteResult result;
    const auto [states, frames] = encode(audio, cancel);
    result.timings.encoderSeconds = vd::exec::secondsSince(start);
    const auto ctcStart = Clock::now();
    const std::vector<int> ids = runCtcHead(states, frames, cancel);
    for (auto& [wordStart, text] : greedyWords(ids, models_.vocabulary)) {
        result.words.push_back({.text = std::move(text), .start = wordStart, .speaker = std::nullopt});
    }
    result.timings.ctcSeconds = vd::exec::secondsSince(ctcStart);
    result.durationSeconds = static_cast<double>(audio.size()) / Config::sampleRate;
    result.timings.totalSeconds = vd::exec::secondsSince(start);
    return result;
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribe(std::span<const float> audio,
                                                                       const vd::exec::CancelToken& cancel) {
    // Held for the whole run, so calls on one manager go one after another. Cancellation is
    // checked at the start of each model window.
    std::lock_guard actor(lock_);
    return transcribeLocked(audio, cancel);
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribe(const std::filesystem::path& audioFile,
                                                                       const vd::exec::CancelToken& cancel) {
    // The file is read before the lock is taken, so a slow file does not hold up other calls.
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
    return transcribe(samples, cancel);
}

// Runs the diarizer on the executor while this thread transcribes, then assigns speakers to the
// words. The lock is taken only inside transcribe(), so the diarizer is not covered by it.
NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribeWithSpeakers(
    std::span<const float> audio, vd::ml::ComputeUnits diarizerComputeUnits, SpeakerProbabilitySource& diarizer,
    const vd::exec::CancelToken& cancel) {
    const auto start = Clock::now();
    const vd::exec::CancelToken diarizerCancel = cancel.child();
    struct Diarized {
        SpeakerProbabilities probabilities;
        double seconds = 0;
    };
    auto& executor = vd::exec::Executor::shared();
    // The task captures a view of the samples and a reference to the diarizer, not copies, so
    // neither exit below may be taken before it has finished.
    auto diarization = executor.submit([&diarizer, audio, diarizerComputeUnits, diarizerCancel] {
        const auto diarizeStart = Clock::now();
        Diarized diarized{diarizer.speakerProbabilities(audio, diarizerComputeUnits, diarizerCancel), 0};
        diarized.seconds = vd::exec::secondsSince(diarizeStart);
        return diarized;
    });

    NemotronTranscribeLiteResult result;
    try {
        result = transcribe(audio, cancel);
    } catch (...) {
        // The diarizer reads AUDIO: it must be done before the caller may
        // free it.
        diarizerCancel.cancel();
        // An error from the diarizer is dropped here so that the caller gets the transcription's
        // own error, rethrown below.
        try {
            executor.waitFor(diarization);
        } catch (...) {
        }
        throw;
    }
    const Diarized diarized = executor.waitFor(diarization);

    const int slots = SpeakerProbabilitySource::slots;
    const auto& probabilities = diarized.probabilities;
    // Computed in 64 bits so that a large frame count cannot overflow, and with a negative count
    // taken as 0 so that the message stays sensible.
    const long long needed = static_cast<long long>(std::max(probabilities.frameCount, 0)) * slots;
    if (probabilities.frameCount < 0 || static_cast<long long>(probabilities.values.size()) < needed) {
        throw ASRError::processingFailed("The speaker diarizer gave " + std::to_string(probabilities.values.size()) +
                                         " probabilities for " + std::to_string(probabilities.frameCount) +
                                         " frames; " + std::to_string(slots) + " speakers need " +
                                         std::to_string(needed));
    }
    // The same count that encode() produced: 480000 samples give 3000 hops and 375 encoder frames.
    // The diarizer's own frame count may differ, so both are passed on.
    const int encoderFrames =
        static_cast<int>(ceilDiv(static_cast<std::int64_t>(audio.size()) / Config::hopLength, Config::stack));
    const std::vector<int> speakers = NemotronTranscribeLiteSpeakers::speakers(
        result.words, std::span<const float>(probabilities.values.data(), static_cast<std::size_t>(needed)),
        probabilities.frameCount, encoderFrames, slots);
    // Relies on speakers holding one entry per word, in word order.
    for (std::size_t i = 0; i < result.words.size(); ++i) result.words[i].speaker = speakers[i];
    result.timings.diarizerSeconds = diarized.seconds;
    // Replaces the total set by transcribe(). As the two jobs overlap, it can be less than the sum
    // of the separate times.
    result.timings.totalSeconds = vd::exec::secondsSince(start);
    return result;
}

}  // namespace vd::speech
