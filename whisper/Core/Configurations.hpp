#pragma once

// What a caller fills in to build the Whisper facade: the model and where
// it comes from, the tokenizer's folder, compute units, input channels,
// components that replace the standard ones, logging, and whether the
// facade prewarms, loads and downloads while it is built. The facade reads
// the record once, when it is built.

#include "whisper/Core/Audio/AudioInputConfig.hpp"
#include "whisper/Core/Audio/AudioProcessing.hpp"
#include "whisper/Core/Audio/DadezActivity.hpp"
#include "whisper/Core/FeatureExtractor.hpp"
#include "whisper/Core/Models/ModelVariant.hpp"
#include "whisper/Core/Text/LogitsFilters.hpp"
#include "whisper/Core/Text/SegmentSeeker.hpp"
#include "whisper/Core/TextDecoder.hpp"
#include "whisper/ThessicCore/Logging.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::whisper {

struct OremundConfig {
    // The model variant's folder name in the repository; with download on
    // and none named, the device's default from the model-support table.
    std::optional<std::string> model;
    // Where hub downloads (model and tokenizer) are kept; none: the
    // client's default place.
    std::optional<std::filesystem::path> downloadBase;
    // "owner/name"; none: "thessicinc/oremund-coreml".
    std::optional<std::string> modelRepo;
    // An access token for the hub, given at run time; never built in.
    std::optional<std::string> modelToken;
    // The hub's base address; none: the package's default.
    std::optional<std::string> modelEndpoint;
    // A model folder already on disk; when set nothing is downloaded.
    std::optional<std::string> modelFolder;
    // Where tokenizer files are looked up or stored; none: downloadBase.
    std::optional<std::filesystem::path> tokenizerFolder;
    std::optional<ModelComputeOptions> computeOptions;
    std::optional<AudioInputConfig> audioInputConfig;
    // Components that take the place of the standard ones.
    std::shared_ptr<AudioProcessing> audioProcessor;
    std::shared_ptr<FeatureExtracting> featureExtractor;
    std::shared_ptr<AudioEncoding> audioEncoder;
    std::shared_ptr<TextDecoding> textDecoder;
    // Replaces the text decoder's own filter list.
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters;
    std::shared_ptr<SegmentSeeking> segmentSeeker;
    // Used when the options ask for dadez-activity chunking.
    std::shared_ptr<const DadezActivityDetector> dadezActivityDetector;
    // The package logs at logLevel when verbose, not at all otherwise.
    bool verbose = false;
    Logging::LogLevel logLevel = Logging::LogLevel::info;
    std::optional<bool> prewarm;
    // None: load exactly when modelFolder is set.
    std::optional<bool> load;
    bool download = false;
    bool useBackgroundDownloadSession = false;

    static OremundConfig defaults() { return {}; }
};

}  // namespace vd::whisper
