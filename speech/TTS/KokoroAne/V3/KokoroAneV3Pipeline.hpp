#pragma once

// The Kokoro v3 synthesis chain: one chunk of phoneme ids, a 256-value
// dadez style row and a speed become 24 kHz mono samples, 600 per acoustic
// frame. The text encoder runs through static-size buckets (the flexible
// model only when none fits); with the tail routed to the GPU the last
// three stages give way to the CPU harmonic source, a static decoder
// bucket and the source generator. Every input array is converted to the
// element type its model declares, so models exported at either float
// width mix.
//
// A pipeline is immutable once built and runs on its caller's thread. It
// takes no lock of its own: whoever shares one holds lock() around run().

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAnePauses.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"

namespace vd::speech {

class KokoroAneV3Pipeline final {
public:
    struct Result {
        // 24 kHz mono, exactly 600 x acousticFrames values, all finite.
        std::vector<float> samples;
        // After pauses, 2 ... 2000.
        int acousticFrames = 0;
        // Frames per input id after rounding and pause forcing.
        std::vector<std::int32_t> predictedDurations;
        // Milliseconds per model call under its key ("Albert_64",
        // "PostAlbert", "Decoder_200", ...) and "NativeSource" for the CPU
        // source.
        std::map<std::string, double> timings;
        bool usedFastVocoder = false;
    };

    // Loads every model of the three folders (the repository's base, fast
    // and decoder folders). A package without its compiled bundle is
    // compiled once and the bundle kept beside it; a half-written bundle is
    // rebuilt. The fast vocoder is on when the tail is routed to the GPU;
    // then "native-source.json", at least one decoder bucket and the source
    // generator must be present. Throws KokoroAneV3Error::missingModel for
    // a missing model or no buckets, the model layer's and file system's
    // own errors otherwise.
    KokoroAneV3Pipeline(const std::filesystem::path& baseDirectory, const std::filesystem::path& fastDirectory,
                        const std::filesystem::path& decoderDirectory, const KokoroAneComputeUnits& computeUnits);
    ~KokoroAneV3Pipeline();
    KokoroAneV3Pipeline(const KokoroAneV3Pipeline&) = delete;
    KokoroAneV3Pipeline& operator=(const KokoroAneV3Pipeline&) = delete;

    // 2 ... 512 ids in 0 ... 177, 256 finite style values (timbre half
    // first, prosody half last) and a positive speed Float16 can hold;
    // anything else is KokoroAneV3Error::invalidInput. Model errors pass
    // through unchanged; cancellation (vd::exec::CancelledError) is checked
    // before each prediction. A failed run leaves the pipeline usable.
    Result run(std::span<const std::int32_t> inputIds, std::span<const float> style, float speed,
               const std::vector<KokoroAnePauses::Span>& pauses,
               const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

    // Held by the owner around each run.
    std::mutex& lock() const { return lock_; }
    const std::vector<int>& albertBuckets() const { return albertBuckets_; }
    // Empty when the fast vocoder is off.
    const std::vector<int>& decoderBuckets() const { return decoderBuckets_; }
    const std::optional<KokoroAneV3NativeSource>& source() const { return source_; }
    // The loaded model under KEY ("Albert", "Albert_64", "SourceGenerator",
    // ...), or null.
    std::shared_ptr<vd::ml::Model> model(const std::string& key) const;

    // The bucket sizes present in FOLDER as "<prefix><N>.mlpackage" or
    // "<prefix><N>.mlmodelc", ascending and distinct. A listing failure is
    // thrown.
    static std::vector<int> buckets(const std::filesystem::path& folder, const std::string& prefix);

private:
    struct Run;

    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<vd::ml::Model>> models_;
    std::vector<int> albertBuckets_;
    std::vector<int> decoderBuckets_;
    std::optional<KokoroAneV3NativeSource> source_;
};

}  // namespace vd::speech
