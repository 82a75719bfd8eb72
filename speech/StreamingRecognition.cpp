/*
 * Puts one interface over several streaming engines. The variant key picks the engine at
 * construction, and later calls reach it through the base pointer held in engine_. Where engines
 * differ, a dynamic_cast finds the concrete type and the call takes that engine's own path or has
 * no effect. This layer starts no thread and holds no lock, so decoding and callbacks run inside
 * the engine calls.
 */
#include "speech/StreamingRecognition.hpp"

#include "speech/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "speech/ASR/Parakeet/Unified/StreamingModelVariant.hpp"
#include "speech/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "speech/Models.hpp"

#include <cmath>
#include <stdexcept>

namespace vd::speech {

namespace {

using unified::StreamingModelVariant;

// Runs in the constructor's initialiser list, so an unknown key throws before an engine has been
// made.
unified::StreamingModelVariant variantOf(std::string_view key) {
    const auto variant = StreamingModelVariant::fromRawValue(key);
    if (!variant) throw std::invalid_argument("unknown streaming variant: " + std::string(key));
    return *variant;
}

}  // namespace

std::vector<std::string> StreamingRecognizer::variants() {
    std::vector<std::string> keys;
    for (const auto variant : StreamingModelVariant::allCases()) keys.emplace_back(variant.rawValue());
    return keys;
}

// The body reads options_, since the parameter has been moved from by then. The debounce is set
// here so that it holds before the first audio arrives.
StreamingRecognizer::StreamingRecognizer(std::string_view variant, Options options)
    : options_(std::move(options)), engine_(variantOf(variant).createManager()) {
    if (auto* eou = dynamic_cast<StreamingEouAsrManager*>(engine_.get())) {
        eou->setEouDebounceMs(options_.utteranceEndDebounceMs);
    }
}

// Defined here because the header only forward-declares the engine type, and unique_ptr needs the
// complete type to delete it.
StreamingRecognizer::~StreamingRecognizer() = default;

std::string StreamingRecognizer::displayName() const { return engine_->displayName(); }

// value_or() evaluates its argument first, so modelsDirectory() is called even when a root is set.
void StreamingRecognizer::load() {
    const auto root = options_.modelsRoot.value_or(modelsDirectory());
    if (auto* eou = dynamic_cast<StreamingEouAsrManager*>(engine_.get())) {
        // The end-of-utterance builds live one folder deeper.
        eou->loadModelsTo(root / "parakeet-eou-streaming");
    } else if (auto* nemotron = dynamic_cast<StreamingNemotronAsrManager*>(engine_.get())) {
        nemotron->loadModelsTo(root);
    } else if (auto* streaming = dynamic_cast<unified::StreamingUnifiedAsrManager*>(engine_.get())) {
        streaming->loadModelsTo(root);
    } else if (auto* batch = dynamic_cast<unified::UnifiedAsrManager*>(engine_.get())) {
        batch->loadModelsTo(root);
    } else {
        // An engine of another type gets no path, so modelsRoot has no effect on this branch.
        engine_->loadModels();
    }
}

// FOLDER is passed on as the model folder itself. No subfolder is appended, unlike load() with an
// end-of-utterance engine.
void StreamingRecognizer::loadFrom(const std::filesystem::path& folder) {
    if (auto* eou = dynamic_cast<StreamingEouAsrManager*>(engine_.get())) {
        eou->loadModelsFrom(folder);
    } else if (auto* nemotron = dynamic_cast<StreamingNemotronAsrManager*>(engine_.get())) {
        nemotron->loadModelsFrom(folder);
    } else if (auto* streaming = dynamic_cast<unified::StreamingUnifiedAsrManager*>(engine_.get())) {
        streaming->loadModelsFrom(folder);
    } else if (auto* batch = dynamic_cast<unified::UnifiedAsrManager*>(engine_.get())) {
        batch->loadModelsFrom(folder);
    }
}

void StreamingRecognizer::push(const vd::media::PcmBuffer& buffer) {
    // Appending comes first so that this buffer's samples count towards the chunks decoded next.
    engine_->appendAudio(buffer);
    engine_->processBufferedAudio();
}

std::string StreamingRecognizer::finish() { return engine_->finish(); }

void StreamingRecognizer::reset() { engine_->reset(); }

void StreamingRecognizer::onPartial(TextCallback callback) {
    engine_->setPartialTranscriptCallback(std::move(callback));
}

void StreamingRecognizer::onUtteranceEnd(TextCallback callback) {
    // With another kind of engine the callback is dropped and does not run.
    if (auto* eou = dynamic_cast<StreamingEouAsrManager*>(engine_.get())) eou->setEouCallback(std::move(callback));
}

std::string StreamingRecognizer::partialText() { return engine_->getPartialTranscript(); }

std::vector<std::int64_t> StreamingRecognizer::tokenTimesMs() {
    if (auto* eou = dynamic_cast<StreamingEouAsrManager*>(engine_.get())) return eou->getTokenTimestampsMs();
    std::vector<std::int64_t> out;
    if (auto* nemotron = dynamic_cast<StreamingNemotronAsrManager*>(engine_.get())) {
        // These start times are in seconds, so they are scaled and rounded to the nearest
        // millisecond: 1.2346 becomes 1235.
        for (const auto& timing : nemotron->getTokenTimings()) out.push_back(std::llround(timing.startTime * 1000.0));
    }
    return out;
}

std::vector<std::int64_t> StreamingRecognizer::utteranceEndsMs() {
    if (auto* eou = dynamic_cast<StreamingEouAsrManager*>(engine_.get())) return eou->getEouTimestampsMs();
    return {};
}

}  // namespace vd::speech
