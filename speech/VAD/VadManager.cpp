/*
 * Runs the recurrent speech model over audio and hands its probabilities to the segmentation code.
 * process() cuts the audio into chunks and passes the state returned by one processChunk() call
 * into the next, so the chunks of one recording must run in order. processChunk() brings its input
 * to the model's length, and processUnifiedModel() fills the shared input buffers and predicts
 * under the lock. segmentSpeech() turns a whole recording's results into regions, while
 * processStreamingChunk() does one step from a state the caller holds.
 */
#include "speech/VAD/VadManager.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/exec/Elapsed.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "speech/VAD/VadModelFiles.hpp"
#include "speech/VAD/VadSegmentation.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace {

// A model output by exact name, else by the first output (in the order the
// prediction lists them) whose lower-cased name holds the lower-cased
// candidate.
std::optional<vd::ml::MultiArray> outputMatching(const vd::ml::DictionaryFeatureProvider& prediction,
                                                 const std::string& candidate) {
    if (auto exact = prediction.multiArray(candidate)) return exact;
    std::string wanted = candidate;
    // Going through unsigned char matters because std::tolower is undefined for negative values,
    // which a plain char can hold.
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& name : prediction.featureNames()) {
        std::string lowered = name;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (lowered.find(wanted) != std::string::npos) {
            // A name that matches but yields no array does not end the search; later names still
            // get their turn.
            if (auto array = prediction.multiArray(name)) return array;
        }
    }
    return std::nullopt;
}

// The first COUNT values of OUTPUT; an output holding fewer is refused
// rather than copied short.
std::vector<float> firstValues(const vd::ml::MultiArray& output, std::int64_t count, const std::string& name) {
    if (output.count() < count) {
        throw VadError::modelProcessingFailed("output '" + name + "' holds " + std::to_string(output.count()) +
                                              " values, expected at least " + std::to_string(count));
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    // A block copy is right only for float values lying next to each other. Other types and
    // layouts are read element by element and converted.
    if (output.dataType() == vd::ml::DataType::float32 && output.isContiguous()) {
        std::memcpy(values.data(), output.data(), values.size() * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < count; ++i)
            values[static_cast<std::size_t>(i)] = static_cast<float>(output.get(i));
    }
    return values;
}

// CHUNK cut or padded to exactly 4,096 samples.
std::vector<float> normalisedChunk(std::span<const float> chunk) {
    constexpr std::size_t size = VadManager::chunkSize;
    std::vector<float> out(size, 0.0f);
    const std::size_t taken = std::min(chunk.size(), size);
    std::copy_n(chunk.begin(), taken, out.begin());
    // A chunk of 1,000 samples gets 3,096 copies of its last sample. The test for zero keeps an
    // empty chunk from reading chunk[-1]; it stays all zeros.
    if (taken > 0 && taken < size)
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(taken), out.end(), chunk[taken - 1]);
    return out;
}

}  // namespace

// Adds only the log line. The load functions call the Quiet constructor directly, because they log
// their own messages.
VadManager::VadManager(VadConfig config, std::shared_ptr<vd::ml::Model> vadModel)
    : VadManager(config, std::move(vadModel), Quiet{}) {
    logger_.info("VAD initialized with provided model");
}

// A null model is accepted here; isAvailable() then reports false and processChunk() throws.
VadManager::VadManager(VadConfig config, std::shared_ptr<vd::ml::Model> vadModel, Quiet)
    : config_(config), vadModel_(std::move(vadModel)) {}

std::unique_ptr<VadManager> VadManager::load(VadConfig config, const std::optional<fs::path>& baseDirectory,
                                             const DownloadProgressHandler& progressHandler,
                                             const vd::exec::CancelToken& cancel) {
    return loadFromModelsRoot(config, baseDirectory.value_or(getDefaultBaseDirectory()) / "Models", progressHandler,
                              cancel);
}

