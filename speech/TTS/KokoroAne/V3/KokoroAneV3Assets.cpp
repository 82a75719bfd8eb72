/*
 * Decides which v3 model files belong to a language and whether downloaded bytes are the expected
 * ones. Pins read from a text file fix the manifest's checksum and the base revision; a manifest
 * that matches them names the files to select and the base models, whose packages are then picked
 * out of a repository listing. Paths are checked before files are selected, and contents are
 * compared by size and digest. Voice data has its own checks on name, size and finite values.
 * Nearly all refusals are thrown as KokoroAneError, while the byte comparisons answer with a bool.
 */
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <system_error>

#include "platform/crypto/Digest.hpp"
#include "platform/json/Json.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

namespace vd::speech {

namespace json = vd::json;
using namespace KokoroAneV3Assets;

namespace KokoroAneV3Assets {
// These tables tie JSON member names to struct fields, and acceptManifest reads a manifest through
// them. A renamed member here stops matching manifests already published under a pinned checksum.
VD_JSON_FIELDS(File, json::field("path", &File::path), json::field("bytes", &File::bytes),
               json::field("sha256", &File::sha256));
VD_JSON_FIELDS(Manifest::Base, json::field("repo_id", &Manifest::Base::repoId),
               json::field("revision", &Manifest::Base::revision), json::field("directory", &Manifest::Base::directory),
               json::field("models", &Manifest::Base::models));
VD_JSON_FIELDS(Manifest, json::field("schema_version", &Manifest::schemaVersion),
               json::field("language", &Manifest::language), json::field("base", &Manifest::base),
               json::field("files", &Manifest::files));
// For a large file the listing has a second oid inside "lfs", apart from the entry's own; matches
// chooses between the two.
VD_JSON_FIELDS(TreeFile::LFS, json::field("oid", &TreeFile::LFS::oid));
VD_JSON_FIELDS(TreeFile, json::field("type", &TreeFile::type), json::field("path", &TreeFile::path),
               json::field("size", &TreeFile::size), json::field("oid", &TreeFile::oid),
               json::field("lfs", &TreeFile::lfs));

}  // namespace KokoroAneV3Assets

namespace {

// Capital letters are refused, because the digests are later compared as plain text.
bool isLowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Gives manifestSHA256 something to return by reference that outlives the call.
const std::string& emptyText() {
    static const std::string empty;
    return empty;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

}  // namespace

// A variant without a pin gets an empty string, which no SHA-256 text can equal, so acceptManifest
// could not accept a manifest for it.
const std::string& KokoroAneV3Pins::manifestSHA256(KokoroAneVariant variant) const {
    switch (static_cast<KokoroAneVariant::Case>(variant)) {
        case KokoroAneVariant::english: return englishManifestSHA256;
        case KokoroAneVariant::mandarin: return mandarinManifestSHA256;
        case KokoroAneVariant::japanese: return japaneseManifestSHA256;
        default: return emptyText();
    }
}

// Revisions are 40 hex digits and checksums 64. All languages must be pinned together; one missing
// value makes the whole set incomplete.
bool KokoroAneV3Pins::complete() const {
    return isLowerHex(manifestRevision, 40) && isLowerHex(baseRevision, 40) && isLowerHex(englishManifestSHA256, 64) &&
           isLowerHex(mandarinManifestSHA256, 64) && isLowerHex(japaneseManifestSHA256, 64) &&
           isLowerHex(englishVocabSHA256, 64) && englishVocabBytes > 0;
}

// There are three outcomes: no value filled in gives nullopt, a full and well-formed set gives the
// pins, and anything between throws. A file with only blank lines, comments and empty values is
// therefore not an error. When a key is repeated, the last non-empty value wins.
std::optional<KokoroAneV3Pins> KokoroAneV3Pins::parse(std::string_view text, std::string_view fileName) {
    KokoroAneV3Pins pins;
    bool any = false;
    const auto bad = [&](std::string_view what) {
        return KokoroAneError::downloadFailed("malformed pins file " + std::string(fileName) + ": " +
                                              vd::text::excerpt(what, 80));
    };
    std::size_t start = 0;
    // The comparison includes equality so that empty text, or text ending in a newline, yields one
    // last empty line. After a final line without a newline, start is size + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // A comment may follow a value on the same line, so no value can contain '#'.
        if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = vd::text::trimWhitespace(line);
        if (line.empty()) {
            if (end == text.size()) break;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) throw bad(line);
        const std::string_view key = vd::text::trimWhitespace(line.substr(0, eq));
        const std::string value(vd::text::trimWhitespace(line.substr(eq + 1)));
        // An empty value is skipped before its key is looked at, so even an unknown key passes
        // while it has no value.
        if (value.empty()) continue;
        any = true;
        if (key == "manifest_revision") pins.manifestRevision = value;
        else if (key == "base_revision") pins.baseRevision = value;
        else if (key == "manifest_sha256_en") pins.englishManifestSHA256 = value;
        else if (key == "manifest_sha256_zh") pins.mandarinManifestSHA256 = value;
        else if (key == "manifest_sha256_ja") pins.japaneseManifestSHA256 = value;
        else if (key == "english_vocab_sha256") pins.englishVocabSHA256 = value;
        else if (key == "english_vocab_bytes") {
            // Twelve digits at most, so std::stoll cannot overflow; a sign or a blank inside the
            // number is refused too.
            if (value.size() > 12 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                throw bad(line);
            pins.englishVocabBytes = std::stoll(value);
        } else {
            throw bad(line);
        }
        if (end == text.size()) break;
    }
    if (!any) return std::nullopt;
    if (!pins.complete()) throw bad("incomplete or malformed pins");
    return pins;
}

// These are the names as a manifest lists them. basePackagePrefixes maps some of them to other
// names in the repository.
const std::vector<std::string>& KokoroAneV3Assets::originalBaseModels() {
    static const std::vector<std::string> models = {"KokoroAlbert",  "KokoroPostAlbert", "KokoroAlignment",
                                                    "KokoroProsody", "KokoroNoise_v2",   "KokoroVocoder",
                                                    "KokoroTail"};
    return models;
}

// selectedFiles requires the Manifest.json of each of these packages, whichever vocoder is chosen.
const std::vector<std::string>& KokoroAneV3Assets::requiredManifestPackages() {
    static const std::vector<std::string> packages = {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64",
                                                      "fast/KokoroSourceGenerator", "decoder/KokoroDecoderPre_120",
                                                      "decoder/KokoroDecoderPre_200"};
    return packages;
}

// prefix and languageCode fall back to the English values for a variant they do not know, so an
// unsupported one has to be stopped here first.
void KokoroAneV3Assets::validateVariant(KokoroAneVariant variant) {
    if (variant != KokoroAneVariant::english && variant != KokoroAneVariant::japanese &&
        variant != KokoroAneVariant::mandarin)
        throw KokoroAneError::inputProcessingFailed("ANE-v3 currently supports English, Japanese and Mandarin");
}

std::string KokoroAneV3Assets::prefix(KokoroAneVariant variant) {
    switch (static_cast<KokoroAneVariant::Case>(variant)) {
        case KokoroAneVariant::mandarin: return "ANE-v3/zh";
        case KokoroAneVariant::japanese: return "ANE-v3/ja";
        default: return "ANE-v3";
    }
}

std::string KokoroAneV3Assets::languageCode(KokoroAneVariant variant) {
    switch (static_cast<KokoroAneVariant::Case>(variant)) {
        case KokoroAneVariant::mandarin: return "zh";
        case KokoroAneVariant::japanese: return "ja";
        default: return "en";
    }
}

// English and Japanese share one base directory; only Mandarin has its own.
std::string KokoroAneV3Assets::baseDirectory(KokoroAneVariant variant) {
    return variant == KokoroAneVariant::mandarin ? "ANE-zh" : "ANE";
}

// Accepts only relative paths whose pieces are all real names: "a/b.bin" passes, while "/a",
// "a//b", "a/" and "a/../b" throw. The explicit length 5 is needed for the zero byte to be part of
// the refused set, since a plain literal would end before it.
void KokoroAneV3Assets::validatePath(std::string_view path) {
    bool unsafe = path.empty() || path.front() == '/' ||
                  path.find_first_of(std::string_view("\\?#%\0", 5)) != std::string_view::npos;
    std::size_t start = 0;
    while (!unsafe) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") unsafe = true;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (unsafe) throw KokoroAneError::downloadFailed("Unsafe asset path: " + vd::text::excerpt(path, 200));
}

// The prefix must fit the language, so "jf_x" is refused for English. Limiting the rest to
// lowercase letters, digits and underscores also rules out slashes and dots.
void KokoroAneV3Assets::validateDadez(std::string_view dadez, KokoroAneVariant variant) {
    std::vector<std::string_view> prefixes;
    switch (static_cast<KokoroAneVariant::Case>(variant)) {
        case KokoroAneVariant::english: prefixes = {"af_", "am_", "bf_", "bm_"}; break;
        case KokoroAneVariant::mandarin: prefixes = {"zf_", "zm_"}; break;
        case KokoroAneVariant::japanese: prefixes = {"jf_", "jm_"}; break;
        default: throw KokoroAneError::invalidDadezPack("Unsupported ANE-v3 language");
    }
    const bool prefixed = std::any_of(prefixes.begin(), prefixes.end(), [&](auto p) { return dadez.starts_with(p); });
    const bool plain = std::all_of(dadez.begin(), dadez.end(),
                                   [](char c) { return (c >= '0' && c <= '9') || c == '_' || (c >= 'a' && c <= 'z'); });
    if (!prefixed || !plain)
        throw KokoroAneError::invalidDadezPack("Dadez '" + vd::text::excerpt(dadez, 80) + "' does not belong to " +
                                               std::string(variant.rawValue()));
}

// The checksum is taken over the raw bytes before they are parsed, so a manifest with even one
// changed space is refused unread. The fields are then compared with the variant and the pins,
// which catches a manifest pinned under the wrong language or built on another base revision. JSON
// errors pass through unchanged.
Manifest KokoroAneV3Assets::acceptManifest(std::string_view bytes, KokoroAneVariant variant,
                                           const KokoroAneV3Pins& pins) {
    validateVariant(variant);
    if (vd::crypto::sha256Hex(bytes) != pins.manifestSHA256(variant))
        throw KokoroAneError::downloadFailed("Invalid pinned v3 manifest checksum");
    const Manifest manifest = json::parse(bytes).get<Manifest>();
    // Compared as sets, so the order of the models does not matter, but a missing or extra name
    // does.
    const std::set<std::string> models(manifest.base.models.begin(), manifest.base.models.end());
    const std::set<std::string> expected(originalBaseModels().begin(), originalBaseModels().end());
    if (manifest.language != languageCode(variant) || manifest.base.repoId != repositoryId ||
        manifest.base.revision != pins.baseRevision || manifest.base.directory != baseDirectory(variant) ||
        models != expected)
        throw KokoroAneError::downloadFailed("Unexpected v3 checkpoint dependencies");
    return manifest;
}

// Completeness is judged on the full selection before it is thinned for the vocoder, so a manifest
// passes or fails the same way for both settings of fastVocoder.
std::vector<File> KokoroAneV3Assets::selectedFiles(const Manifest& manifest, bool fastVocoder) {
    if (manifest.schemaVersion != 1) throw KokoroAneError::downloadFailed("Unsupported v3 manifest");
    // Every path is checked, including those of files the filter below leaves out.
    for (const File& f : manifest.files) validatePath(f.path);
    std::vector<File> relevant;
    std::set<std::string> paths;
    bool duplicate = false;
    for (const File& f : manifest.files) {
        const std::string& p = f.path;
        // The slash after ".mlpackage" means only files inside a package count. Besides these, the
        // filter keeps the native source, the vocabulary and .bin files at the top level.
        const bool package = (startsWith(p, "fast/") || startsWith(p, "decoder/")) && p.find(".mlpackage/") != p.npos;
        const bool topBin = p.find('/') == p.npos && p.ends_with(".bin");
        if (!package && p != nativeSourcePath && p != "vocab.json" && !topBin) continue;
        // A path listed twice could carry two different checksums, so a repeat among the kept
        // files makes the manifest incomplete.
        if (!paths.insert(p).second) duplicate = true;
        relevant.push_back(f);
    }
    bool complete = !duplicate && !relevant.empty() && paths.contains(std::string(nativeSourcePath));
    for (const auto& package : requiredManifestPackages())
        complete = complete && paths.contains(package + ".mlpackage/Manifest.json");
    if (!complete) throw KokoroAneError::downloadFailed("Incomplete v3 manifest");
    // Without the fast vocoder, the decoder packages, the source generator and the native source
    // are left out; the other "fast/" packages, the vocabulary and the .bin files remain.
    if (fastVocoder) return relevant;
    std::vector<File> chosen;
    for (const File& f : relevant) {
        if (startsWith(f.path, "decoder/") || startsWith(f.path, "fast/KokoroSourceGenerator.mlpackage/") ||
            f.path == nativeSourcePath)
            continue;
        chosen.push_back(f);
    }
    return chosen;
}

// Gives one folder prefix per base model, in manifest order. With directory "ANE", "KokoroTail"
// becomes "ANE/KokoroTail_v2.mlmodelc/" and "KokoroAlbert" becomes "ANE/KokoroAlbert.mlpackage/".
// The closing slash keeps a prefix from matching a sibling folder whose name merely starts the
// same way.
std::vector<std::string> KokoroAneV3Assets::basePackagePrefixes(const Manifest& manifest) {
    std::vector<std::string> prefixes;
    for (std::string name : manifest.base.models) {
        if (name == "KokoroProsody") name = "KokoroProsody_v2";
        if (name == "KokoroTail") name = "KokoroTail_v2";
        // Tested after the renaming, since it looks for the new names. KokoroNoise_v2 is taken
        // compiled only from "ANE-zh"; from "ANE" it is taken as a package.
        const bool compiled = name == "KokoroProsody_v2" || name == "KokoroTail_v2" ||
                              (manifest.base.directory == "ANE-zh" && name == "KokoroNoise_v2");
        prefixes.push_back(manifest.base.directory + "/" + name + (compiled ? ".mlmodelc/" : ".mlpackage/"));
    }
    return prefixes;
}

// Keeps each listed file under a wanted folder, including files beyond the required ones. The
// listing has to contain every required file, or the call throws instead of returning a partial
// set.
std::vector<TreeFile> KokoroAneV3Assets::baseFiles(const Manifest& manifest, const std::vector<TreeFile>& listing) {
    const auto prefixes = basePackagePrefixes(manifest);
    std::vector<TreeFile> files;
    std::set<std::string> paths;
    for (const TreeFile& entry : listing) {
        if (entry.type != "file") continue;
        if (!std::any_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return startsWith(entry.path, p); }))
            continue;
        validatePath(entry.path);
        files.push_back(entry);
        paths.insert(entry.path);
    }
    static const std::vector<std::string> compiledFiles = {"coremldata.bin", "model.mil", "weights/weight.bin"};
    static const std::vector<std::string> packageFiles = {"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                                          "Data/com.apple.CoreML/weights/weight.bin"};
    // Compiled models and packages are laid out differently on disk, so the ending of the prefix
    // decides which three files must be there.
    for (const auto& p : prefixes) {
        const auto& required = p.ends_with(".mlmodelc/") ? compiledFiles : packageFiles;
        for (const auto& file : required)
            if (!paths.contains(p + file)) throw KokoroAneError::downloadFailed("Pinned base packages are incomplete");
    }
    return files;
}

// The size is compared first, so bytes of the wrong length are refused without hashing them.
bool KokoroAneV3Assets::matches(std::string_view bytes, const File& file) {
    return static_cast<std::int64_t>(bytes.size()) == file.bytes && vd::crypto::sha256Hex(bytes) == file.sha256;
}

// An entry without a size, or with neither kind of oid, never matches.
bool KokoroAneV3Assets::matches(std::string_view bytes, const TreeFile& treeFile) {
    if (!treeFile.size || *treeFile.size != static_cast<std::int64_t>(bytes.size())) return false;
    // For a file in Git LFS the lfs oid is the SHA-256 of the content, whereas the entry's own oid
    // belongs to the small pointer file, so the LFS one must be tried first.
    if (treeFile.lfs) return vd::crypto::sha256Hex(bytes) == treeFile.lfs->oid;
    if (!treeFile.oid) return false;
    // Git names a blob by the SHA-1 of a header, a zero byte and the content; five bytes "hello"
    // are hashed as "blob 5", zero, "hello". The zero is pushed separately because appending it
    // within a literal would lose it.
    std::string blob = "blob " + std::to_string(bytes.size());
    blob.push_back('\0');
    blob.append(bytes);
    return vd::crypto::sha1Hex(blob) == *treeFile.oid;
}

bool KokoroAneV3Assets::validDadezData(std::string_view bytes) {
    static_assert(std::endian::native == std::endian::little);
    if (bytes.size() != dadezDataBytes) return false;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + i, 4);
        // A float whose exponent bits are all set is an infinity or not a number. 1.0 is
        // 0x3f800000 and passes; 0x7f800000 is infinity and fails.
        if ((word & 0x7f800000u) == 0x7f800000u) return false;
    }
    return true;
}

