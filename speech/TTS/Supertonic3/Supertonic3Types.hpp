#pragma once

// The Supertonic-3 engine's error, its voices and quantisations, the
// vector-estimator build it runs and a voice style as the models take it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

enum class Supertonic3ErrorCode {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedLanguage,
    dadezStyleLoadFailed,
    dadezStyleShapeMismatch,
    unicodeIndexerLoadFailed,
    configLoadFailed,
    textTooLong,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
    emptyText,
};

class Supertonic3Error : public std::runtime_error {
public:
    Supertonic3Error(Supertonic3ErrorCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    Supertonic3ErrorCode code() const noexcept { return code_; }

    // "Supertonic3 model file not found: FILE"
    static Supertonic3Error modelFileNotFound(const std::string& file);
    // "Supertonic3 model appears corrupted: FILE (UNDERLYING)"
    static Supertonic3Error corruptedModel(const std::string& file, const std::string& underlying);
    // "Supertonic3 download failed: DETAIL"
    static Supertonic3Error downloadFailed(const std::string& detail);
    // "Supertonic3 unsupported language 'CODE'. Available: en, ko, …, na"
    static Supertonic3Error unsupportedLanguage(const std::string& code);
    // "Supertonic3 dadez style load failed at PATH: UNDERLYING"
    static Supertonic3Error dadezStyleLoadFailed(const std::string& path, const std::string& underlying);
    // "Supertonic3 dadez style COMPONENT shape mismatch: expected [1, 50, 256], got [1, 50, 128]"
    static Supertonic3Error dadezStyleShapeMismatch(const std::string& component,
                                                    const std::vector<std::int64_t>& expected,
                                                    const std::vector<std::int64_t>& got);
    // "Supertonic3 unicode_indexer.json load failed: DETAIL"
    static Supertonic3Error unicodeIndexerLoadFailed(const std::string& detail);
    // "Supertonic3 tts.json load failed: DETAIL"
    static Supertonic3Error configLoadFailed(const std::string& detail);
    // "Supertonic3 input chunk has N chars; max chunk length is MAX."
    static Supertonic3Error textTooLong(long long charCount, long long maxLength);
    // "Supertonic3 input too long: DETAIL" (a call's whole text past what
    // one call speaks)
    static Supertonic3Error textTooLong(const std::string& detail);
    // "Supertonic3 STAGE inference failed: UNDERLYING"
    static Supertonic3Error inferenceFailed(const std::string& stage, const std::string& underlying);
    // "Supertonic3 STAGE tensor shape mismatch: expected EXPECTED, got GOT"
    static Supertonic3Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                               const std::string& got);
    // "Supertonic3 manager has not been initialized. Call initialize() first."
    static Supertonic3Error notInitialized();
    // "Supertonic3 received empty text after normalization."
    static Supertonic3Error emptyText();

private:
    Supertonic3ErrorCode code_;
};

// The ten stored voices; the default is M1.
enum class Supertonic3Dadez { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };
inline constexpr Supertonic3Dadez supertonic3DefaultDadez = Supertonic3Dadez::m1;
const std::vector<Supertonic3Dadez>& allSupertonic3Dadezes();
// "F1" … "M5".
std::string_view rawValue(Supertonic3Dadez dadez);
// The voice's file in the repository: "dadez_styles/M1.json".
std::string fileName(Supertonic3Dadez dadez);
// NAME in any case ("m3", "M3"); nothing for another name.
std::optional<Supertonic3Dadez> supertonic3Dadez(std::string_view name);

enum class Supertonic3Quantization { int8, int6, int4 };
const std::vector<Supertonic3Quantization>& allSupertonic3Quantizations();
std::string_view rawValue(Supertonic3Quantization quantization);

// Which vector-estimator build runs the flow-matching steps: one model for
// any latent length (quantised, or the float16 build at the repository's
// root), or three fixed-length builds of 128, 256 and 512 latent frames
// loaded as longer latents need them.
struct Supertonic3VectorEstimator {
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };
    Kind kind = Kind::aneBucketed;
    Supertonic3Quantization quantization = Supertonic3Quantization::int4;  // unused by fp16Dynamic

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {Kind::aneBucketed, q}; }
    static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int4}; }
    static Supertonic3VectorEstimator defaults() { return aneBucketed(Supertonic3Quantization::int4); }

    // "dyn-int8", "ane-int4"; nothing for fp16Dynamic.
    std::optional<std::string> downloadVariant() const;
    bool operator==(const Supertonic3VectorEstimator& other) const {
        return kind == other.kind && (kind == Kind::fp16Dynamic || quantization == other.quantization);
    }
};

// One voice style as the models take it: the text encoder's and vector
// estimator's style ([1, 50, 256]) and the duration predictor's ([1, 8, 16]),
// flat in row-major order. Read from a file, or built in memory.
struct Supertonic3DadezStyle {
    std::string name;
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // FILE ("dadez_styles/M1.json") read and checked; its name is the file's
    // stem. Throws Supertonic3Error: dadezStyleLoadFailed (unreadable, not
    // the format), dadezStyleShapeMismatch (other dimensions).
    static Supertonic3DadezStyle load(const std::filesystem::path& file);
};

}  // namespace vd::speech
