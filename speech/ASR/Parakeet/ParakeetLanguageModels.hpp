#pragma once

// A ready-to-use Parakeet TDT model set of one language: preprocessor,
// encoder, decoder, an optional joint network, the configuration they were
// loaded with, the vocabulary and the blank id. A language is described by
// a configuration type with static members (see ParakeetLanguageModelConfig);
// the set's static operations download it into the model cache through
// ModelHub, test it for completeness and load it.
//
// A set lives in a repository folder whose parent is the models root handed
// to ModelHub and whose name is the repository's folder name.

#include "platform/ml/Model.hpp"
#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/Repo.hpp"

#include <concepts>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vd::speech {

// What a language's configuration type provides, all static and read-only:
//
//   struct MyLanguage {
//       static constexpr int blankId = 1024;
//       static constexpr Repo repo = Repo::parakeetJa;
//       static constexpr std::string_view displayName = "Parakeet JA";
//       static constexpr std::string_view loggerCategory = "ParakeetJa";
//       static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
//       static constexpr std::string_view encoderFile = "Encoder.mlmodelc";       // int8 when both exist
//       static constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
//       static constexpr std::string_view vocabularyFile = "vocab.json";
//       static constexpr std::optional<std::string_view> jointFile = "Jointerv2.mlmodelc";
//       static constexpr bool supportsInt8Encoder = true;
//       static constexpr std::optional<std::string_view> encoderFp32File = "EncoderFp32.mlmodelc";
//   };
template <typename Config>
concept ParakeetLanguageModelConfig = requires {
    { Config::blankId } -> std::convertible_to<int>;
    { Config::repo } -> std::convertible_to<Repo>;
    { Config::displayName } -> std::convertible_to<std::string_view>;
    { Config::loggerCategory } -> std::convertible_to<std::string_view>;
    { Config::preprocessorFile } -> std::convertible_to<std::string_view>;
    { Config::encoderFile } -> std::convertible_to<std::string_view>;
    { Config::decoderFile } -> std::convertible_to<std::string_view>;
    { Config::vocabularyFile } -> std::convertible_to<std::string_view>;
    { Config::jointFile } -> std::convertible_to<std::optional<std::string_view>>;
    { Config::supportsInt8Encoder } -> std::convertible_to<bool>;
    { Config::encoderFp32File } -> std::convertible_to<std::optional<std::string_view>>;
};

// The configuration's properties as plain values; the operations below work
// on it so that only the thin typed front is a template.
struct ParakeetLanguageModelSpec {
    int blankId = 0;
    Repo repo = Repo::parakeetV3;
    std::string displayName;
    std::string loggerCategory;
    std::string preprocessorFile;
    std::string encoderFile;
    std::string decoderFile;
    std::string vocabularyFile;
    std::optional<std::string> jointFile;
    bool supportsInt8Encoder = false;
    std::optional<std::string> encoderFp32File;

    template <ParakeetLanguageModelConfig Config>
    static ParakeetLanguageModelSpec of() {
        ParakeetLanguageModelSpec spec;
        spec.blankId = Config::blankId;
        spec.repo = Config::repo;
        spec.displayName = std::string(std::string_view(Config::displayName));
        spec.loggerCategory = std::string(std::string_view(Config::loggerCategory));
        spec.preprocessorFile = std::string(std::string_view(Config::preprocessorFile));
        spec.encoderFile = std::string(std::string_view(Config::encoderFile));
        spec.decoderFile = std::string(std::string_view(Config::decoderFile));
        spec.vocabularyFile = std::string(std::string_view(Config::vocabularyFile));
        if (const std::optional<std::string_view> joint = Config::jointFile) spec.jointFile = std::string(*joint);
        spec.supportsInt8Encoder = Config::supportsInt8Encoder;
        if (const std::optional<std::string_view> fp32 = Config::encoderFp32File) {
            spec.encoderFp32File = std::string(*fp32);
        }
        return spec;
    }
};

// The loaded models of one language, untyped.
struct ParakeetLanguageModelSet {
    std::shared_ptr<vd::ml::Model> preprocessor;
    std::shared_ptr<vd::ml::Model> encoder;
    std::shared_ptr<vd::ml::Model> decoder;
    std::shared_ptr<vd::ml::Model> joint;  // null when the language has none
    vd::ml::ModelConfiguration configuration;
    std::unordered_map<int, std::string> vocabulary;
    int blankId = 0;
};

