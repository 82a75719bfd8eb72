#pragma once

// What the meeting transcription tests run on: a scripted recogniser behind
// the real transcriber (through the Whisper package seam), the diarizers'
// tiny TorchScript models served by a loopback model hub, and audio whose
// level says what a recording "says".

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vd::test {
class FakeModelHub;
class HubEnvironment;

// The model id that makes a transcriber use the scripted recogniser.
inline constexpr const char* kScriptedModel = "openai_whisper-tiny.en";

// Installs a Whisper package whose pipeline answers every transcription
// with SAY(samples); puts the earlier package back when destroyed.
class ScriptedRecogniser {
public:
    using Say = std::function<std::string(const std::vector<float>& samples)>;
    explicit ScriptedRecogniser(Say say);
    ~ScriptedRecogniser();
    ScriptedRecogniser(const ScriptedRecogniser&) = delete;
    ScriptedRecogniser& operator=(const ScriptedRecogniser&) = delete;

    // Loads fail while set.
    std::atomic<bool> failLoads{false};
    std::atomic<int> loads{0};
    // Every transcription's sample count, in call order.
    std::vector<std::size_t> calls() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Text by loudness: the most common level of the samples above silence,
// rounded to 0.01, looked up in WORDS ("" when absent).
ScriptedRecogniser::Say wordsByLevel(std::map<int, std::string> wordsByHundredths);
int dominantLevel(const std::vector<float>& samples);

// A private home with the model registry at a loopback hub that serves the
// online and offline diarizers' tiny models (when asked to).
class DiarizerHub {
public:
    explicit DiarizerHub(bool online = true, bool offline = true);
    ~DiarizerHub();
    const std::filesystem::path& home() const;
    std::size_t requestCount() const;

private:
    std::unique_ptr<vd::test::FakeModelHub> hub_;
    std::unique_ptr<vd::test::HubEnvironment> env_;
};

// --- Audio ---------------------------------------------------------------

// Frames of 480 samples, as capture hands them on.
std::vector<std::vector<float>> frames(const std::vector<float>& samples);

// Far-end speech the online diarizer's tiny models can tell apart: VOICE
// (1 … 255) marked on every 270th sample over a constant LEVEL, SECONDS
// long, starting on a frame boundary, then 0.75 s of silence.
std::vector<float> farEndUtterance(int voice, double seconds, float level);
// SECONDS of LEVEL, then 0.75 s of silence.
std::vector<float> utterance(double seconds, float level);

}  // namespace vd::test
