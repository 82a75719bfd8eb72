#pragma once

// `--bench`: how long the dictation recogniser takes for a fixed 8-second
// clip, and how that changes with the length of the vocabulary prompt. It
// uses the same recogniser and model as dictation, so its figures are what
// a user sees after releasing the key. Output on standard output, one line
// per result.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace vd::app {

class SpeechRecognizer;

class Bench {
public:
    Bench() = delete;

    // Runs the benchmark on RECOGNIZER (a fresh transcriber when null) and
    // returns the exit status: 1 when the model cannot be prepared.
    static int run(std::ostream& out, std::shared_ptr<SpeechRecognizer> recognizer = nullptr);

    // 128,000 samples: three bursts of noise per second, silent between.
    static std::vector<float> testClip();
    // The prompt prefixes measured: 0, 100, 200, 300 characters and the whole.
    static std::vector<std::string> promptCases(const std::string& prompt);
};

}  // namespace vd::app
