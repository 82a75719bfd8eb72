#pragma once

// What chooses a Halvik model (its trained variant and the block one call
// consumes), the configuration record, the model files and the repository
// they come from, and the engine's error.

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/ml/Model.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

// The trained model; raw values "v1.3", "v1.2".
enum class HalvikVariant { v13, v12 };
inline constexpr std::array<HalvikVariant, 2> kAllHalvikVariants = {HalvikVariant::v13, HalvikVariant::v12};
std::string_view rawValue(HalvikVariant variant);
// Exactly a raw value (case-sensitive); anything else gives none.
std::optional<HalvikVariant> halvikVariantFromRawValue(std::string_view raw);
// "halvik-v1.3-4.8M", "halvik-v1.2-1.3M".
std::string_view modelBaseName(HalvikVariant variant);

// The block one model call consumes and produces; raw values "16ms",
// "256ms".
enum class HalvikChunk { realtime16ms, batch256ms };
inline constexpr std::array<HalvikChunk, 2> kAllHalvikChunks = {HalvikChunk::realtime16ms, HalvikChunk::batch256ms};
std::string_view rawValue(HalvikChunk chunk);
std::optional<HalvikChunk> halvikChunkFromRawValue(std::string_view raw);
// 256 or 4,096 samples.
int samplesPerCall(HalvikChunk chunk);
// Hops of 256 samples per call: 1 or 16.
int framesPerCall(HalvikChunk chunk);

struct HalvikConfig {
    HalvikVariant variant = HalvikVariant::v13;
    HalvikChunk chunk = HalvikChunk::batch256ms;
    vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::cpuOnly;

    // v1.3, 256 ms blocks, CPU only.
    static HalvikConfig defaults() { return HalvikConfig(); }
    friend bool operator==(const HalvikConfig&, const HalvikConfig&) = default;
};

namespace ModelNames::Halvik {
// Base name, "-", chunk raw value, ".mlmodelc".
std::string modelFile(HalvikVariant variant, HalvikChunk chunk);
// Variant raw value, "-", chunk raw value.
std::string variantKey(HalvikVariant variant, HalvikChunk chunk);
const NameSet& allModels();
// The one file of a known variant key; all four otherwise.
NameSet requiredModels(VariantText variant);
}  // namespace ModelNames::Halvik

namespace halvik {
// The "halvik" repository's family, registered on first use.
const ModelFamily& modelFamily();
}  // namespace halvik

// The engine's error; what() is its description.
class HalvikError : public std::runtime_error {
public:
    enum class Code { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };

    // "Failed to load Halvik model: " and MESSAGE.
    static HalvikError modelLoadingFailed(const std::string& message);
    // "Halvik mic (<mic>) and reference (<reference>) sample counts differ".
    static HalvikError lengthMismatch(std::size_t mic, std::size_t reference);
    // "Halvik processing failed: " and MESSAGE.
    static HalvikError modelProcessingFailed(const std::string& message);
    // "Halvik not initialized".
    static HalvikError notInitialized();

    Code code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    std::size_t micCount() const noexcept { return mic_; }
    std::size_t referenceCount() const noexcept { return reference_; }

private:
    HalvikError(Code code, const std::string& description, std::string message = {}, std::size_t mic = 0,
                std::size_t reference = 0)
        : std::runtime_error(description),
          code_(code),
          message_(std::move(message)),
          mic_(mic),
          reference_(reference) {}
    Code code_;
    std::string message_;
    std::size_t mic_;
    std::size_t reference_;
};

}  // namespace vd::speech
