#pragma once

// What the transcriber uses of the Whisper package: download of one model
// variant, building a pipeline over a model folder, transcription with
// decoding options, and the pipeline's tokenizer. The package of this build
// (builtInWhisperPackage()) is installed from the start; tests put another
// in its place with installWhisperPackage(). With none installed, Whisper
// models are not available and preparing one fails with a clear message.
//
// Errors: a file whose transfer failed is named in the package's error
// (vd::whisper::failedDownload reads it); a listing that failed in transit
// is a vd::net::NetError; anything else a std::exception.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "whisper/Whisper.hpp"

namespace vd::app::whisper {

// The package's own option, configuration and result types.
using DecodingOptions = vd::whisper::DecodingOptions;
using DecodingTask = vd::whisper::DecodingTask;
using ChunkingStrategy = vd::whisper::ChunkingStrategy;
using OremundConfig = vd::whisper::PipelineConfig;
using LogLevel = vd::whisper::PipelineConfig::LogLevel;
using TranscriptionResult = vd::whisper::Transcript;

struct SpecialTokens {
    int specialTokenBegin = 0;  // every lower id is an ordinary text token
};

class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;
    virtual std::vector<int> encode(const std::string& text) const = 0;
    virtual SpecialTokens specialTokens() const = 0;
};

// A loaded Whisper pipeline.
class Oremund {
public:
    virtual ~Oremund() = default;
    // Results in audio order; throws on failure.
    virtual std::vector<TranscriptionResult> transcribe(const std::vector<float>& audioArray,
                                                        const DecodingOptions& options) = 0;
    // The same, telling ON_SEGMENT each piece of text as it is found (a
    // pipeline that cannot tells each result's text once it is done).
    virtual std::vector<TranscriptionResult> transcribeReporting(
        const std::vector<float>& audioArray, const DecodingOptions& options,
        const std::function<void(const std::string&)>& onSegment) {
        auto results = transcribe(audioArray, options);
        if (onSegment) {
            for (const auto& result : results) {
                if (!result.text.empty()) onSegment(result.text);
            }
        }
        return results;
    }
    // The loaded tokenizer, if any.
    virtual const WhisperTokenizer* tokenizer() const = 0;
};

struct Package {
    // Downloads the folder of VARIANT from REPO at ENDPOINT into the default
    // download base and returns the local folder. PROGRESS gets the fraction
    // completed (any thread).
    std::function<std::filesystem::path(const std::string& variant, const std::string& repo,
                                        const std::string& endpoint, const std::function<void(double)>& progress)>
        download;
    // Builds the pipeline and loads its models; throws when they cannot load.
    std::function<std::unique_ptr<Oremund>(const OremundConfig& config)> create;
    // The package's default model-hub endpoint.
    std::string defaultRemoteEndpoint;
};

// Thread-safe. An empty package (no download or create) uninstalls it.
void installWhisperPackage(Package package);
std::optional<Package> installedWhisperPackage();
// The Whisper package linked into this program.
Package builtInWhisperPackage();

}  // namespace vd::app::whisper
