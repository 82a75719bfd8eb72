#pragma once

// The package's model utilities, added to the core module's ModelUtilities:
// the tokenizer of a model variant, telling a variant from its dimensions,
// listing model names from a repository's files and model support lookups.

#include "whisper/Core/Models/ModelSupport.hpp"
#include "whisper/Core/Models/ModelVariant.hpp"
#include "whisper/Core/Models/WhisperTokenizer.hpp"
#include "whisper/ThessicCore/ModelUtilities.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd::whisper {

namespace ModelUtilities {

// The tokenizer of VARIANT: the first folder holding "tokenizer.json"
// among the local copy of the variant's tokenizer repository (below
// TOKENIZER_FOLDER, or the client's default place), TOKENIZER_FOLDER itself
// and ADDITIONAL_SEARCH_PATHS; when none has a usable one, it is fetched
// from the model hub into that local copy. Only a failed fetch reaches
// the caller.
std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant,
                                                const std::optional<std::filesystem::path>& tokenizerFolder,
                                                const std::vector<std::filesystem::path>& additionalSearchPaths = {},
                                                bool useBackgroundSession = false);
// The tokenizer of a local folder holding "tokenizer.json" and
// "tokenizer_config.json"; throws when it has none or cannot be read.
std::shared_ptr<WhisperTokenizer> loadLocalTokenizer(const std::filesystem::path& folder);

// "openai/whisper-" + the variant's description.
std::string tokenizerNameForVariant(ModelVariant variant);

// The variant of a model from its vocabulary size and encoder width; an
// unknown vocabulary size gives base (with an error line).
ModelVariant detectVariant(std::int64_t logitsDim, std::int64_t encoderDim);

// The model folder names among repository FILE_PATHS, grouped by size
// (tiny, base, small, medium, large) and alphabetical within a group.
std::vector<std::string> formatModelFiles(const std::vector<std::string>& filePaths);

// The support of DEVICE_IDENTIFIER in CONFIG, or in the built-in table.
ModelSupport modelSupport(const std::string& deviceIdentifier,
                          const std::optional<ModelSupportConfig>& config = std::nullopt);
// The same, as (default model, disabled models).
std::pair<std::string, std::vector<std::string>> defaultAndDisabledModels(
    const std::string& deviceIdentifier, const std::optional<ModelSupportConfig>& config = std::nullopt);

}  // namespace ModelUtilities

}  // namespace vd::whisper
