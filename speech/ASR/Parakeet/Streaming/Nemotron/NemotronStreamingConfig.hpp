#pragma once

// The streaming geometry a Nemotron model folder declares in its
// metadata.json. Reading is lenient: a missing key, or one whose value has
// the wrong type, takes its default and unknown keys are ignored; only an
// unreadable file, text that is not JSON, or a top level that is not an
// object fails. Values are taken as read; the recognisers check what they
// rely on when they load.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

// Largest metadata.json read; the file is a few hundred bytes.
inline constexpr std::uintmax_t kNemotronMetadataMaxBytes = 1u << 20;

struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape = {1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape = {1, 24, 1024, 8};

    // The built-in values (the 2240 ms geometry), used before a model folder
    // is read.
    NemotronStreamingConfig() = default;

    // Throws std::filesystem::filesystem_error when the file cannot be read
    // or is over kNemotronMetadataMaxBytes, vd::json::JsonError for text that
    // is not JSON or a bare scalar, and ASRError::processingFailed("Invalid
    // metadata.json format") for a top-level array.
    static NemotronStreamingConfig fromFile(const std::filesystem::path& file);
    // The same over text already read; `file` names it in errors.
    static NemotronStreamingConfig fromText(std::string_view text, const std::filesystem::path& file = {});

    // chunkMelFrames * 160, the 10 ms hop at 16 kHz; saturates instead of
    // overflowing.
    std::int64_t chunkSamples() const;

    // Refuses, with ASRError::processingFailed naming the key and its value,
    // what the recogniser cannot run with: sizes that are not positive (or
    // absurdly large, so buffers stay bounded), a carried mel cache longer
    // than the encoder input, a vocabulary size or blank id outside 32 bits,
    // cache shapes that are not four positive extents.
    void requireRunnable() const;

    bool operator==(const NemotronStreamingConfig&) const = default;
};

struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape = {1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape = {1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t> promptDictionary = {{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    NemotronMultilingualStreamingConfig() = default;

    // As NemotronStreamingConfig::fromFile; a top-level array fails with
    // "Invalid multilingual metadata.json format".
    static NemotronMultilingualStreamingConfig fromFile(const std::filesystem::path& file);
    static NemotronMultilingualStreamingConfig fromText(std::string_view text, const std::filesystem::path& file = {});

    std::int64_t chunkSamples() const;

    // The prompt of a language code: as given, with "_" as "-", as
    // lower-UPPER ("en_us" finds "en-US"), then the primary subtag alone;
    // the default prompt when nothing matches or no language is given.
    std::int64_t promptId(const std::optional<std::string>& language) const;

    // As NemotronStreamingConfig::requireRunnable, plus the encoder width,
    // and prompt ids and language-tag ids that fit in 32 bits.
    void requireRunnable() const;

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;
};

}  // namespace vd::speech
