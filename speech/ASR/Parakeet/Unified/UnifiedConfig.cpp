/*
 * Turns a model kind, encoder precision, language and frame context into the file names, prompt
 * id, blank index and repository that belong to them. One constant table holds each language's tag
 * and prompt id, and the lookups in both directions read it. A family's file names all start with
 * prefix(), so changing a prefix renames the encoder, decoder and joint files together. Nothing
 * here touches the disk or changes after its first initialisation.
 */
#include "speech/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include "speech/ASR/Parakeet/Unified/UnifiedModelFiles.hpp"

namespace vd::speech::unified {

namespace {

struct LanguageRow {
    NemotronUnifiedLanguage language;
    std::string_view raw;
    std::int32_t promptId;
};

// The prompt ids are those the multilingual model was trained with.
constexpr std::array<LanguageRow, 26> kLanguages = {{
    {NemotronUnifiedLanguage::auto_, "auto", 127}, {NemotronUnifiedLanguage::bg, "bg", 30},
    {NemotronUnifiedLanguage::cs, "cs", 22},       {NemotronUnifiedLanguage::da, "da", 25},
    {NemotronUnifiedLanguage::de, "de", 9},        {NemotronUnifiedLanguage::el, "el", 21},
    {NemotronUnifiedLanguage::en, "en", 0},        {NemotronUnifiedLanguage::es, "es", 3},
    {NemotronUnifiedLanguage::et, "et", 60},       {NemotronUnifiedLanguage::fi, "fi", 26},
    {NemotronUnifiedLanguage::fr, "fr", 8},        {NemotronUnifiedLanguage::hr, "hr", 29},
    {NemotronUnifiedLanguage::hu, "hu", 23},       {NemotronUnifiedLanguage::it, "it", 15},
    {NemotronUnifiedLanguage::lt, "lt", 31},       {NemotronUnifiedLanguage::lv, "lv", 61},
    {NemotronUnifiedLanguage::mt, "mt", 102},      {NemotronUnifiedLanguage::nl, "nl", 16},
    {NemotronUnifiedLanguage::pl, "pl", 17},       {NemotronUnifiedLanguage::pt, "pt", 13},
    {NemotronUnifiedLanguage::ro, "ro", 20},       {NemotronUnifiedLanguage::ru, "ru", 11},
    {NemotronUnifiedLanguage::sk, "sk", 28},       {NemotronUnifiedLanguage::sl, "sl", 62},
    {NemotronUnifiedLanguage::sv, "sv", 24},       {NemotronUnifiedLanguage::uk, "uk", 19},
}};

// The enumerator's value is the row index, so the rows must stay in enumerator order: en has to be
// 6 to reach the seventh row. A row out of place would silently pair a language with another one's
// tag and prompt id.
const LanguageRow& row(NemotronUnifiedLanguage language) { return kLanguages[static_cast<std::size_t>(language)]; }

}  // namespace

std::string_view rawValue(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

// The match is exact and case-sensitive: "INT8" gives nullopt.
std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view raw) {
    if (raw == "int8") return UnifiedEncoderPrecision::int8;
    if (raw == "fp16") return UnifiedEncoderPrecision::fp16;
    return std::nullopt;
}

const std::array<UnifiedEncoderPrecision, 2>& allUnifiedEncoderPrecisions() {
    static const std::array<UnifiedEncoderPrecision, 2> all = {UnifiedEncoderPrecision::int8,
                                                               UnifiedEncoderPrecision::fp16};
    return all;
}

std::string_view rawValue(NemotronUnifiedLanguage language) { return row(language).raw; }

// Returns the language stored in the matching row, not its position. Only the bare tags match, so
// "de" is found and "de-DE" gives nullopt.
std::optional<NemotronUnifiedLanguage> nemotronUnifiedLanguageFromRawValue(std::string_view raw) {
    for (const auto& entry : kLanguages) {
        if (entry.raw == raw) return entry.language;
    }
    return std::nullopt;
}

const std::array<NemotronUnifiedLanguage, 26>& allNemotronUnifiedLanguages() {
    // Built once, on the first call, in table order. The array's size must stay equal to the
    // table's, since the loop runs over the table and writes unchecked.
    static const std::array<NemotronUnifiedLanguage, 26> all = [] {
        std::array<NemotronUnifiedLanguage, 26> out{};
        for (std::size_t i = 0; i < kLanguages.size(); ++i) out[i] = kLanguages[i].language;
        return out;
    }();
    return all;
}

std::int32_t promptId(NemotronUnifiedLanguage language) { return row(language).promptId; }

std::string UnifiedModelFamily::prefix() const {
    return kind_ == Kind::parakeetEnglish ? "parakeet_unified" : "nemotron_unified";
}

std::string UnifiedModelFamily::displayName() const {
    if (kind_ == Kind::parakeetEnglish) return "Parakeet Unified 0.6B";
    // Every kind but parakeetEnglish must carry a language, because the optional is dereferenced
    // without a test.
    return "Nemotron Unified ASR 0.6B (" + std::string(rawValue(*language_)) + ")";
}

std::string UnifiedModelFamily::offlineEncoderFile(UnifiedEncoderPrecision precision) const {
    // Only int8 is marked in the name; fp16 gives plain "parakeet_unified_encoder.mlmodelc".
    return prefix() + (precision == UnifiedEncoderPrecision::int8 ? "_encoder_int8.mlmodelc" : "_encoder.mlmodelc");
}

std::string UnifiedModelFamily::streamingEncoderFile(UnifiedEncoderPrecision precision,
                                                     std::string_view contextSuffix) const {
    // With the suffix "70_2_1" and int8, a Nemotron family gives
    // "nemotron_unified_encoder_streaming_70_2_1_int8.mlmodelc".
    return prefix() + "_encoder_streaming_" + std::string(contextSuffix) +
           (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}

std::string UnifiedModelFamily::decoderFile() const { return prefix() + "_decoder.mlmodelc"; }

std::string UnifiedModelFamily::jointDecisionFile() const { return prefix() + "_joint_decision_single_step.mlmodelc"; }

// Callers must test for presence, not for zero: English in the multilingual family has prompt id
// 0, while nullopt means the family takes none.
std::optional<std::int32_t> UnifiedModelFamily::promptId() const {
    if (kind_ == Kind::parakeetEnglish) return std::nullopt;
    // The qualifier is needed, as the member of the same name would otherwise hide the free
    // function.
    return unified::promptId(*language_);
}

Repo UnifiedModelFamily::repo() const {
    return kind_ == Kind::parakeetEnglish ? Repo(Repo::parakeetUnified) : Repo(Repo::nemotronUnified);
}

const ModelFamily& UnifiedModelFamily::modelFiles() const { return modelFamily(kind_); }

// Depends on the kind alone, so the choice of language never changes it.
std::int64_t UnifiedModelFamily::blankIdx() const { return kind_ == Kind::parakeetEnglish ? 1024 : 4095; }

std::string UnifiedConfig::contextSuffix() const {
    // The order is left, chunk, right: 70, 2 and 1 frames give "70_2_1".
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

}  // namespace vd::speech::unified
