#pragma once

// The speech package's models as the application sees them: the models it
// offers for recognition, where their files are kept, which files a
// recogniser needs, and whether they are all on disk. The answers come from
// the models' own families, with the rule the recogniser applies before it
// loads (and downloads when it does not hold); nothing here touches the
// network. Callable from any thread; every call does blocking file-system
// work at most.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/NetError.hpp"

namespace vd::speech {

// The recognition models the application offers.
enum class RecognitionModel {
    // The unified Parakeet English model, 8-bit encoder.
    parakeetUnifiedEnglish,
};

// The model's id as the application stores it, which is also the name of
// its folder: "parakeet-unified-en-0.6b".
std::string modelId(RecognitionModel model);
// The model of an id; none for any other text.
std::optional<RecognitionModel> recognitionModel(std::string_view id);

// <application support>/CorvelAudio/Models, the speech package's model cache.
std::filesystem::path modelsDirectory();
// Where the model's files are kept: ROOT (default modelsDirectory()) and
// the model's folder.
std::filesystem::path modelFolder(RecognitionModel model, const std::optional<std::filesystem::path>& root = {});
// The files (or compiled-model folders) the recogniser loads, relative to
// the model's folder, sorted.
std::vector<std::string> requiredModelFiles(RecognitionModel model);
// True when every required file is in the model's folder and complete (a
// compiled model with its weights and no unfinished download) and the
// folder holds the repository's current revision.
bool isModelDownloaded(RecognitionModel model, const std::optional<std::filesystem::path>& root = {});

// Whether ERROR, from preparing a model, says the model hub has no such model
// or file: no retry brings it back.
bool isMissingUpstream(const std::exception_ptr& error);

// When ERROR, from preparing a model, is the model hub refusing the model or
// answering with something other than it (a status other than 404, a web
// page for a listing): the hub's answer in a sentence naming the
// repository ("The model hub refused access to owner/name"), and whether a
// later try may be answered otherwise: not after a refusal of access (401,
// 403) or another request the hub judged wrong (4xx), but after a rate limit,
// a server's failure (5xx) or an answer that was not the listing. The
// connection is not at fault.
struct HubRefusal {
    std::string sentence;
    bool retryMayHelp = false;
};
std::optional<HubRefusal> hubRefusal(const std::exception_ptr& error);

// When ERROR, from preparing a model, is a file the download refused
// because its bytes are not the ones the hub lists (longer than the listed
// size, or of another digest): the file and the short reason, e.g.
// ("model.mil", "checksum mismatch").
struct RefusedDownload {
    std::string file;
    std::string reason;
};
std::optional<RefusedDownload> refusedDownload(const std::exception_ptr& error);

// When ERROR, from preparing a model, is a file whose transfer failed: the file,
// and the transport's failure when that was the cause, or whether the
// transfer was given up for bringing almost nothing, or whether the hub
// stopped sending the file before its listed end on every attempt (what
// arrived is kept, and the next download continues it).
struct FailedDownload {
    std::string file;
    std::optional<vd::net::NetErrorCode> network;
    bool stalled = false;
    bool cutShort = false;
};
std::optional<FailedDownload> failedDownload(const std::exception_ptr& error);

}  // namespace vd::speech
