#pragma once

// The audio language model's files, fetched and opened: the Core ML pack
// (backbone stages and head, audio encoder, token embeddings, tokenizer,
// manifest, and the speech-output models when asked for) and, for the
// bundle form of the backbone, the bundle folders. Stage functions used
// only for the larger prefill chunks are left as loaders run on first use.
// A load that fails on a nearly full disk becomes lowDiskSpace, which keeps
// the downloaded files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioConfig.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioLanguageModel.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioPackConfig.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Shared/MappedData.hpp"

namespace vd::speech {

// Which processors each part runs on (recorded; this platform runs every
// model on the CPU).
struct LFM3AudioComputeUnits {
    vd::ml::ComputeUnits languageModel = vd::ml::ComputeUnits::cpuAndGPU;
    vd::ml::ComputeUnits offlineEncoder = vd::ml::ComputeUnits::cpuAndGPU;
    vd::ml::ComputeUnits liveEncoder = vd::ml::ComputeUnits::cpuAndNeuralEngine;
    vd::ml::ComputeUnits depthDecoder = vd::ml::ComputeUnits::cpuAndGPU;
    vd::ml::ComputeUnits codec = vd::ml::ComputeUnits::cpuAndNeuralEngine;

    static LFM3AudioComputeUnits defaults() { return {}; }
};

// The codec head's parameters and the inverse-transform basis made from
// its window.
struct LFM3AudioCodecHead {
    static constexpr std::int64_t floatCount = 658946;

    std::vector<float> linearWeight;  // 1282 x 512
    std::vector<float> linearBias;    // 1282
    std::vector<float> basis;         // 1282 x 1280
    std::vector<float> window;        // 1280

    // Throws LFM3AudioError modelNotFound ("codec_head.f32.bin") or
    // invalidModel (its size).
    static LFM3AudioCodecHead read(const std::filesystem::path& file);
};

struct LFM3AudioSpeechModels {
    static constexpr std::int64_t depthTablesBytes = 49571840;
    static constexpr std::int64_t codebookBytes = 99139584;
    static constexpr std::array<int, 3> codecFrames = {1, 4, 25};

    struct CoreMLDepth {
        std::shared_ptr<vd::ml::Model> depthIn;
        std::shared_ptr<vd::ml::Model> depthPass;
        std::shared_ptr<const MappedData> tables;
    };
    struct CoreAIDepth {
        std::filesystem::path bundle;
    };
    std::variant<CoreMLDepth, CoreAIDepth> depth;
    std::map<int, std::shared_ptr<vd::ml::Model>> codec;
    std::shared_ptr<const MappedData> codebook;
    LFM3AudioCodecHead codecHead;

    // From the Core ML pack FOLDER; with CORE_AI_DEPTH the depth decoder is
    // that bundle and no Core ML depth file is touched.
    static LFM3AudioSpeechModels load(const std::filesystem::path& folder,
                                      const std::optional<std::filesystem::path>& coreAIDepth,
                                      const LFM3AudioComputeUnits& units);
};

struct LFM3AudioModels {
    struct CoreML {
        LFM3AudioStageModels stages;
        std::shared_ptr<vd::ml::Model> head;
    };
    struct CoreAI {
        std::filesystem::path bundle;
    };

    LFM3AudioBackend backend = LFM3AudioBackend::coreML;
    bool includesSpeech = false;
    LFM3AudioPackConfig config;
    std::shared_ptr<const LFM3AudioEmbeddingTable> embedding;
    std::filesystem::path tokenizerURL;
    std::variant<CoreML, CoreAI> languageModel;
    // Rows per call → the encoder function: 12 (live), 96 and 375.
    std::map<int, std::shared_ptr<vd::ml::Model>> encoder;
    std::optional<LFM3AudioSpeechModels> speech;

    // What loading asks of the system, replaceable for tests.
    struct Environment {
        // Whether the bundle runtime exists (never on Linux).
        bool coreAIAvailable = LFM3AudioConfig::coreAIRuntimeAvailable();
        std::function<std::optional<std::int64_t>()> freeDiskBytes = [] { return LFM3AudioConfig::freeDiskBytes(); };
        // None: the package's models root.
        std::optional<std::filesystem::path> modelsRoot;

        static Environment system() { return {}; }
    };

    // Fetches what the form needs into the models root (the bundles first
    // for the bundle form) and loads it. Throws unsupportedPlatform for the
    // bundle form where there is no bundle runtime, lowDiskSpace for a load
    // that fails with at most 29,999,999,999 bytes free, the download's and
    // the load's errors otherwise.
    static LFM3AudioModels downloadAndLoad(LFM3AudioBackend backend, bool includeSpeech,
                                           const LFM3AudioComputeUnits& units = LFM3AudioComputeUnits::defaults(),
                                           const DownloadProgressHandler& progress = {},
                                           const Environment& environment = Environment::system(),
                                           const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // From local folders only; CORE_AI_DIRECTORY defaults to the sibling
    // "lfm3-audio-2b-coreai" of FOLDER.
    static LFM3AudioModels load(const std::filesystem::path& folder, LFM3AudioBackend backend,
                                const std::optional<std::filesystem::path>& coreAIDirectory, bool includeSpeech,
                                const LFM3AudioComputeUnits& units = LFM3AudioComputeUnits::defaults(),
                                const Environment& environment = Environment::system());
    // The bundle runtime keeps no compiled cache on this platform: nothing
    // to clear.
    static void clearCoreAICache(const std::optional<std::filesystem::path>& coreAIDirectory = std::nullopt);

    // The two repositories' families, each registered on first use.
    static const ModelFamily& family();
    static const ModelFamily& coreAIFamily();
};

}  // namespace vd::speech
