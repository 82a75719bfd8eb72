#pragma once

// The form-option classifier: one model scores 2 to 32 option texts
// against a context text and the most likely option is selected. The model
// reads raw UTF-8 bytes (byte b is token b + 1, 0 is padding): the context
// cut to 224 bytes, each option to 96, always 32 option slots with the
// unused ones masked. Text is cut by bytes, so a character may be cut in
// the middle.
//
// A manager exists only on a model that meets the contract; scoring
// changes nothing, so any number of threads may score at once (the model
// runs one prediction at a time).

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames::Optarix {
inline constexpr std::string_view model = "optarix_fp16_options32";
inline constexpr std::string_view modelFile = "optarix_fp16_options32.mlmodelc";
const NameSet& requiredModels();
}  // namespace ModelNames::Optarix

// The encoded model input.
struct OptarixInput {
    static constexpr std::size_t contextLength = 224;
    static constexpr std::size_t optionLength = 96;
    static constexpr std::size_t optionSlots = 32;

    std::array<std::int32_t, contextLength> contextIds{};
    std::array<std::int32_t, optionSlots * optionLength> optionIds{};
    std::array<std::int32_t, optionSlots> optionMask{};
    bool contextWasTruncated = false;
    // Positions, ascending, of the options longer than 96 bytes.
    std::vector<std::size_t> truncatedOptionIndices;

    // Throws OptarixError: emptyContext, invalidOptionCount (below 2 or
    // above 32), emptyOption (the first empty one), in that order.
    OptarixInput(std::string_view context, std::span<const std::string> options);
};

// The decoded model output.
struct OptarixOutput {
    std::size_t selectedIndex = 0;
    std::vector<float> logits;
    // Softmax of the live logits, in double precision, rounded.
    std::vector<float> probabilities;
    std::vector<float> rawProbabilities;

    // LOGITS and RAW_PROBABILITIES are the model's 32 values. Throws
    // OptarixError::invalidOutput for a wrong size, non-finite values,
    // probabilities outside 0 to 1, or probability on an unused slot.
    OptarixOutput(std::span<const float> logits, std::span<const float> rawProbabilities, std::size_t optionCount);
};

struct OptarixResult {
    std::size_t selectedIndex = 0;
    // The caller's option at that position, uncut.
    std::string selectedOption;
    // One per option, summing to 1; the selection follows them (the lowest
    // index among equals).
    std::vector<float> probabilities;
    // The model's own probabilities of the given options.
    std::vector<float> rawProbabilities;
    std::vector<float> logits;
    bool contextWasTruncated = false;
    std::vector<std::size_t> truncatedOptionIndices;
};

class OptarixManager {
public:
    static constexpr std::size_t contextByteLimit = OptarixInput::contextLength;
    static constexpr std::size_t optionByteLimit = OptarixInput::optionLength;
    static constexpr std::size_t maximumOptions = OptarixInput::optionSlots;

    // Checks MODEL against the contract: exactly the int32 inputs
    // "context_ids" [1, 224], "option_ids" [1, 32, 96] and "option_mask"
    // [1, 32]; float32 outputs "logits" and "probabilities" [1, 32]. Throws
    // OptarixError::invalidModel.
    explicit OptarixManager(std::shared_ptr<vd::ml::Model> model);

    // The "optarix" repository's family, registered on first use.
    static const ModelFamily& family();

    // The model from MODELS_ROOT (default: the model cache), fetched when
    // missing; a load that fails on cached files fetches them once more.
    static OptarixManager load(const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                               vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::all,
                               const DownloadProgressHandler& progressHandler = {},
                               const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // A compiled model (".mlmodelc") or a package (".mlpackage") named by a
    // local path or a "file:" URL. A package is prepared (its links
    // resolved), compiled into a private temporary folder and loaded; both
    // temporary folders are removed. Any other URL, or a path of another
    // kind, throws OptarixError::invalidModel; prepare, compile and load
    // errors pass through.
    static OptarixManager loadFrom(std::string_view location,
                                   vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::all);

    // Scores OPTIONS against CONTEXT. A cancelled token throws
    // vd::exec::CancelledError; input errors OptarixError; prediction errors
    // pass through. A failed score leaves the manager usable.
    OptarixResult score(std::string_view context, std::span<const std::string> options,
                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

private:
    std::shared_ptr<vd::ml::Model> model_;
};

}  // namespace vd::speech
