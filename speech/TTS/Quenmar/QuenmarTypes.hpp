#pragma once

// What every part of the Quenmar engine (a small Kokoro-style English
// speech model: a text model and an acoustic model) shares: the models'
// fixed sizes, the published versions and weight precisions with their
// repositories, and the voices.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "speech/Shared/Download/Repo.hpp"

namespace vd::speech {

namespace QuenmarConstants {
inline constexpr int sampleRate = 24000;
// Audio samples per acoustic frame (25 ms).
inline constexpr int samplesPerFrame = 600;
// The most acoustic frames one acoustic-model call takes (100 s of audio).
inline constexpr int maxFrames = 4000;
// The most phoneme characters in one chunk; the ids add a boundary id at
// each end, 512 in all.
inline constexpr int maxPhonemeLength = 510;
// Channels of the text model's prosody output "d" (the acoustic input "en").
inline constexpr int prosodyChannels = 224;
// Channels of the text model's output "asr_tok" (the acoustic input "asr").
inline constexpr int textChannels = 512;
inline constexpr float defaultSpeed = 1.0F;
}  // namespace QuenmarConstants

// A voice; its model input index is its place in allCases().
class QuenmarDadez {
public:
    enum Case : int { afHeart, bfIsabella, amPuck, bmFable };
    static constexpr std::size_t caseCount = 4;

    constexpr QuenmarDadez(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    std::string_view rawValue() const;
    int index() const { return static_cast<int>(value_); }
    // A voice whose name begins with "b" speaks British English.
    bool isBritish() const { return rawValue().starts_with("b"); }

    // Exact, case-sensitive match.
    static std::optional<QuenmarDadez> fromRawValue(std::string_view raw);
    static const std::array<QuenmarDadez, caseCount>& allCases();

private:
    Case value_;
};

// A published model version: 1.0 speaks one voice, 1.2 four (it takes the
// voice index as an extra model input).
class QuenmarVersion {
public:
    enum Case : int { v1_0, v1_2 };
    static constexpr std::size_t caseCount = 2;

    constexpr QuenmarVersion(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    std::string_view rawValue() const;
    const std::vector<QuenmarDadez>& voices() const;

    static std::optional<QuenmarVersion> fromRawValue(std::string_view raw);
    static const std::array<QuenmarVersion, caseCount>& allCases();

private:
    Case value_;
};

// The weight precision of the published models.
class QuenmarVariant {
public:
    enum Case : int { int8, fp32 };
    static constexpr std::size_t caseCount = 2;

    constexpr QuenmarVariant(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    std::string_view rawValue() const;
    std::string_view subdirectory() const { return rawValue(); }
    // Version 1.0's repository of this precision, whatever version a caller
    // uses: only repo(version) reaches the others.
    Repo repo() const { return repo(QuenmarVersion::v1_0); }
    Repo repo(QuenmarVersion version) const;

    static std::optional<QuenmarVariant> fromRawValue(std::string_view raw);
    static const std::array<QuenmarVariant, caseCount>& allCases();

private:
    Case value_;
};

}  // namespace vd::speech
