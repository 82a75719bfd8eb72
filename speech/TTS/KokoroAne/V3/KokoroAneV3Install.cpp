/*
 * Brings one language's model set on disk in line with the pins. The ensure overload that takes
 * pins settles the manifest first, since it names the remaining files, then walks the manifest's
 * own files, the base packages found through a repository listing, the English vocabulary and the
 * default voice. Bytes already on disk are kept when they pass their check; otherwise they are
 * fetched, checked and only then written. The manifest is written at the very end, and ensureDadez
 * can also be called alone to add one more voice to an existing root.
 */
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Install.hpp"

#include <set>
#include <system_error>

#include "platform/crypto/Digest.hpp"
#include "platform/json/Json.hpp"
#include "platform/net/ListingLimits.hpp"
#include "platform/paths/Files.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/Shared/MappedData.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"

namespace vd::speech::KokoroAneV3Assets {

namespace fs = std::filesystem;
namespace json = vd::json;

namespace {

// These apply to single-file downloads through fetch; listing pages are requested in listBase
// without them.
constexpr int fetchAttempts = 4;
constexpr double fetchBackoff = 1.0;
// An index of a few hundred entries; anything far larger is not one.
constexpr std::uintmax_t maxIndexBytes = 64u << 20;

// The file's bytes, or none when it cannot be read.
std::optional<std::string> readLocal(const fs::path& file, std::optional<std::int64_t> expectedSize = std::nullopt) {
    // The error_code overloads turn a missing or unreadable file into "none" instead of an
    // exception, which callers treat as a reason to fetch.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    // A file of the wrong size never matches: not worth reading.
    if (expectedSize && static_cast<std::int64_t>(size) != *expectedSize) return std::string();
    // The bytes are copied out, so the mapping is gone before a caller replaces the same file.
    try {
        const auto mapped = MappedData::map(file);
        return std::string(reinterpret_cast<const char*>(mapped->data()), mapped->size());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Listed files sit several folders deep inside packages, so the parents are created first.
void writeAtomically(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    vd::paths::writeFileAtomically(file, bytes);
}

// The path passes through remoteURL, so an unsafe one throws before any request is made.
std::string fetch(std::string_view path, std::string_view revision, const vd::exec::CancelToken& cancel) {
    return ModelHub::fetchFile(remoteURL(path, revision), "Kokoro ANE-v3 " + std::string(path), fetchAttempts,
                               fetchBackoff, cancel);
}

// A package beside its compiled bundle is no longer read or fetched.
bool compiledBeside(const fs::path& root, const std::string& path) {
    // For "base/KokoroVocoder.mlpackage/Manifest.json" the folder tested is
    // "base/KokoroVocoder.mlmodelc". The slash in the pattern limits this to files inside a
    // package; anything else is always checked itself.
    const auto at = path.find(".mlpackage/");
    if (at == std::string::npos) return false;
    return isCompiledBundle(root / (path.substr(0, at) + ".mlmodelc"));
}

// fetchBytes runs only when the local copy is absent or wrong, and its result is checked before
// writing, so a bad download leaves the disk as it was. Cancellation is looked at once per file,
// even when nothing needs fetching. Without a size, the local file is read whole and matchesBytes
// alone decides.
void ensureFile(const std::string& localPath, const fs::path& root, const auto& fetchBytes, const auto& matchesBytes,
                std::optional<std::int64_t> size, const vd::exec::CancelToken& cancel) {
    cancel.throwIfCancelled();
    if (compiledBeside(root, localPath)) return;
    const fs::path file = root / localPath;
    if (const auto local = readLocal(file, size); local && matchesBytes(*local)) return;
    const std::string bytes = fetchBytes();
    if (!matchesBytes(bytes)) throw KokoroAneError::downloadFailed("Checksum mismatch: " + localPath);
    writeAtomically(file, bytes);
}

std::vector<TreeFile> listBase(const Manifest& manifest, const KokoroAneV3Pins& pins,
                               const vd::exec::CancelToken& cancel) {
    // The trailing slash matters: without it, a repository whose name merely begins with this one
    // would pass the prefix test below.
    const std::string allowed = ModelRegistry::baseURL() + "/api/models/" + std::string(repositoryId) + "/";
    std::optional<std::string> next = ModelRegistry::apiModels(
        repositoryId, "tree/" + pins.baseRevision + "/" + manifest.base.directory + "?recursive=true&limit=1000");
    std::set<std::string> fetched;
    std::vector<TreeFile> listing;
    while (next) {
        // The address is recorded before the request, so a listing that links back to an earlier
        // page ends in an error instead of looping. Exactly maxPages pages are allowed; the next
        // one throws before it is requested.
        if (!fetched.insert(*next).second) throw KokoroAneError::downloadFailed("Repeated asset listing page");
        if (fetched.size() > vd::net::listing::maxPages)
            throw KokoroAneError::downloadFailed("Too many asset listing pages");
        const vd::net::HttpResponse response = ModelHub::fetchWithAuth(*next, cancel);
        if (response.status != 200) throw KokoroAneError::downloadFailed("Unable to list pinned base packages");
        auto page = json::parse(response.body).get<std::vector<TreeFile>>();
        listing.insert(listing.end(), page.begin(), page.end());
        if (listing.size() > vd::net::listing::maxEntries)
            throw KokoroAneError::downloadFailed("Too many asset listing entries");
        next = HFClient::nextPageURL(response);
        if (next && !next->starts_with(allowed)) throw KokoroAneError::downloadFailed("Invalid pagination URL");
    }
    return listing;
}

std::vector<TreeFile> baseIndex(const Manifest& manifest, const fs::path& root, const KokoroAneV3Pins& pins,
                                const vd::exec::CancelToken& cancel) {
    const fs::path indexFile = root / "base-index-v3.json";
    std::optional<std::vector<TreeFile>> listing;
    // A missing or oversized index leaves the listing unset, just like an unreadable one.
    if (const auto text = readLocal(indexFile); text && text->size() <= maxIndexBytes) {
        try {
            listing = json::parse(*text).get<std::vector<TreeFile>>();
        } catch (const json::JsonError&) {
            // Unreadable: listed again below.
        }
    }
    if (!listing) listing = listBase(manifest, pins, cancel);
    const std::vector<TreeFile> files = baseFiles(manifest, *listing);
    // The filtered list is stored, not the raw listing, so a later run hands baseFiles its own
    // earlier output; the filter must keep accepting that.
    writeAtomically(indexFile, nlohmann::json(files).dump());
    return files;
}

}  // namespace

KokoroAneV3Pins requireBuildPins() {
    const auto pins = KokoroAneV3Pins::build();
    if (!pins) throw KokoroAneError::downloadFailed("no pinned ANE-v3 model set in this build");
    return *pins;
}

fs::path cacheDirectory(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                        const KokoroAneV3Pins& pins) {
    // The manifest revision is part of the path, so sets from two manifest revisions never share a
    // folder. The speech cache is consulted only when no directory is given.
    const fs::path base = directory ? *directory : TtsCacheDirectory::ensure() / "Models";
    return base / "kokoro-82m-coreml" / "ANE-v3" / pins.manifestRevision / languageCode(variant);
}

std::string remoteURL(std::string_view path, std::string_view revision) {
    validatePath(path);
    // Registry errors are translated so that callers see a KokoroAneError here, as they do for a
    // bad path.
    try {
        return ModelRegistry::resolveModel(repositoryId, path, revision);
    } catch (const ModelRegistry::Error&) {
        throw KokoroAneError::downloadFailed("Invalid asset URL");
    }
}

fs::path ensure(KokoroAneVariant variant, const std::optional<fs::path>& directory, bool fastVocoder) {
    // Checked before the pins are required, so an unsupported variant gets its own error even in a
    // build without pins. This overload passes no token, so its work cannot be cancelled by the
    // caller.
    validateVariant(variant);
    return ensure(variant, directory, fastVocoder, requireBuildPins());
}

fs::path ensure(KokoroAneVariant variant, const std::optional<fs::path>& directory, bool fastVocoder,
                const KokoroAneV3Pins& pins, const vd::exec::CancelToken& cancel) {
    validateVariant(variant);
    const fs::path root = cacheDirectory(variant, directory, pins);
    fs::create_directories(root);
    const std::string remotePrefix = prefix(variant);

    std::string manifestBytes = readLocal(root / "manifest.json").value_or("");
    // A cached manifest with the pinned digest saves the request. Cached and fetched bytes both go
    // through acceptManifest next, so neither route skips its checks.
    if (vd::crypto::sha256Hex(manifestBytes) != pins.manifestSHA256(variant))
        manifestBytes = fetch(remotePrefix + "/manifest.json", pins.manifestRevision, cancel);
    const Manifest manifest = acceptManifest(manifestBytes, variant, pins);

    // The language prefix exists only remotely: for Mandarin, "ANE-v3/zh/fast/native-source.json"
    // is kept as "fast/native-source.json" under the root.
    for (const File& file : selectedFiles(manifest, fastVocoder)) {
        ensureFile(
            file.path, root, [&] { return fetch(remotePrefix + "/" + file.path, pins.manifestRevision, cancel); },
            [&](std::string_view bytes) { return matches(bytes, file); }, file.bytes, cancel);
    }

    // With directory "ANE", the entry "ANE/KokoroVocoder.mlpackage/Manifest.json" loses its first
    // 4 characters and lands in "base/KokoroVocoder.mlpackage/Manifest.json". The cut relies on
    // baseFiles keeping only paths under that directory. These files come from the base revision,
    // not the manifest's.
    const std::string baseDir = manifest.base.directory + "/";
    for (const TreeFile& entry : baseIndex(manifest, root, pins, cancel)) {
        ensureFile(
            "base/" + entry.path.substr(baseDir.size()), root,
            [&] { return fetch(entry.path, pins.baseRevision, cancel); },
            [&](std::string_view bytes) { return matches(bytes, entry); }, entry.size, cancel);
    }

    if (variant == KokoroAneVariant::english) {
        // The size is compared first, so bytes of the wrong length are never hashed.
        const auto vocabMatches = [&](std::string_view bytes) {
            return static_cast<std::int64_t>(bytes.size()) == pins.englishVocabBytes &&
                   vd::crypto::sha256Hex(bytes) == pins.englishVocabSHA256;
        };
        if (const auto local = readLocal(root / "vocab.json", pins.englishVocabBytes);
            !local || !vocabMatches(*local)) {
            const std::string bytes = fetch("ANE/vocab.json", pins.baseRevision, cancel);
            if (!vocabMatches(bytes)) throw KokoroAneError::downloadFailed("Invalid English vocab checksum");
            writeAtomically(root / "vocab.json", bytes);
        }
    }

    // Only the default voice is fetched here; a failure stops the run before the manifest is
    // written.
    ensureDadez(variant.defaultDadez(), variant, root, pins, cancel);
    // Last, so a failed run never leaves a trusted manifest beside a partial set.
    writeAtomically(root / "manifest.json", manifestBytes);
    return root;
}

fs::path ensureDadez(std::string_view dadez, KokoroAneVariant variant, const fs::path& root,
                     const KokoroAneV3Pins& pins, const vd::exec::CancelToken& cancel) {
    // Must come before the name is joined into local and remote paths.
    validateDadez(dadez, variant);
    const std::string name(dadez);
    const auto valid = [](const fs::path& file) {
        const auto bytes = readLocal(file, static_cast<std::int64_t>(dadezDataBytes));
        return bytes && validDadezData(*bytes);
    };
    // A valid copy directly under the root wins over one in "voices"; downloads go only to
    // "voices".
    if (valid(root / (name + ".bin"))) return root / (name + ".bin");
    const fs::path target = root / "voices" / (name + ".bin");
    if (valid(target)) return target;
    std::string data;
    // English voices other than af_heart are fetched as JSON and decoded, so the file on disk
    // holds raw bytes whichever route was taken.
    if (variant == KokoroAneVariant::english && name != "af_heart") {
        data = decodeEnglishDadez(fetch("voices/" + name + ".json", pins.baseRevision, cancel));
    } else {
        const std::string remote = variant == KokoroAneVariant::english    ? "ANE/" + name + ".bin"
                                   : variant == KokoroAneVariant::mandarin ? "ANE-zh/voices/" + name + ".bin"
                                                                           : "ANE-ja/voices/" + name + ".bin";
        data = fetch(remote, pins.baseRevision, cancel);
    }
    // Placed after both routes, so decoded and directly fetched data meet the same test before
    // anything is written.
    if (!validDadezData(data)) throw KokoroAneError::invalidDadezPack("Invalid downloaded dadez size");
    writeAtomically(target, data);
    return target;
}

}  // namespace vd::speech::KokoroAneV3Assets
