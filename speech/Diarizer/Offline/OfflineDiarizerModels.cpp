/*
 * Brings the offline pipeline's four models and its PLDA variances into memory from one models
 * root. Load goes through a ModelSet for the models, then hands the same root to loadPLDAPsi,
 * which parses a JSON file and unpacks its Base64 text into numbers. That last step only reads the
 * disk, so it has to follow the calls that can download. The extra embedding model takes the same
 * ModelSet path and touches nothing else. The code keeps no state between calls apart from the
 * logger.
 */
#include "speech/Diarizer/Offline/OfflineDiarizerModels.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/exec/CancelToken.hpp"
#include "platform/json/Json.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/MLModelConfigurationUtils.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/Diarizer/Core/DiarizerModels.hpp"
#include "platform/text/CFormat.hpp"

namespace fs = std::filesystem;

namespace vd::speech {

namespace {

namespace Files = ModelNames::OfflineDiarizer;
constexpr std::string_view kVariant = "offline";

const AppLogger& modelsLogger() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& logger = *new const AppLogger("OfflineDiarizerModels");
    return logger;
}

// Standard Base64; characters outside the alphabet (line breaks) are
// skipped. Nothing when the text cannot be decoded.
std::optional<std::string> decodeBase64(const std::string& text) {
    std::string digits;
    std::size_t padding = 0;
    for (const char c : text) {
        if (c == '=') {
            ++padding;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/') {
            // Padding may only end the text: "QUI=" passes, "QU=I" is refused.
            if (padding > 0) return std::nullopt;  // data after padding
            digits.push_back(c);
        }
    }
    // One digit left over carries 6 bits, too few for a byte, so 5 digits are refused. Missing
    // padding is tolerated: "QUI" decodes like "QUI=".
    if (digits.size() % 4 == 1 || padding > 2) return std::nullopt;
    const auto value = [](char c) -> unsigned {
        if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
        if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
        if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
        return c == '+' ? 62u : 63u;
    };
    std::string bytes;
    // The buffer is never masked: old bits fall off the top of the unsigned value, and only the 8
    // bits above the remaining ones are read. Digits Q (16) and U (20) make 1044 with 12 bits
    // held; shifting by 4 yields 65, and the 4 low bits wait for the next digit. Bits still
    // waiting at the end are dropped.
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : digits) {
        buffer = (buffer << 6) | value(c);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFFu));
        }
    }
    return bytes;
}

// The model a file name holds ("Segmentation.mlmodelc": "Segmentation"), as
// the error names it.
OfflineDiarizationError notLoaded(const std::string& file) {
    return OfflineDiarizationError::modelNotLoaded(fs::path(file).stem().string());
}

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& from,
                                                  const std::optional<vd::ml::ModelConfiguration>& configuration,
                                                  const DownloadProgressHandler& progressHandler) {
    // The default directory is worked out even when a root is given, because value_or evaluates
    // its argument first.
    const fs::path root = from.value_or(defaultModelsDirectory());
    modelsLogger().info("Loading offline diarization models from " + root.string());
    const auto start = std::chrono::steady_clock::now();
    const vd::ml::ComputeUnits units = configuration ? configuration->computeUnits : vd::ml::ComputeUnits::all;
    // A thread without an installed token gets a fresh one, so the calls below have a token to
    // pass either way.
    const vd::exec::CancelToken cancel = vd::exec::CancelToken::current().value_or(vd::exec::CancelToken());

    const ModelSet set(DiarizerModels::family(), root);
    // The results are read by position below, so the order of this list and the indices 0 to 2
    // must change together.
    const auto main = set.loadModels(
        {std::string(Files::segmentationFile), std::string(Files::embeddingFile), std::string(Files::pldaRhoFile)},
        units, kVariant, progressHandler, cancel, notLoaded);
    OfflineDiarizerModels models;
    models.segmentationModel = main[0];
    models.embeddingModel = main[1];
    models.pldaRhoModel = main[2];
    // Loaded on its own because loadModels applies one choice of compute units to its whole list,
    // and the filter bank stays on the CPU whatever the configuration says.
    models.fbankModel = set.loadModel(std::string(Files::fbankFile), vd::ml::ComputeUnits::cpuOnly, kVariant,
                                      progressHandler, cancel, notLoaded);

    models.pldaPsi = loadPLDAPsi(root);
    // Taken after the variances are read, so their time counts too. The steady clock keeps the
    // figure right if the system time is changed meanwhile.
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::string seconds = vd::text::formatC("%.3f", models.compilationDuration);
    modelsLogger().info(std::string("Offline diarization models ready (compile: ") + seconds +
                        "s, computeUnits: segmentation/embedding/plda=" + "." + vd::ml::computeUnitsName(units) +
                        ", fbank=" + "." + vd::ml::computeUnitsName(vd::ml::ComputeUnits::cpuOnly) + ")");
    return models;
}

