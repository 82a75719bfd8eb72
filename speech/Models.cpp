#include "speech/Models.hpp"

#include "speech/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelHub.hpp"

namespace vd::speech {
namespace {

using unified::UnifiedModelFamily;

// The recogniser and encoder weights behind an offered model.
struct Choice {
    UnifiedModelFamily family;
    UnifiedEncoderPrecision precision;
};

Choice choiceOf(RecognitionModel model) {
    switch (model) {
        case RecognitionModel::parakeetUnifiedEnglish:
            return {UnifiedModelFamily::parakeetEnglish(), UnifiedEncoderPrecision::int8};
    }
    return {UnifiedModelFamily::parakeetEnglish(), UnifiedEncoderPrecision::int8};
}

ModelLocation locationOf(RecognitionModel model, const std::optional<std::filesystem::path>& root) {
    return ModelLocation{choiceOf(model).family.modelFiles(), root.value_or(modelsDirectory())};
}

}  // namespace

std::string modelId(RecognitionModel model) { return choiceOf(model).family.modelFiles().folderName(); }

std::optional<RecognitionModel> recognitionModel(std::string_view id) {
    for (const auto model : {RecognitionModel::parakeetUnifiedEnglish}) {
        if (modelId(model) == id) return model;
    }
    return std::nullopt;
}

std::filesystem::path modelsDirectory() { return ModelLocation::defaultRoot(); }

std::filesystem::path modelFolder(RecognitionModel model, const std::optional<std::filesystem::path>& root) {
    return locationOf(model, root).folder();
}

std::vector<std::string> requiredModelFiles(RecognitionModel model) {
    const Choice choice = choiceOf(model);
    const auto files = unified::UnifiedAsrManager::requiredFiles(choice.family, choice.precision);
    return {files.begin(), files.end()};
}

bool isModelDownloaded(RecognitionModel model, const std::optional<std::filesystem::path>& root) {
    const Choice choice = choiceOf(model);
    return ModelHub::missingFiles(locationOf(model, root),
                                  unified::UnifiedAsrManager::requiredFiles(choice.family, choice.precision))
        .empty();
}

bool isMissingUpstream(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        switch (e.code()) {
            case DownloadError::Code::modelNotFound:
            case DownloadError::Code::modelMissing: return true;
            case DownloadError::Code::downloadFailed: return isMissingUpstream(e.underlying());
            // The listing of a repository that is gone answers 404 with an
            // error object instead of the file list.
            case DownloadError::Code::invalidResponse: return e.statusCode() == 404;
            default: return false;
        }
    } catch (const HttpStatusError& e) {
        return e.statusCode() == 404;
    } catch (...) {
    }
    return false;
}

std::optional<std::string> hubRefusal(const std::exception_ptr& error) {
    const auto answered = [](int status) -> std::optional<std::string> {
        if (status == 404) return std::nullopt;  // a missing model, said apart
        return "The model hub answered HTTP " + std::to_string(status);
    };
    try {
        if (error) std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        switch (e.code()) {
            case DownloadError::Code::rateLimited:
            case DownloadError::Code::invalidResponse: return answered(e.statusCode());
            case DownloadError::Code::htmlErrorResponse:
                return std::string("The model hub answered with a web page instead of the model's listing");
            case DownloadError::Code::downloadFailed: return hubRefusal(e.underlying());
            default: return std::nullopt;
        }
    } catch (const HttpStatusError& e) {
        return answered(e.statusCode());
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<FailedDownload> failedDownload(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        if (e.code() == DownloadError::Code::stalled) return FailedDownload{e.path(), std::nullopt, true};
        if (e.isCutShort()) return FailedDownload{e.path(), std::nullopt, false, true};
        if (e.code() != DownloadError::Code::downloadFailed || !e.underlying()) return std::nullopt;
        try {
            std::rethrow_exception(e.underlying());
        } catch (const vd::net::NetError& cause) {
            return FailedDownload{e.path(), cause.code(), false};
        } catch (...) {
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<RefusedDownload> refusedDownload(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        if (e.code() != DownloadError::Code::invalidArtifact || !e.isRefused()) return std::nullopt;
        // "checksum mismatch (expected …)" -> "checksum mismatch".
        const std::string& reason = e.reason();
        return RefusedDownload{e.path(), reason.substr(0, reason.find(" ("))};
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace vd::speech
