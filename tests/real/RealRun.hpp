#pragma once

// What the real-weights runners share: their command line, the manifest and
// result files, and the timed pass over a manifest's utterances that the
// scorer reads.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::test::real {

// --model FOLDER --manifest MANIFEST.json --out PROGRAM.json [--threads N],
// and a runner's own options.
struct RunOptions {
    std::filesystem::path model, manifest, out;
    std::optional<int> threads;
};

// A runner's own option ARG: true when taken, reading its value (if it has
// one) through NEXT, which throws when ARG is the last argument.
using ExtraOption = std::function<bool(const std::string& arg, const std::function<std::string()>& next)>;

// The runner's options; nullopt after "NAME: ..." or USAGE went to standard
// error (the runner then exits 2): an unknown option, an option without its
// value, or a required one missing (COMPLETE, when given, says whether the
// runner's own are all there).
std::optional<RunOptions> parseRunOptions(int argc, char** argv, std::string_view name, std::string_view usage,
                                          const ExtraOption& extra = {}, const std::function<bool()>& complete = {});

// FILE's JSON; throws naming FILE when it cannot be read or is no JSON.
nlohmann::json readJson(const std::filesystem::path& file);

// VALUE as the scorer reads it; throws naming FILE when it cannot be written.
void writeJson(const std::filesystem::path& file, const nlohmann::json& value);

// WAV's samples, mono at 16 kHz; throws naming WAV.
std::vector<float> readAudio(const std::filesystem::path& wav);

// An utterance's audio: its "wav" beside MANIFEST.
std::filesystem::path audioPath(const std::filesystem::path& manifest, const nlohmann::json& utterance);

struct Decoded {
    std::vector<int> tokens;
    std::string text;
};

using Transcribe = std::function<Decoded(const std::vector<float>& samples)>;

// The first short utterance once untimed (the one-time set-up of the first
// predictions is in no utterance's time), then every utterance timed, each
// printed as "ID (SECONDS s): TEXT": {"utterances": [{"id", "tokens",
// "text", "seconds"}]}. A failure is rethrown naming the utterance.
// This process's peak resident memory so far, in megabytes.
double peakRssMegabytes();

nlohmann::json transcribeUtterances(const std::filesystem::path& manifest, const nlohmann::json& utterances,
                                    const Transcribe& transcribe);

}  // namespace vd::test::real
