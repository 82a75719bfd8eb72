/*
 * Maps the pack and precision enums to their names and back. One constant table holds each pack's
 * strings; the accessors index it by enum value, and the lookups walk allCases() comparing against
 * those same strings, so both directions agree. Nothing here changes at run time, and the returned
 * views point at string literals that live as long as the program.
 */
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallTypes.hpp"

#include <algorithm>
#include <string>

#include "platform/text/Text.hpp"

namespace vd::speech {
namespace {

struct PackRow {
    std::string_view raw;
    std::string_view subdirectory;
    std::string_view dadez;
    // Unused places stay empty views, so an empty name would match them; named() has to rule that
    // out.
    std::array<std::string_view, 4> shortNames;
};

// In the catalogue's order, which is also the order short names are tried.
constexpr std::array<PackRow, PocketTtsSmallModel::caseCount> kPacks = {{
    {"english_18m_2026-10", "v4/english_18m_2026-10", "alba", {"18m", "english-18m"}},
    {"english_18m_refl_2026-10", "v4/english_18m_refl_2026-10", "alba", {"18m-refl", "english-18m-refl"}},
    {"english_7m_2026-10", "v4/english_7m_2026-10", "alba", {"7m", "english-7m"}},
    {"english_7m_refl_2026-10", "v4/english_7m_refl_2026-10", "alba", {"7m-refl", "english-7m-refl"}},
    {"english_2m_2026-10", "v4/english_2m_2026-10", "alba", {"2m", "english-2m"}},
    {"english_2m_refl_2026-10", "v4/english_2m_refl_2026-10", "alba", {"2m-refl", "english-2m-refl"}},
    {"sembrik-31m-en", "sembrik/sembrik-31m-en", "default", {"sembrik", "sembrik-31m", "sembrik31m", "sembrik-31m-en"}},
}};

// The enum value is the index, so the rows of kPacks must keep the order of Case. Swapping two
// rows would silently give a pack another one's folder and voice.
const PackRow& row(PocketTtsSmallModel model) { return kPacks[static_cast<std::size_t>(model)]; }

}  // namespace

std::string_view PocketTtsSmallModel::rawValue() const { return row(*this).raw; }
std::string_view PocketTtsSmallModel::repoSubdirectory() const { return row(*this).subdirectory; }
std::string_view PocketTtsSmallModel::defaultDadez() const { return row(*this).dadez; }

std::optional<PocketTtsSmallModel> PocketTtsSmallModel::fromRawValue(std::string_view raw) {
    for (const auto model : allCases())
        if (model.rawValue() == raw) return model;
    return std::nullopt;
}

std::optional<PocketTtsSmallModel> PocketTtsSmallModel::named(std::string_view name) {
    // Lowering loses no match, since every raw value in the table is lower case.
    const std::string lowered = vd::text::lowerAscii(name);
    // Tried before the underscores are replaced, because the English raw values contain them:
    // "ENGLISH_7M_2026-10" matches here but would not once dashed.
    if (const auto exact = fromRawValue(lowered)) return exact;
    std::string dashed = lowered;
    // "English_18M" becomes "english-18m" and finds its short name. "sembrik_31m_en" is found this
    // way too, because that pack's raw value is repeated among its short names.
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    for (const auto model : allCases()) {
        const auto& names = row(model).shortNames;
        if (std::find(names.begin(), names.end(), std::string_view(dashed)) != names.end() && !dashed.empty())
            return model;
    }
    return std::nullopt;
}

const std::array<PocketTtsSmallModel, PocketTtsSmallModel::caseCount>& PocketTtsSmallModel::allCases() {
    // Lists the cases in enum order; a new case needs an entry here, a row in kPacks and a larger
    // caseCount.
    static constexpr std::array<PocketTtsSmallModel, caseCount> all = {
        english18m, english18mRefl, english7m, english7mRefl, english2m, english2mRefl, sembrik31m};
    return all;
}

std::string_view PocketTtsSmallMimiPrecision::rawValue() const { return value_ == fp32 ? "fp32" : "fp16-fused"; }
// Differs from rawValue() only for the fused case, and fromRawValue() does not accept this
// spelling "fp16Fused".
std::string_view PocketTtsSmallMimiPrecision::caseName() const { return value_ == fp32 ? "fp32" : "fp16Fused"; }

// The match is exact and case-sensitive; anything else, the empty string included, gives none.
std::optional<PocketTtsSmallMimiPrecision> PocketTtsSmallMimiPrecision::fromRawValue(std::string_view raw) {
    for (const auto precision : allCases())
        if (precision.rawValue() == raw) return precision;
    return std::nullopt;
}

const std::array<PocketTtsSmallMimiPrecision, PocketTtsSmallMimiPrecision::caseCount>&
PocketTtsSmallMimiPrecision::allCases() {
    static constexpr std::array<PocketTtsSmallMimiPrecision, caseCount> all = {fp32, fp16Fused};
    return all;
}

}  // namespace vd::speech