std::shared_ptr<vd::ml::Model> OfflineDiarizerModels::loadEmbeddingModel(
    const fs::path& from, const std::optional<vd::ml::ModelConfiguration>& configuration) {
    // The same rule as in load: pass the configuration used there, or this copy may run on other
    // compute units than the first model.
    const vd::ml::ComputeUnits units = configuration ? configuration->computeUnits : vd::ml::ComputeUnits::all;
    const vd::exec::CancelToken cancel = vd::exec::CancelToken::current().value_or(vd::exec::CancelToken());
    const ModelSet set(DiarizerModels::family(), from);
    auto model = set.loadModel(std::string(Files::embeddingFile), units, kVariant, {}, cancel, notLoaded);
    modelsLogger().info("Loaded another copy of the speaker embedding model from " + from.string());
    return model;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& root) {
    const std::string name(Files::pldaParameters);
    std::optional<fs::path> file;
    // The order is the priority: a file directly at the root hides those in the folders, and the
    // search ends at the first hit even if that file then fails to open or decode.
    for (const fs::path& candidate :
         {root / name, root / "speaker-diarization" / name, root / "speaker-diarization-coreml" / name,
          root / "speaker-diarization-offline" / name}) {
        std::error_code error;
        // A lookup error does not throw here; the search moves on to the next folder. The link
        // itself is examined, not its target, so a link that leads nowhere counts as found and
        // fails at the open below.
        if (fs::exists(fs::symlink_status(candidate, error))) {
            file = candidate;
            break;
        }
    }
    if (!file) throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + root.string());

    std::ifstream in(*file, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot open", *file, std::error_code(errno, std::generic_category()));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw fs::filesystem_error("cannot read", *file, std::make_error_code(std::errc::io_error));
    const vd::json::Json json = vd::json::parse(text);

    const auto failure = [] {
        return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
    };
    // Each level is checked for its type before it is searched, and a wrong or absent level at any
    // depth ends in the same error.
    if (!json.is_object()) throw failure();
    const auto tensors = json.find("tensors");
    if (tensors == json.end() || !tensors->is_object()) throw failure();
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object()) throw failure();
    const auto data = psi->find("data_base64");
    if (data == psi->end() || !data->is_string()) throw failure();
    const auto bytes = decodeBase64(data->get<std::string>());
    if (!bytes) throw failure();
    // Fewer than 4 bytes cannot hold one float, so 1 to 3 stray bytes are reported as empty too.
    // Past this point the result has at least one value.
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");

    std::vector<double> values;
    values.reserve(bytes->size() / 4);
    // Only whole groups of four are read: 10 bytes give two values and the last 2 bytes are
    // ignored.
    for (std::size_t i = 0; i + 4 <= bytes->size(); i += 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes->data() + i);
        // Shifting the bytes together gives the same number on any host byte order, and reading
        // them unsigned stops a byte above 127 from spreading its sign. Bytes 00 00 80 3F become
        // 0x3F800000, which is 1.0. The copy by memcpy avoids reading an integer through a float
        // pointer.
        const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(static_cast<double>(value));
    }
    return values;
}

}  // namespace vd::speech
