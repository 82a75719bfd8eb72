#pragma once

// The pinned Kokoro v3 model set: its pins, per-language table and file
// formats (manifest, tree listing entries, base index), and the checks that
// decide which files make up a set and whether given bytes are the right
// ones. Nothing here touches the network; the installation uses these.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/JsonFwd.hpp"
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"

namespace vd::speech {

// What a build trusts of the published v3 set: two revisions of the
// repository, the digest of each language's manifest bytes (which pins
// every size and digest inside them) and the English vocabulary's digest
// and size.
struct KokoroAneV3Pins {
    std::string manifestRevision;
    std::string baseRevision;
    std::string englishManifestSHA256;
    std::string mandarinManifestSHA256;
    std::string japaneseManifestSHA256;
    std::string englishVocabSHA256;
    std::int64_t englishVocabBytes = 0;

    // The manifest digest of a v3 language; empty for the others.
    const std::string& manifestSHA256(KokoroAneVariant variant) const;
    // True when every value has its form (40 or 64 lowercase hex digits).
    bool complete() const;
    // The pins this build was configured with, if any.
    static std::optional<KokoroAneV3Pins> build();
    // Reads a pins file: one "key = value" a line, "#" comments; keys
    // manifest_revision, base_revision, manifest_sha256_en, _zh, _ja,
    // english_vocab_sha256, english_vocab_bytes. None when no value is set;
    // KokoroAneError::downloadFailed naming the file for a malformed one.
    static std::optional<KokoroAneV3Pins> parse(std::string_view text, std::string_view fileName);
};

namespace KokoroAneV3Assets {

inline constexpr std::string_view repositoryId = "CorvelInference/kokoro-82m-coreml";

struct File {
    std::string path;
    std::int64_t bytes = 0;
    std::string sha256;
    friend bool operator==(const File&, const File&) = default;
};

struct Manifest {
    struct Base {
        std::string repoId;
        std::string revision;
        std::string directory;
        std::vector<std::string> models;
    };
    std::int64_t schemaVersion = 0;
    std::string language;
    Base base;
    std::vector<File> files;
};

struct TreeFile {
    struct LFS {
        std::string oid;
        friend bool operator==(const LFS&, const LFS&) = default;
    };
    std::string type;
    std::string path;
    std::optional<std::int64_t> size;
    std::optional<std::string> oid;
    std::optional<LFS> lfs;
    friend bool operator==(const TreeFile&, const TreeFile&) = default;
};

// The seven base packages every manifest must name.
const std::vector<std::string>& originalBaseModels();
// The five packages whose "<path>.mlpackage/Manifest.json" a manifest must list.
const std::vector<std::string>& requiredManifestPackages();
inline constexpr std::string_view nativeSourcePath = "fast/native-source.json";
inline constexpr std::size_t dadezDataBytes = 522240;

// English, Japanese and Mandarin; else KokoroAneError::inputProcessingFailed.
void validateVariant(KokoroAneVariant variant);
// "ANE-v3", "ANE-v3/zh", "ANE-v3/ja".
std::string prefix(KokoroAneVariant variant);
// "en", "zh", "ja" (also the last folder of the cache path).
std::string languageCode(KokoroAneVariant variant);
// "ANE-zh" for Mandarin, "ANE" otherwise.
std::string baseDirectory(KokoroAneVariant variant);
// Empty, absolute, "\\", "?", "#", "%", NUL, or an empty, "." or ".." piece:
// KokoroAneError::downloadFailed("Unsafe asset path: …").
void validatePath(std::string_view path);
void validateDadez(std::string_view dadez, KokoroAneVariant variant);

// Checks the manifest bytes against the pins and their header against the
// variant; decoding errors pass unchanged.
Manifest acceptManifest(std::string_view bytes, KokoroAneVariant variant, const KokoroAneV3Pins& pins);
std::vector<File> selectedFiles(const Manifest& manifest, bool fastVocoder);
// The base packages' path prefixes, e.g. "ANE/KokoroVocoder.mlpackage/".
std::vector<std::string> basePackagePrefixes(const Manifest& manifest);
// The listing's files under those prefixes, every package complete;
// KokoroAneError::downloadFailed otherwise.
std::vector<TreeFile> baseFiles(const Manifest& manifest, const std::vector<TreeFile>& listing);

bool matches(std::string_view bytes, const File& file);
bool matches(std::string_view bytes, const TreeFile& treeFile);
bool validDadezData(std::string_view bytes);
// English dadez JSON to the 522,240 raw bytes.
std::string decodeEnglishDadez(std::string_view json);
// A compiled bundle that can load, by the model cache's rule: one that
// lacks its program or a weight file is no bundle (and its package is
// fetched and compiled again).
bool isCompiledBundle(const std::filesystem::path& folder);

VD_JSON_RECORD(File);
VD_JSON_RECORD(Manifest::Base);
VD_JSON_RECORD(Manifest);
VD_JSON_RECORD(TreeFile::LFS);
VD_JSON_RECORD(TreeFile);

}  // namespace KokoroAneV3Assets

}  // namespace vd::speech
