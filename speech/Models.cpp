/*
 * Answers questions about the offered recognition models and sorts the errors that preparing one
 * can raise. The model queries start from one mapping of the enumerator to a family and an encoder
 * precision, so the id, folder, required files and disk check agree with each other. The error
 * functions each rethrow the given exception_ptr to learn its type and answer none or false for a
 * null pointer or an error they do not recognise. They share no state and can be asked in any
 * order about the same error.
 */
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

// The one place that ties an enumerator to its weights. The return after the switch covers a value
// outside the enumeration, which a cast could produce.
Choice choiceOf(RecognitionModel model) {
    switch (model) {
        case RecognitionModel::parakeetUnifiedEnglish:
            return {UnifiedModelFamily::parakeetEnglish(), UnifiedEncoderPrecision::int8};
    }
    return {UnifiedModelFamily::parakeetEnglish(), UnifiedEncoderPrecision::int8};
}

// ROOT replaces only the parent directory; the folder below it still comes from the family. A ROOT
// that holds an empty path counts as given and is used as it is.
ModelLocation locationOf(RecognitionModel model, const std::optional<std::filesystem::path>& root) {
    return ModelLocation{choiceOf(model).family.modelFiles(), root.value_or(modelsDirectory())};
}

}  // namespace

std::string modelId(RecognitionModel model) { return choiceOf(model).family.modelFiles().folderName(); }

// Compares ID with the modelId() of each listed model, exactly and with case. A new enumerator
// must join this list too, or its stored id would not be found again.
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

// Asks for the same family and precision as requiredModelFiles(), so the list shown and the check
// made cannot drift apart.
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
            // The wrapper says only that a transfer failed, so the cause is judged by the same
            // rules: a wrapped HTTP 404 gives true, and a null cause ends the recursion with
            // false.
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

namespace {

// A status a later request may be answered otherwise: a timeout, a rate
// limit, a server's failure.
bool passing(int status) { return status == 408 || status == 425 || status == 429 || status >= 500; }

// The hub's answer STATUS to a request for REPO, or for FILE of it.
HubRefusal answered(int status, const std::string& repo, const std::string& file = {}) {
    std::string what = repo.empty() ? std::string("the model") : repo;
    if (!file.empty()) what = file + " of " + what;
    // Tested before the general sentence so that a refusal of access gets its own wording. For
    // example, 403 for "owner/name" gives "The model hub refused access to owner/name" and no
    // retry.
    if (status == 401 || status == 403) return {"The model hub refused access to " + what, false};
    // For example, 503 for "a.bin" of "owner/name" reads "The model hub answered HTTP 503 for
    // a.bin of owner/name" with a retry worthwhile, while 400 gives false.
    return {"The model hub answered HTTP " + std::to_string(status) + " for " + what, passing(status)};
}

}  // namespace

// Leaves every 404 to isMissingUpstream(), so a caller needs both functions to tell a missing
// model from a refusing hub.
std::optional<HubRefusal> hubRefusal(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        switch (e.code()) {
            case DownloadError::Code::rateLimited:
            case DownloadError::Code::invalidResponse:
                if (e.statusCode() == 404) return std::nullopt;  // a missing model, said apart
                // An answer without a status was not the listing at all.
                if (e.statusCode() <= 0)
                    return HubRefusal{"The model hub's listing of " + (e.repo().empty() ? "the model" : e.repo()) +
                                          " could not be read",
                                      true};
                return answered(e.statusCode(), e.repo());
            case DownloadError::Code::htmlErrorResponse:
                return HubRefusal{"The model hub answered with a web page instead of the listing of " +
                                      (e.repo().empty() ? std::string("the model") : e.repo()),
                                  true};
            case DownloadError::Code::downloadFailed:
                // The status sits in the wrapped cause, while the repository and file are known
                // only to the outer error, which stays alive during this inner rethrow.
                try {
                    if (e.underlying()) std::rethrow_exception(e.underlying());
                } catch (const HttpStatusError& status) {
                    if (status.statusCode() == 404) return std::nullopt;
                    return answered(status.statusCode(), e.repo(), e.path());
                } catch (...) {
                }
                // Reached when there is no cause or it is not an HTTP status. A transport failure
                // is such a cause, and failedDownload() reports it.
                return std::nullopt;
            default: return std::nullopt;
        }
    } catch (const HttpStatusError& e) {
        if (e.statusCode() == 404) return std::nullopt;
        // A bare status error brings no repository here, so the sentence falls back to "the
        // model".
        return answered(e.statusCode(), {});
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<FailedDownload> failedDownload(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        // A stall and a cut-short transfer are recognised from the outer error alone, so neither
        // carries a network code.
        if (e.code() == DownloadError::Code::stalled) return FailedDownload{e.path(), std::nullopt, true};
        if (e.isCutShort()) return FailedDownload{e.path(), std::nullopt, false, true};
        // The null test must come before the rethrow below, because rethrowing a null
        // exception_ptr is undefined.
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
        // The cut falls before the space, at index 17 in the example. A reason without " (" makes
        // find() return npos, and substr() then keeps all of it.
        return RefusedDownload{e.path(), reason.substr(0, reason.find(" ("))};
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace vd::speech