// Converts the JSON form to raw float bytes, row 1 first: 510 rows of 256 floats, 522,240 bytes in
// all. Rows are found by name, so their order in the text does not matter. The bytes are in the
// machine's own order, which validDadezData asserts to be little-endian.
std::string KokoroAneV3Assets::decodeEnglishDadez(std::string_view text) {
    const json::Json root = json::parse(text);
    json::requireObject(root);
    std::string out;
    out.reserve(dadezDataBytes);
    for (int row = 1; row <= 510; ++row) {
        const auto it = root.find(std::to_string(row));
        bool good = it != root.end() && it->is_array() && it->size() == 256;
        if (good) {
            for (const auto& v : *it) {
                if (!v.is_number()) {
                    good = false;
                    break;
                }
                const auto f = v.get<float>();
                // Tested after narrowing to float, so the check applies to the value that is
                // actually stored.
                if (!std::isfinite(f)) {
                    good = false;
                    break;
                }
                char word[4];
                std::memcpy(word, &f, 4);
                out.append(word, 4);
            }
        }
        if (!good) throw KokoroAneError::invalidDadezPack("Invalid English dadez row " + std::to_string(row));
    }
    return out;
}

bool KokoroAneV3Assets::isCompiledBundle(const std::filesystem::path& folder) {
    return ModelCache::isCompleteCompiledModel(folder);
}

}  // namespace vd::speech
