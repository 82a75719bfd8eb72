/*
 * Turns a preset name into a full set of streaming sizes plus a model file name, and sizes the
 * buffers a stream carries between chunks. Two small helpers hold the values that the presets of
 * each graph form have in common, and preset() picks the entry for a name. Building a config
 * checks nothing; the check is validate(), which the streaming state's constructor runs before it
 * allocates. A failure there surfaces as a Nemotron3Error, which keeps the bare message beside the
 * full description.
 */
#include "speech/Diarizer/Nemotron3/Nemotron3Config.hpp"

#include <array>

#include "speech/Diarizer/Sortformer/SpeakerCacheSelection.hpp"

namespace vd::speech {

namespace {

// The non-split presets differ in four sizes and their bundle.
Nemotron3Config monolithic(std::int64_t chunkLen, std::int64_t rightContext, std::int64_t fifoLen,
                           std::int64_t updatePeriod, const char* name) {
    // Left context 0 and cache length 264 are common to these presets. The cache length goes
    // between fifoLen and updatePeriod, so the helper's arguments do not line up with the
    // constructor's.
    return Nemotron3Config(chunkLen, 0, rightContext, fifoLen, 264, updatePeriod,
                           std::string("Nemotron3Diarizer_") + name + ".mlmodelc", false);
}

// Split presets vary in chunk length and bundle alone. With chunk length 32 the sizes equal those
// of fast32, so the two differ just in model file and splitGraph.
Nemotron3Config split(std::int64_t chunkLen, const char* bundle) {
    return Nemotron3Config(chunkLen, 0, 4, 40, 264, 40, std::string(bundle) + ".mlmodelc", true);
}

constexpr std::string_view int8Suffix = "-int8";

}  // namespace

Nemotron3Config::Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                                 std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                                 std::string modelFileName, bool splitGraph)
    : chunkLen(chunkLen),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheLen(spkcacheLen),
      spkcacheUpdatePeriod(spkcacheUpdatePeriod),
      modelFileName(std::move(modelFileName)),
      splitGraph(splitGraph) {}

Nemotron3Config Nemotron3Config::offline() {
    // Built on the first call, with thread-safe initialisation. Callers get a copy, so preset()
    // can rewrite modelFileName without touching this one.
    static const Nemotron3Config config = monolithic(340, 40, 40, 300, "offline");
    return config;
}
Nemotron3Config Nemotron3Config::low() {
    static const Nemotron3Config config = monolithic(9, 4, 264, 222, "low");
    return config;
}
Nemotron3Config Nemotron3Config::veryLow() {
    static const Nemotron3Config config = monolithic(6, 2, 264, 222, "verylow");
    return config;
}
Nemotron3Config Nemotron3Config::ultraLow() {
    static const Nemotron3Config config = monolithic(3, 1, 264, 222, "ultra");
    return config;
}
Nemotron3Config Nemotron3Config::fast() {
    static const Nemotron3Config config = monolithic(9, 4, 40, 40, "fast");
    return config;
}
Nemotron3Config Nemotron3Config::efficient() {
    static const Nemotron3Config config = monolithic(48, 4, 264, 222, "efficient");
    return config;
}
Nemotron3Config Nemotron3Config::fast24() {
    static const Nemotron3Config config = monolithic(24, 4, 40, 40, "fast24");
    return config;
}
Nemotron3Config Nemotron3Config::fast32() {
    static const Nemotron3Config config = monolithic(32, 4, 40, 40, "fast32");
    return config;
}
Nemotron3Config Nemotron3Config::fast128() {
    static const Nemotron3Config config = monolithic(128, 4, 40, 40, "fast128");
    return config;
}

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
    if (name.ends_with(int8Suffix)) {
        // Recursion resolves the base name: "fast-int8" finds "fast", and its file becomes
        // "Nemotron3Diarizer_fast_int8.mlmodelc". With an unknown base, control falls through to
        // the lookups below, which match nothing either.
        if (auto base = preset(name.substr(0, name.size() - int8Suffix.size()))) {
            std::string& file = base->modelFileName;
            constexpr std::string_view bundle = ".mlmodelc";
            constexpr std::string_view int8Bundle = "_int8.mlmodelc";
            // The search resumes past the inserted text, because that text itself ends in the
            // bundle suffix; resuming at the same place would match again without end.
            for (auto at = file.find(bundle); at != std::string::npos; at = file.find(bundle, at + int8Bundle.size())) {
                file.replace(at, bundle.size(), int8Bundle);
            }
            return base;
        }
    }
    using Make = Nemotron3Config (*)();
    static constexpr std::array<std::pair<std::string_view, Make>, 9> statics = {{
        {"offline", &Nemotron3Config::offline},
        {"low", &Nemotron3Config::low},
        {"verylow", &Nemotron3Config::veryLow},
        {"ultra", &Nemotron3Config::ultraLow},
        {"fast", &Nemotron3Config::fast},
        {"fast24", &Nemotron3Config::fast24},
        {"fast32", &Nemotron3Config::fast32},
        {"fast128", &Nemotron3Config::fast128},
        {"efficient", &Nemotron3Config::efficient},
    }};
    for (const auto& [key, make] : statics) {
        if (name == key) return make();
    }
    if (name == "fast32-split") return split(32, "Nemotron3Diarizer_s32_split");
    if (name == "fast32-split-w8a8") return split(32, "Nemotron3Diarizer_s32_split_w8a8");
    if (name == "c128-split") return split(128, "Nemotron3Diarizer_c128_split");
    if (name == "c128-split-w8a8") return split(128, "Nemotron3Diarizer_c128_split_w8a8");
    if (name == "c192-split") return split(192, "Nemotron3Diarizer_c192_split");
    if (name == "c256-split") return split(256, "Nemotron3Diarizer_c256_split");
    return std::nullopt;
}

