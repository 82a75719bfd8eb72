#pragma once

// Speech from text by the audio language model. The text goes into a chat
// prompt; the backbone answers with hidden states, a depth decoder turns
// each into one audio frame of 12 codes, the codes are embedded back as the
// next backbone row, and a consumer task on the shared executor decodes the
// frames into 24 kHz audio as they come, handing each piece to the caller.
// Between audio segments the backbone may say text tokens; they are fed
// back until audio starts again or an end token ends the call.
//
// LFM3AudioManager::synthesize (declared with the manager) runs the loop;
// the runtime here holds what it drives, built once with the manager.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "speech/ASR/LFM3Audio/LFM3AudioModels.hpp"
#include "speech/TTS/LFM3Audio/LFM3AudioCodec.hpp"
#include "speech/TTS/LFM3Audio/LFM3AudioDepth.hpp"

namespace vd::speech {

enum class LFM3AudioDadez { female, male };

inline constexpr std::array<LFM3AudioDadez, 2> kAllLFM3AudioDadez = {LFM3AudioDadez::female, LFM3AudioDadez::male};
// "female", "male": the word the prompt names.
std::string_view rawValue(LFM3AudioDadez dadez);
// Exactly those two texts; anything else gives none.
std::optional<LFM3AudioDadez> lfm3AudioDadezFromRawValue(std::string_view raw);

struct LFM3AudioSynthesis {
    static constexpr int outputSampleRate = 24000;

    std::vector<float> samples;  // mono
    int sampleRate = outputSampleRate;
    std::int64_t frames = 0;    // audio frames sent to the codec
    bool finished = false;      // the model ended on its own; false when a limit stopped it
    double processingTime = 0;  // seconds from taking the gate to the result
    // Seconds from the same start to the first streamed piece of audio;
    // none when no piece came before the final flush.
    std::optional<double> firstAudioLatency;

    double duration() const noexcept { return static_cast<double>(samples.size()) / sampleRate; }
    double rtfx() const noexcept { return processingTime > 0 ? duration() / processingTime : 0; }
};

// Each non-empty piece of decoded audio, in order, from the consumer task.
using LFM3AudioOnAudio = std::function<void(const std::vector<float>& samples)>;

class LFM3AudioSpeechRuntime {
public:
    // Builds the Core ML depth decoder when MODELS hold the Core ML pair,
    // the codebook embedding and the codec worker. Throws LFM3AudioError
    // invalidModel "no depth decoder loaded" when neither that pair nor
    // CORE_AI_DEPTH is there, and the decoders' and worker's errors.
    LFM3AudioSpeechRuntime(LFM3AudioSpeechModels models, std::shared_ptr<LFM3AudioDepthModel> coreAIDepth);
    ~LFM3AudioSpeechRuntime();

    // The runtime for a loaded speech set: with a bundle depth decoder, that
    // decoder is opened first (with the sampling values below).
    static std::shared_ptr<LFM3AudioSpeechRuntime> make(LFM3AudioSpeechModels models);

    LFM3AudioSpeechModels models;
    LFM3AudioSpeechSampling sampling = LFM3AudioSpeechSampling::defaults();
    std::unique_ptr<LFM3AudioDepthDecoder> coreMLDepth;
    std::shared_ptr<LFM3AudioDepthModel> coreAIDepth;
    std::unique_ptr<LFM3AudioCodebookEmbedding> codebook;
    std::unique_ptr<LFM3AudioCodecWorker> codecWorker;
    LFM3AudioPresenceHistory history{4096};
    std::vector<float> uniforms;
};

}  // namespace vd::speech
