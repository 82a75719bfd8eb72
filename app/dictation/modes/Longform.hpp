#pragma once

// `--longform <path> [--quick]`: judges a long recording. With a Whisper
// model it transcribes the file under nine decoding configurations (prompts
// of different kinds and lengths, with and without dadez-activity
// chunking) and reports for each the decode time, how much text came out,
// the stretches of audio that produced none, and which spoken markers
// ("marker 1" … "marker 60") were recognised; then it runs the
// application's own transcriber the way dictation does. The default
// Parakeet model is not a Whisper model: only the transcriber runs for it.

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/recognition/WhisperPackage.hpp"

namespace vd::app {

class SpeechRecognizer;

class Longform {
public:
    Longform() = delete;

    struct Configuration {
        std::string label;
        whisper::DecodingOptions options;
    };

    // The longest recording the mode reads: four hours.
    static constexpr double kMaxAudioSeconds = 4 * 3600.0;

    // Returns the exit status: 1 when the model is not downloaded, the file
    // does not load (or lasts longer than kMaxAudioSeconds) or the Whisper
    // pipeline cannot be built. SHIPPED is the
    // transcriber of the last check (a fresh one when null).
    static int run(std::ostream& out, const std::filesystem::path& path, bool quick,
                   std::shared_ptr<SpeechRecognizer> shipped = nullptr);

    // The nine configurations (the last three with QUICK).
    static std::vector<Configuration> configurations(const whisper::Oremund& pipeline, const std::string& vocabPrompt,
                                                     const std::string& boostedPrompt, bool quick);
    // The decoding options of a PROMPT: its tokens (at most TOKEN_CAP) as the
    // prompt, when the pipeline has a tokenizer.
    static whisper::DecodingOptions options(const std::string& prompt, const whisper::Oremund& pipeline,
                                            std::optional<int> tokenCap);

    // The stretches longer than 1.5 s that produced no text, and their total.
    static void report(std::ostream& out, std::vector<vd::whisper::TranscriptSegment> segments, float totalSeconds);
    // Which of the markers 1…60 the text names, and which it misses.
    static void markers(std::ostream& out, const std::string& text);
};

}  // namespace vd::app
