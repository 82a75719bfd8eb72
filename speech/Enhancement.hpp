#pragma once

// Speech enhancement: a microphone signal cleaned of the echo of a far-end
// reference (what the loudspeaker played) and of background noise, by the
// Halvik model. Both signals are 16 kHz mono of equal length; the output is
// exactly as long as the microphone signal, with the model's 256-sample
// delay hidden.
//
//   vd::speech::SpeechEnhancer enhancer;
//   enhancer.prepare();
//   auto clean = enhancer.enhance(mic, reference);
//
// prepare() brings the chosen model onto the machine (fetching what is
// missing) and loads it once. Whole-clip calls may run on several threads
// at once; a stream serves one caller at a time in arrival order. Calls
// block their caller. Errors are std::exceptions with a readable message;
// vd::net::NetError when the network failed.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vd::speech {

class SpeechEnhancer {
public:
    enum class Variant {
        // "v1.3", 4.8 million weights; the default.
        v13,
        // "v1.2", 1.3 million weights.
        v12,
    };
    enum class Block {
        // 256 samples a model call, for live audio.
        realtime16ms,
        // 4,096 samples a call, for recordings; the default.
        batch256ms,
    };

    struct Options {
        Variant variant = Variant::v13;
        Block block = Block::batch256ms;
        // Where models are kept; none: modelsDirectory() (speech/Models.hpp).
        std::optional<std::filesystem::path> modelsRoot;

        static Options defaults() { return Options(); }
    };
    using Progress = std::function<void(double fraction)>;

    explicit SpeechEnhancer(Options options = Options::defaults());
    ~SpeechEnhancer();
    SpeechEnhancer(const SpeechEnhancer&) = delete;
    SpeechEnhancer& operator=(const SpeechEnhancer&) = delete;

    void prepare(const Progress& progress = {});
    bool isPrepared() const;

    // MIC cleaned against REFERENCE (the same length, else an error naming
    // both lengths).
    std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference) const;
    // MIC cleaned of noise alone (a silent reference).
    std::vector<float> enhance(std::span<const float> mic) const;
    // Files of any format and rate; the reference (none: silence) is cut or
    // padded with silence at its end to the microphone's length.
    std::vector<float> enhanceFiles(const std::filesystem::path& mic,
                                    const std::optional<std::filesystem::path>& reference = std::nullopt) const;

    // Live enhancement, piece by piece.
    class Stream {
    public:
        ~Stream();
        Stream(Stream&&) noexcept;
        Stream& operator=(Stream&&) noexcept;

        // The next equally long pieces of both signals; returns the cleaned
        // samples that became ready, possibly none.
        std::vector<float> push(std::span<const float> mic, std::span<const float> reference);
        // Ends the clip with the rest of its output; the stream then starts a
        // new clip.
        std::vector<float> finish();
        // Drops the clip.
        void reset();

    private:
        friend class SpeechEnhancer;
        struct State;
        explicit Stream(std::unique_ptr<State> state);
        std::unique_ptr<State> state_;
    };
    // Needs the enhancer prepared.
    Stream stream() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
