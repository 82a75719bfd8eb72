/*
 * Turns voices, versions and weight precisions into their text names and back, and picks the
 * repository for a version and precision. Each fromRawValue() walks allCases() and compares
 * rawValue(), so a name is spelled in one place and an unmatched one gives nullopt. The lists are
 * function-local statics, so the returned references outlive the call.
 */
#include "speech/TTS/Quenmar/QuenmarTypes.hpp"

namespace vd::speech {

std::string_view QuenmarDadez::rawValue() const {
    switch (value_) {
        case afHeart: return "af_heart";
        case bfIsabella: return "bf_isabella";
        case amPuck: return "am_puck";
        case bmFable: return "bm_fable";
    }
    // Reached only when value_ holds a number outside the four cases; the first voice's name is
    // then the answer.
    return "af_heart";
}

const std::array<QuenmarDadez, QuenmarDadez::caseCount>& QuenmarDadez::allCases() {
    // Kept in enum order, because index() returns the enum value and must equal the place here:
    // bmFable is 3 in both.
    static const std::array<QuenmarDadez, caseCount> cases{afHeart, bfIsabella, amPuck, bmFable};
    return cases;
}

std::optional<QuenmarDadez> QuenmarDadez::fromRawValue(std::string_view raw) {
    for (const auto dadez : allCases()) {
        if (dadez.rawValue() == raw) return dadez;
    }
    return std::nullopt;
}

std::string_view QuenmarVersion::rawValue() const { return value_ == v1_0 ? "1.0" : "1.2"; }

const std::vector<QuenmarDadez>& QuenmarVersion::voices() const {
    static const std::vector<QuenmarDadez> single{QuenmarDadez::afHeart};
    static const std::vector<QuenmarDadez> four{QuenmarDadez::afHeart, QuenmarDadez::bfIsabella, QuenmarDadez::amPuck,
                                                QuenmarDadez::bmFable};
    return value_ == v1_0 ? single : four;
}

const std::array<QuenmarVersion, QuenmarVersion::caseCount>& QuenmarVersion::allCases() {
    static const std::array<QuenmarVersion, caseCount> cases{v1_0, v1_2};
    return cases;
}

std::optional<QuenmarVersion> QuenmarVersion::fromRawValue(std::string_view raw) {
    for (const auto version : allCases()) {
        if (version.rawValue() == raw) return version;
    }
    return std::nullopt;
}

std::string_view QuenmarVariant::rawValue() const { return value_ == int8 ? "int8" : "fp32"; }

Repo QuenmarVariant::repo(QuenmarVersion version) const {
    // Any version but v1_2 takes the 1.0 repositories here, while rawValue() names any version but
    // v1_0 "1.2". A third version therefore needs its own branch in both.
    if (version == QuenmarVersion::v1_2) return value_ == int8 ? Repo::quenmarV12Int8 : Repo::quenmarV12Fp32;
    return value_ == int8 ? Repo::quenmarInt8 : Repo::quenmarFp32;
}

const std::array<QuenmarVariant, QuenmarVariant::caseCount>& QuenmarVariant::allCases() {
    static const std::array<QuenmarVariant, caseCount> cases{int8, fp32};
    return cases;
}

std::optional<QuenmarVariant> QuenmarVariant::fromRawValue(std::string_view raw) {
    for (const auto variant : allCases()) {
        if (variant.rawValue() == raw) return variant;
    }
    return std::nullopt;
}

}  // namespace vd::speech