double Nemotron3Config::chunkSeconds() const { return static_cast<double>(chunkLen * subsamplingFactor()) * 0.01; }

double Nemotron3Config::latencySeconds() const {
    // Right context must arrive before the chunk can run, so it adds to the delay, while left
    // context is already there. For offline this is (340 + 40) × 8 × 0.01 = 30.4 s, against 27.2 s
    // from chunkSeconds().
    return static_cast<double>((chunkLen + chunkRightContext) * subsamplingFactor()) * 0.01;
}

void Nemotron3Config::validate() const {
    // The check yields a message for the first problem, or nothing. With one silence frame per
    // speaker the cache needs at least (1 + 1) × 8 = 16 frames; the presets have 264.
    const auto problem = speakercache::geometryProblem(speakercache::geometryOf(*this));
    if (problem) throw Nemotron3Error::invalidState(*problem);
}

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& config) {
    // Must come first: a negative length cast to size_t below would ask for a huge buffer.
    config.validate();
    const auto dims = static_cast<std::size_t>(config.preEncoderDims());
    const auto speakers = static_cast<std::size_t>(config.numSpeakers());
    // For a cache of 264 frames this is 264 × 512 = 135168 floats, and 264 × 8 = 2112 for its
    // predictions.
    spkcache.assign(static_cast<std::size_t>(config.spkcacheLen) * dims, 0.0f);
    spkcachePreds.assign(static_cast<std::size_t>(config.spkcacheLen) * speakers, 0.0f);
    fifo.assign(static_cast<std::size_t>(config.fifoLen) * dims, 0.0f);
    fifoPreds.assign(static_cast<std::size_t>(config.fifoLen) * speakers, 0.0f);
}

Nemotron3Error Nemotron3Error::modelLoadFailed(const std::string& message) {
    return Nemotron3Error(Code::modelLoadFailed, "Failed to load Nemotron 3 diarization model: " + message, message);
}
Nemotron3Error Nemotron3Error::inferenceFailed(const std::string& message) {
    return Nemotron3Error(Code::inferenceFailed, "Nemotron 3 diarization inference failed: " + message, message);
}
Nemotron3Error Nemotron3Error::invalidState(const std::string& message) {
    return Nemotron3Error(Code::invalidState, "Invalid Nemotron 3 diarization state: " + message, message);
}

}  // namespace vd::speech