namespace parakeet_language {

vd::ml::ModelConfiguration defaultConfiguration();
std::filesystem::path defaultCacheDirectory(const ParakeetLanguageModelSpec& spec);
bool modelsExist(const ParakeetLanguageModelSpec& spec, const std::filesystem::path& folder);
std::filesystem::path download(const ParakeetLanguageModelSpec& spec, const std::optional<std::filesystem::path>& to,
                               bool useInt8Encoder, bool downloadBothEncoders, bool force,
                               const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel);
ParakeetLanguageModelSet load(const ParakeetLanguageModelSpec& spec, const std::filesystem::path& from,
                              bool useInt8Encoder, const std::optional<vd::ml::ModelConfiguration>& configuration,
                              const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel);
// The vocabulary file of the folder; an array of strings or a map from
// decimal ids to strings (other keys are skipped). A key naming an id
// outside 32 bits refuses the file: AsrModelsError::loadingFailed naming
// the id and the file.
std::unordered_map<int, std::string> loadVocabulary(const ParakeetLanguageModelSpec& spec,
                                                    const std::filesystem::path& folder);

}  // namespace parakeet_language

template <ParakeetLanguageModelConfig Config>
struct ParakeetLanguageModels {
    std::shared_ptr<vd::ml::Model> preprocessor;
    std::shared_ptr<vd::ml::Model> encoder;
    std::shared_ptr<vd::ml::Model> decoder;
    std::shared_ptr<vd::ml::Model> joint;  // null when the language has none
    vd::ml::ModelConfiguration configuration;
    std::unordered_map<int, std::string> vocabulary;
    int blankId = 0;

    // Low-precision accumulation allowed, CPU and neural engine.
    static vd::ml::ModelConfiguration defaultConfiguration() { return parakeet_language::defaultConfiguration(); }

    static std::filesystem::path defaultCacheDirectory() { return parakeet_language::defaultCacheDirectory(spec()); }

    // Preprocessor, decoder, an encoder (either one for a language with two),
    // the joint when the language has one, and the vocabulary file.
    static bool modelsExist(const std::filesystem::path& folder) {
        return parakeet_language::modelsExist(spec(), folder);
    }

    // Returns the folder. A complete folder is returned at once unless FORCE
    // is set; FORCE deletes the repository folder (never a caller's folder
    // of another name) and fetches the set again.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool useInt8Encoder = true, bool downloadBothEncoders = false,
                                          bool force = false, const DownloadProgressHandler& progressHandler = {},
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) {
        return parakeet_language::download(spec(), to, useInt8Encoder, downloadBothEncoders, force, progressHandler,
                                           cancel);
    }

    static ParakeetLanguageModels load(const std::filesystem::path& from, bool useInt8Encoder = true,
                                       const std::optional<vd::ml::ModelConfiguration>& configuration = std::nullopt,
                                       const DownloadProgressHandler& progressHandler = {},
                                       const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) {
        auto set = parakeet_language::load(spec(), from, useInt8Encoder, configuration, progressHandler, cancel);
        return ParakeetLanguageModels{std::move(set.preprocessor),
                                      std::move(set.encoder),
                                      std::move(set.decoder),
                                      std::move(set.joint),
                                      std::move(set.configuration),
                                      std::move(set.vocabulary),
                                      set.blankId};
    }

    static ParakeetLanguageModels downloadAndLoad(
        const std::optional<std::filesystem::path>& to = std::nullopt, bool useInt8Encoder = true,
        const std::optional<vd::ml::ModelConfiguration>& configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = {},
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) {
        const auto folder = download(to, useInt8Encoder, false, false, progressHandler, cancel);
        return load(folder, useInt8Encoder, configuration, progressHandler, cancel);
    }

private:
    static const ParakeetLanguageModelSpec& spec() {
        static const ParakeetLanguageModelSpec value = ParakeetLanguageModelSpec::of<Config>();
        return value;
    }
};

}  // namespace vd::speech
