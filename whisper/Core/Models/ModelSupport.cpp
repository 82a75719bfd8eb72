/*
 * Builds the table of models per device, answers lookups in it and moves it to and from JSON.
 * Construction and reading both end in make, which first settles the rows, then derives the known
 * models, the default row and the disabled lists from them. Lookups use only those finished rows
 * and the default, so a change to the rows afterwards leaves the derived lists stale until they
 * are computed again.
 */
#include "whisper/Core/Models/ModelSupport.hpp"

#include "whisper/Core/Models/Constants.hpp"
#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/Logging.hpp"

#include "platform/json/Json.hpp"

#include <algorithm>
#include <set>

namespace vd::whisper {

using vd::json::Json;

namespace {

// Joins the rows' lists in row order and drops repeats: rows {a, b} and {b, c} give a, b, c.
std::vector<std::string> knownModelsOf(const std::vector<DeviceSupport>& rows) {
    std::vector<std::string> all;
    for (const auto& row : rows) all.insert(all.end(), row.models.supported.begin(), row.models.supported.end());
    return orderedSet(all);
}

std::string quotedList(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += ", ";
        text += "\"" + items[i] + "\"";
    }
    return text + "]";
}

}  // namespace

ModelSupportConfig ModelSupportConfig::make(std::string repoName, std::string repoVersion,
                                            std::vector<DeviceSupport> deviceSupports, bool includeFallback) {
    ModelSupportConfig config;
    config.repoName = std::move(repoName);
    config.repoVersion = std::move(repoVersion);
    if (includeFallback) {
        // The built-in name must contain this table's name, not the other way round: against a
        // built-in "models-all", "models" merges and "models-all-2" does not. The test uses
        // config.repoName because the parameter has already been moved from.
        const auto& fallback = Constants::fallbackModelSupportConfig();
        if (fallback.repoName.find(config.repoName) != std::string::npos)
            deviceSupports = mergeDeviceSupport(deviceSupports, fallback.deviceSupports);
    }
    config.deviceSupports = std::move(deviceSupports);
    config.knownModels = knownModelsOf(config.deviceSupports);
    // The default row supports every known model, so its disabled list is rightly empty; it lies
    // outside deviceSupports and computeDisabledModels does not touch it.
    config.defaultSupport =
        DeviceSupport{std::nullopt, {}, ModelSupport{"openai_whisper-base", config.knownModels, {}}};
    config.computeDisabledModels();
    return config;
}

std::vector<DeviceSupport> ModelSupportConfig::mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                                  const std::vector<DeviceSupport>& fallback) {
    std::set<std::string> remoteIdentifiers;
    for (const auto& row : remote) remoteIdentifiers.insert(row.identifiers.begin(), row.identifiers.end());
    std::vector<DeviceSupport> merged;
    for (const auto& row : remote) {
        // Finds the first fallback row with an identifier equal to one of this row's. Equality
        // counts here, not the prefix rule of modelSupport: "Mac14" and "Mac14,2" do not meet.
        const auto match = std::find_if(fallback.begin(), fallback.end(), [&](const DeviceSupport& candidate) {
            return std::any_of(candidate.identifiers.begin(), candidate.identifiers.end(), [&](const std::string& id) {
                return std::find(row.identifiers.begin(), row.identifiers.end(), id) != row.identifiers.end();
            });
        });
        if (match == fallback.end()) {
            merged.push_back(row);
            continue;
        }
        std::vector<std::string> supported = row.models.supported;
        supported.insert(supported.end(), match->models.supported.begin(), match->models.supported.end());
        // Chips, identifiers and default model stay the remote row's; only the supported names
        // grow. The disabled list starts empty because make computes it once all rows are known.
        merged.push_back(DeviceSupport{row.chips, row.identifiers,
                                       ModelSupport{row.models.defaultModel, orderedSet(supported), {}}});
    }
    for (const auto& row : fallback) {
        const bool shared = std::any_of(row.identifiers.begin(), row.identifiers.end(),
                                        [&](const std::string& id) { return remoteIdentifiers.contains(id); });
        if (!shared) merged.push_back(row);
    }
    return merged;
}

ModelSupport ModelSupportConfig::modelSupport(const std::string& deviceIdentifier) const {
    const DeviceSupport* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& row : deviceSupports) {
        for (const auto& identifier : row.identifiers) {
            // A prefix test: a device identifier shorter than the row's compares unequal and is
            // skipped.
            if (deviceIdentifier.compare(0, identifier.size(), identifier) != 0) continue;
            // For "iPad13,16", a row with "iPad13,16" (9 characters) beats one with "iPad13,1"
            // (8). The strict comparison keeps the earlier row on a tie.
            if (!best || identifier.size() > bestLength) {
                best = &row;
                bestLength = identifier.size();
            }
        }
    }
    if (best) {
        Logging::debug("Matched " + deviceIdentifier + " to devices: " + quotedList(best->identifiers));
        return best->models;
    }
    Logging::info("No device support found for " + deviceIdentifier + ", using default");
    return defaultSupport.models;
}

void ModelSupportConfig::computeDisabledModels() {
    for (auto& row : deviceSupports) {
        // Cleared first so that a repeated call does not append the names twice.
        row.models.disabled.clear();
        for (const auto& name : knownModels)
            if (std::find(row.models.supported.begin(), row.models.supported.end(), name) == row.models.supported.end())
                row.models.disabled.push_back(name);
    }
}

VD_JSON_FIELDS(ModelSupport, vd::json::field("default", &ModelSupport::defaultModel),
               vd::json::field("supported", &ModelSupport::supported))

VD_JSON_FIELDS(DeviceSupport, vd::json::field("chips", &DeviceSupport::chips),
               vd::json::field("identifiers", &DeviceSupport::identifiers),
               vd::json::field("models", &DeviceSupport::models))

namespace {
// One field list serves writing and reading, so the keys cannot drift apart. The known models and
// the default row are left out because make derives them.
auto configFields() {
    return vd::json::fields(vd::json::field("name", &ModelSupportConfig::repoName),
                            vd::json::field("version", &ModelSupportConfig::repoVersion),
                            vd::json::field("device_support", &ModelSupportConfig::deviceSupports));
}
}  // namespace

void to_json(Json& j, const ModelSupportConfig& config) { configFields().write(j, config); }

// The rows read are merged with the built-in table and the derived lists
// computed, as make(…, true) does.
void from_json(const Json& j, ModelSupportConfig& config) {
    // Reading into a local keeps the caller's table unchanged if a key is missing or mistyped.
    ModelSupportConfig read;
    configFields().read(j, read);
    config = ModelSupportConfig::make(std::move(read.repoName), std::move(read.repoVersion),
                                      std::move(read.deviceSupports), true);
}

}  // namespace vd::whisper
