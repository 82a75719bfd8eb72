#include "whisper/Utilities/ModelUtilities.hpp"

#include "whisper/Core/Models/Constants.hpp"
#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/Logging.hpp"

#include <algorithm>

namespace vd::whisper {

std::string ModelUtilities::tokenizerNameForVariant(ModelVariant variant) {
    return "openai/whisper-" + std::string(description(variant));
}

ModelVariant ModelUtilities::detectVariant(std::int64_t logitsDim, std::int64_t encoderDim) {
    if (logitsDim == 51864) {
        switch (encoderDim) {
        case 384:
            return ModelVariant::tinyEn;
        case 512:
            return ModelVariant::baseEn;
        case 768:
            return ModelVariant::smallEn;
        case 1024:
            return ModelVariant::mediumEn;
        default:
            return ModelVariant::baseEn;
        }
    }
    if (logitsDim == 51865) {
        switch (encoderDim) {
        case 384:
            return ModelVariant::tiny;
        case 512:
            return ModelVariant::base;
        case 768:
            return ModelVariant::small;
        case 1024:
            return ModelVariant::medium;
        case 1280:
            return ModelVariant::largev2;
        default:
            return ModelVariant::base;
        }
    }
    if (logitsDim == 51866) return ModelVariant::largev3;
    Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsDim) + ", defaulting to base variant");
    return ModelVariant::base;
}

std::vector<std::string> ModelUtilities::formatModelFiles(const std::vector<std::string>& filePaths) {
    std::vector<std::string> families;
    std::vector<std::string> filters;
    for (const auto variant : kAllModelVariants) {
        const std::string name(description(variant));
        families.push_back(name);
        filters.push_back(name.find("large") != std::string::npos ? name : name + "/");
    }
    std::vector<std::string> folders;
    for (const auto& path : filePaths) {
        const auto slash = path.find('/');
        const std::string top = (slash == std::string::npos ? path : path.substr(0, slash)) + "/";
        if (std::any_of(filters.begin(), filters.end(), [&](const std::string& f) { return top.find(f) != std::string::npos; }))
            folders.push_back(top);
    }
    folders = orderedSet(folders);
    for (auto& folder : folders) folder = trimmingFromEnd(folder, "/", 1);
    auto family = [&](const std::string& name) -> std::size_t {
        for (std::size_t i = 0; i < families.size(); ++i)
            if (name.find(families[i]) != std::string::npos) return i;
        return families.size();
    };
    std::sort(folders.begin(), folders.end(), [&](const std::string& a, const std::string& b) {
        const std::size_t fa = family(a), fb = family(b);
        if (fa == fb) return a < b;
        return fa < fb;
    });
    return folders;
}

ModelSupport ModelUtilities::modelSupport(const std::string& deviceIdentifier,
                                          const std::optional<ModelSupportConfig>& config) {
    const ModelSupportConfig& table = config ? *config : Constants::fallbackModelSupportConfig();
    return table.modelSupport(deviceIdentifier);
}

std::pair<std::string, std::vector<std::string>> ModelUtilities::defaultAndDisabledModels(
    const std::string& deviceIdentifier, const std::optional<ModelSupportConfig>& config) {
    const auto support = modelSupport(deviceIdentifier, config);
    return {support.defaultModel, support.disabled};
}

}  // namespace vd::whisper