std::unique_ptr<VadManager> VadManager::loadFromModelsRoot(VadConfig config, const fs::path& modelsRoot,
                                                           const DownloadProgressHandler& progressHandler,
                                                           const vd::exec::CancelToken& cancel) {
    // Taken before the fetch, so the logged time includes any download.
    const auto start = std::chrono::steady_clock::now();
    const ModelNames::NameSet& names = ModelNames::VAD::requiredModels();
    const auto loaded = ModelSet(ModelLocation{vad::modelFamily(), modelsRoot})
                            .fetchModels(std::vector<std::string>(names.begin(), names.end()), config.computeUnits,
                                         std::nullopt, progressHandler, cancel);
    const AppLogger logger("VadManager");
    const auto found = loaded.find(std::string(ModelNames::VAD::sileroVadFile));
    // Both a missing entry and a null model count as a failed load, so a manager built here has a
    // model.
    if (found == loaded.end() || !found->second) {
        logger.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    logger.info("VAD model loaded successfully");
    // std::make_unique cannot reach the private constructor, hence the plain new.
    auto manager = std::unique_ptr<VadManager>(new VadManager(config, found->second, Quiet{}));
    logger.info("VAD system initialized in " + formatFixed(vd::exec::secondsSince(start), 2) + "s");
    return manager;
}

// The folder above the models root, because load() appends "Models" itself.
fs::path VadManager::getDefaultBaseDirectory() { return ModelLocation::defaultRoot().parent_path(); }

bool VadManager::isAvailable() const { return vadModel_ != nullptr; }

std::vector<VadResult> VadManager::process(std::span<const float> samples) {
    std::vector<VadResult> results;
    if (samples.empty()) return results;
    // Division rounded up: 10,000 samples give (10,000 + 4,095) / 4,096 = 3 chunks, of 4,096,
    // 4,096 and 1,808 samples.
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    // Each call starts from a fresh state, so nothing carries over from one recording to the next.
    VadState state = VadState::initial();
    for (std::size_t offset = 0; offset < samples.size(); offset += chunkSize) {
        const std::size_t length = std::min<std::size_t>(chunkSize, samples.size() - offset);
        VadResult result = processChunk(samples.subspan(offset, length), state);
        // The state must be copied before the result is moved into the list; after the move its
        // vectors could be empty.
        state = result.outputState;
        results.push_back(std::move(result));
    }
    return results;
}

std::vector<VadResult> VadManager::process(const fs::path& audioFile) {
    const std::vector<float> samples = audioConverter_.resampleAudioFile(audioFile);
    return process(std::span<const float>(samples));
}

std::vector<VadResult> VadManager::process(const vd::media::PcmBuffer& buffer) {
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    return process(std::span<const float>(samples));
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    if (!vadModel_) throw VadError::notInitialized();
    // The measured time also covers any wait for the lock while another call uses the model.
    const auto start = std::chrono::steady_clock::now();
    const VadState state = inputState.value_or(VadState::initial());
    const std::vector<float> samples = normalisedChunk(chunk);
    // Taken from the padded chunk, which has 4,096 samples even when the input was shorter than
    // the context. After a 1,000-sample chunk the context is therefore 64 copies of that chunk's
    // last sample.
    std::vector<float> context(samples.end() - VadState::contextLength, samples.end());
    Step step = processUnifiedModel(samples, state, *vadModel_);
    VadResult result;
    result.probability = step.probability;
    // A probability equal to the threshold counts as active. Segmentation does not read this flag;
    // it works from the probability with its own pair of thresholds.
    result.isDadezActive = step.probability >= config_.defaultThreshold;
    result.processingTime = vd::exec::secondsSince(start);
    // The new state goes back to the caller and is not kept in the manager, which is what lets
    // several streams share one manager.
    result.outputState = {std::move(step.hidden), std::move(step.cell), std::move(context)};
    return result;
}

VadManager::Step VadManager::processUnifiedModel(std::span<const float> chunk, const VadState& state,
                                                 vd::ml::Model& model) {
    // The pooled inputs are shared by every call of this manager.
    std::lock_guard guard(lock_);
    // The lock stays held through the prediction and until the outputs are copied into the Step.
    // Releasing it earlier would let another call overwrite the inputs while the model reads them.
    try {
        auto audio =
            memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, modelInputLength}, vd::ml::DataType::float32);
        auto hidden =
            memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, VadState::stateWidth}, vd::ml::DataType::float32);
        auto cell =
            memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, VadState::stateWidth}, vd::ml::DataType::float32);
        // Longer states are cut, shorter ones leave zeros behind them.
        const auto head = [](const std::vector<float>& values, std::size_t limit) {
            return std::span<const float>(values.data(), std::min(values.size(), limit));
        };
        // The pooled buffer may still hold the previous call's samples, so it is cleared before a
        // context that may be short is written. Context goes to positions 0 to 63 and the chunk to
        // 64 to 4,159, which fills the 4,160 inputs.
        vd::ml::fill(audio, 0.0);
        memoryOptimizer_.optimizedCopy(head(state.context, VadState::contextLength), audio, 0);
        memoryOptimizer_.optimizedCopy(chunk.first(std::min<std::size_t>(chunk.size(), chunkSize)), audio,
                                       VadState::contextLength);
        memoryOptimizer_.optimizedCopy(head(state.hiddenState, VadState::stateWidth), hidden, 0, true);
        memoryOptimizer_.optimizedCopy(head(state.cellState, VadState::stateWidth), cell, 0, true);

        const vd::ml::DictionaryFeatureProvider inputs{
            {"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", cell}};
        const vd::ml::DictionaryFeatureProvider prediction = model.predict(inputs);

        // The three outputs are looked up before values are read, so a missing one fails with its
        // own message and no partial Step gets out.
        const auto probability = outputMatching(prediction, "vad_output");
        if (!probability) {
            logger_.error("No vad output found");
            throw VadError::modelProcessingFailed("No VAD output");
        }
        const auto nextHidden = outputMatching(prediction, "new_hidden_state");
        if (!nextHidden) {
            logger_.error("No new hidden state output found");
            throw VadError::modelProcessingFailed("No new hidden state output");
        }
        const auto nextCell = outputMatching(prediction, "new_cell_state");
        if (!nextCell) {
            logger_.error("No new cell state output found");
            throw VadError::modelProcessingFailed("No new cell state output");
        }
        Step step;
        // The values are copied into vectors the Step owns, so they stay valid once the prediction
        // is gone and the buffers are reused.
        step.probability = firstValues(*probability, 1, "vad_output").front();
        step.hidden = firstValues(*nextHidden, VadState::stateWidth, "new_hidden_state");
        step.cell = firstValues(*nextCell, VadState::stateWidth, "new_cell_state");
        return step;
    } catch (const VadError& error) {
        logger_.error("Model processing failed: " + error.message());
        // A VadError leaves with its own kind and message. Other standard exceptions are turned
        // into modelProcessingFailed below, so callers of a model step have one error type to
        // handle for them.
        throw;
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
    // The true sample count is passed along because the last chunk may have been padded; regions
    // must end with the audio and not with the padding.
    return segmentSpeech(process(samples), static_cast<std::int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    // Only the probabilities and their order matter here: result i is taken to start at sample i
    // times the chunk size, so a dropped or reordered result would shift the regions.
    for (const auto& r : results) probabilities.push_back(r.probability);
    return vad::speechSegments(probabilities, totalSamples, config, config_.defaultThreshold);
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    std::vector<std::vector<float>> pieces;
    const auto count = static_cast<std::int64_t>(samples.size());
    for (const VadSegment& segment : segmentSpeech(samples, config)) {
        // The regions come back in seconds, and turning them into sample positions may round past
        // the end. Both ends are clamped, the end against the start as well, so the iterators
        // below stay in range and no piece has a negative length.
        const std::int64_t start = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, count);
        const std::int64_t end = std::clamp<std::int64_t>(segment.endSample(sampleRate), start, count);
        // Each piece is a copy, so it may outlive the input samples.
        pieces.emplace_back(samples.begin() + start, samples.begin() + end);
    }
    return pieces;
}

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    // streamStep() makes the same check, but only after the model has run; checking here spares
    // that work.
    vad::checkTimeResolution(timeResolution);
    VadResult result = processChunk(chunk, state.modelState);
    // The real length is passed, not the padded one, so the stream's clock follows the audio: a
    // last piece of 1,000 samples advances it by 1,000 although the model was given 4,096.
    vad::StreamDecision decision = vad::streamStep(state, result.probability, static_cast<std::int64_t>(chunk.size()),
                                                   config, config_.defaultThreshold, returnSeconds, timeResolution);
    VadStreamResult out;
    // Joins the model's state with the decision's state. The caller must pass this whole value to
    // the next step, since either half alone would lose the model's memory or the open speech.
    out.state = {std::move(result.outputState), decision.triggered, decision.tempEndSample, decision.processedSamples};
    out.event = decision.event;
    out.probability = result.probability;
    return out;
}

}  // namespace vd::speech
