#pragma once

// What the shell uses of the speech-model catalogue (owned by the speech
// engine facade, app/dictation): whether a model's files are on disk. Until
// that subsystem installs its check, every model counts as not downloaded.

#include <functional>
#include <string>

namespace vd::app::neighbours {

using ModelDownloadCheck = std::function<bool(const std::string& modelId)>;

// Installs the catalogue's check (nullptr uninstalls it). Thread-safe.
void setModelDownloadCheck(ModelDownloadCheck check);

// True when the model's files are on disk; false without an installed check.
bool isModelDownloaded(const std::string& modelId);

}  // namespace vd::app::neighbours
