#pragma once

// The small PocketTTS packs: six English packs and the Sembrik pack, each a
// folder of the PocketTTS repository holding one stateful model with its
// codec decoder, and the choice of codec precision the engine runs.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vd::speech {

class PocketTtsSmallModel {
public:
    enum Case : int { english18m, english18mRefl, english7m, english7mRefl, english2m, english2mRefl, sembrik31m };
    static constexpr std::size_t caseCount = 7;

    constexpr PocketTtsSmallModel(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    // "english_18m_2026-10", …, "sembrik-31m-en".
    std::string_view rawValue() const;
    // The pack's folder in the repository: "v4/<raw value>" for the English
    // packs, "sembrik/sembrik-31m-en" for the Sembrik pack.
    std::string_view repoSubdirectory() const;
    // "alba" for the English packs, "default" for the Sembrik pack.
    std::string_view defaultDadez() const;
    // Whether the pack reads its text through the Sembrik normaliser.
    bool usesSembrikNormalizer() const { return value_ == sembrik31m; }

    // Exact, case-sensitive match of a raw value.
    static std::optional<PocketTtsSmallModel> fromRawValue(std::string_view raw);
    // A raw value or a short name ("18m", "english-7m-refl", "sembrik", …),
    // ignoring letter case and reading "_" as "-".
    static std::optional<PocketTtsSmallModel> named(std::string_view name);
    static const std::array<PocketTtsSmallModel, caseCount>& allCases();

private:
    Case value_;
};

// Which codec decoder runs: the fused one inside the stateful model's
// "generate_decode" function (float16), or the separate float32
// "mimi_decoder" model after "generate".
class PocketTtsSmallMimiPrecision {
public:
    enum Case : int { fp32, fp16Fused };
    static constexpr std::size_t caseCount = 2;

    constexpr PocketTtsSmallMimiPrecision(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    // "fp32" or "fp16-fused".
    std::string_view rawValue() const;
    // "fp32" or "fp16Fused", as error texts name it.
    std::string_view caseName() const;

    static std::optional<PocketTtsSmallMimiPrecision> fromRawValue(std::string_view raw);
    static const std::array<PocketTtsSmallMimiPrecision, caseCount>& allCases();

private:
    Case value_;
};

}  // namespace vd::speech
