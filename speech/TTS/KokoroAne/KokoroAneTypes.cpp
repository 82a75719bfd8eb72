/*
 * Holds the fixed tables behind the shared types and the switches that choose among them. A
 * variant leads to its repository, default voice and voice list; a preset leads to one row of
 * compute units. Names are written and parsed through the same tables, so the two directions
 * cannot drift apart. The name tables are indexed by enum value, and the compute rows are filled
 * by field position, so reordering an enum or the struct's fields silently changes the meaning
 * here.
 */
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"

namespace vd::speech {

namespace KokoroAneConstants {
// Covers the whole English repository, so the Spanish, French and Japanese lists below are
// repeated within it. A voice added to the Spanish or French list belongs here as well, since they
// share this repository.
const std::vector<std::string>& englishVoices() {
    static const std::vector<std::string> voices = {
        "af_alloy",  "af_aoede",    "af_bella",   "af_heart",  "af_jessica",    "af_kore",   "af_nicole",
        "af_nova",   "af_river",    "af_sarah",   "af_sky",    "am_adam",       "am_echo",   "am_eric",
        "am_fenrir", "am_liam",     "am_michael", "am_onyx",   "am_puck",       "am_santa",  "bf_alice",
        "bf_emma",   "bf_isabella", "bf_lily",    "bm_daniel", "bm_fable",      "bm_george", "bm_lewis",
        "ef_dora",   "em_alex",     "em_santa",   "ff_siwis",  "hf_alpha",      "hf_beta",   "hm_omega",
        "hm_psi",    "if_sara",     "im_nicola",  "jf_alpha",  "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
        "jm_kumo",   "pf_dora",     "pm_alex",    "pm_santa",  "zf_xiaobei",    "zf_xiaoni", "zf_xiaoxiao",
        "zf_xiaoyi", "zm_yunjian",  "zm_yunxi",   "zm_yunxia", "zm_yunyang"};
    return voices;
}
// The numbers 001 to 100 each occur once, under either zf_ or zm_: zm_009 is listed but zf_009 is
// not. The zf_ and zm_ names of the English list do not occur here.
const std::vector<std::string>& mandarinVoices() {
    static const std::vector<std::string> voices = {
        "af_maple", "af_sol", "bf_vale", "zf_001", "zf_002", "zf_003", "zf_004", "zf_005", "zf_006", "zf_007", "zf_008",
        "zf_017",   "zf_018", "zf_019",  "zf_021", "zf_022", "zf_023", "zf_024", "zf_026", "zf_027", "zf_028", "zf_032",
        "zf_036",   "zf_038", "zf_039",  "zf_040", "zf_042", "zf_043", "zf_044", "zf_046", "zf_047", "zf_048", "zf_049",
        "zf_051",   "zf_059", "zf_060",  "zf_067", "zf_070", "zf_071", "zf_072", "zf_073", "zf_074", "zf_075", "zf_076",
        "zf_077",   "zf_078", "zf_079",  "zf_083", "zf_084", "zf_085", "zf_086", "zf_087", "zf_088", "zf_090", "zf_092",
        "zf_093",   "zf_094", "zf_099",  "zm_009", "zm_010", "zm_011", "zm_012", "zm_013", "zm_014", "zm_015", "zm_016",
        "zm_020",   "zm_025", "zm_029",  "zm_030", "zm_031", "zm_033", "zm_034", "zm_035", "zm_037", "zm_041", "zm_045",
        "zm_050",   "zm_052", "zm_053",  "zm_054", "zm_055", "zm_056", "zm_057", "zm_058", "zm_061", "zm_062", "zm_063",
        "zm_064",   "zm_065", "zm_066",  "zm_068", "zm_069", "zm_080", "zm_081", "zm_082", "zm_089", "zm_091", "zm_095",
        "zm_096",   "zm_097", "zm_098",  "zm_100"};
    return voices;
}
const std::vector<std::string>& japaneseVoices() {
    static const std::vector<std::string> voices = {"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo"};
    return voices;
}
const std::vector<std::string>& spanishVoices() {
    static const std::vector<std::string> voices = {"ef_dora", "em_alex", "em_santa"};
    return voices;
}
const std::vector<std::string>& frenchVoices() {
    static const std::vector<std::string> voices = {"ff_siwis"};
    return voices;
}
}  // namespace KokoroAneConstants

namespace {
// In the order of KokoroAneVariant::Case: japanese is 2 and finds the third name. Too many names
// do not compile, but too few do, and leave an empty name for the last case.
constexpr std::array<std::string_view, KokoroAneVariant::caseCount> variantNames = {"english", "mandarin", "japanese",
                                                                                    "spanish", "french"};
constexpr std::array<std::string_view, KokoroAneVersion::caseCount> versionNames = {"legacy", "v3"};

using Units = vd::ml::ComputeUnits;
// Short names that keep the seven-column rows below readable.
constexpr Units ane = Units::cpuAndNeuralEngine;
constexpr Units gpu = Units::cpuAndGPU;
constexpr Units cpu = Units::cpuOnly;
}  // namespace

// The value is used as an index without a range check, so it must be one of the declared cases.
std::string_view KokoroAneVariant::rawValue() const { return variantNames[static_cast<std::size_t>(value_)]; }

// English, Spanish and French take the default branch. A new language with its own model set needs
// a case here, or it will quietly load the English one.
Repo KokoroAneVariant::repo() const {
    switch (value_) {
        case mandarin: return Repo::kokoroAneZh;
        case japanese: return Repo::kokoroAneJa;
        default: return Repo::kokoroAne;
    }
}

// Unlike repo(), this tells Spanish and French apart from English. The English, Mandarin and
// Japanese names must match the default voice files among the required models, for example zf_001
// and voices/zf_001.bin.
std::string_view KokoroAneVariant::defaultDadez() const {
    switch (value_) {
        case mandarin: return KokoroAneConstants::defaultDadezMandarin;
        case japanese: return KokoroAneConstants::defaultDadezJapanese;
        case spanish: return KokoroAneConstants::defaultDadezSpanish;
        case french: return KokoroAneConstants::defaultDadezFrench;
        default: return KokoroAneConstants::defaultDadez;
    }
}

const std::vector<std::string>& KokoroAneVariant::knownVoices() const {
    switch (value_) {
        case mandarin: return KokoroAneConstants::mandarinVoices();
        case japanese: return KokoroAneConstants::japaneseVoices();
        case spanish: return KokoroAneConstants::spanishVoices();
        case french: return KokoroAneConstants::frenchVoices();
        default: return KokoroAneConstants::englishVoices();
    }
}

// Must agree with the required file names: voices/jf_alpha.bin has the folder, af_heart.bin does
// not.
bool KokoroAneVariant::useVoicesSubdir() const { return value_ == mandarin || value_ == japanese; }

// Compares RAW with the names in enum order, without trimming: "french" matches on the fifth try,
// while " french" gives none.
std::optional<KokoroAneVariant> KokoroAneVariant::fromRawValue(std::string_view raw) {
    for (KokoroAneVariant v : allCases())
        if (v.rawValue() == raw) return v;
    return std::nullopt;
}

// A case left out of this list could not be parsed by fromRawValue. The type has no default
// constructor, so a list shorter than caseCount does not compile.
const std::array<KokoroAneVariant, KokoroAneVariant::caseCount>& KokoroAneVariant::allCases() {
    static const std::array<KokoroAneVariant, caseCount> cases = {english, mandarin, japanese, spanish, french};
    return cases;
}

std::string_view KokoroAneVersion::rawValue() const { return versionNames[static_cast<std::size_t>(value_)]; }

// Same exact match as for the variants: "v3" is found, "V3" and "3" give none.
std::optional<KokoroAneVersion> KokoroAneVersion::fromRawValue(std::string_view raw) {
    for (KokoroAneVersion v : allCases())
        if (v.rawValue() == raw) return v;
    return std::nullopt;
}

const std::array<KokoroAneVersion, KokoroAneVersion::caseCount>& KokoroAneVersion::allCases() {
    static const std::array<KokoroAneVersion, caseCount> cases = {legacy, v3};
    return cases;
}

// Columns follow the struct's fields: albert, postAlbert, alignment, prosody, noise, vocoder,
// tail. This row equals a default-constructed value, which is not the same as defaultUnits(). A
// row with fewer than seven values would still compile and leave the rest on the Neural Engine
// setting.
const KokoroAneComputeUnits& KokoroAneComputeUnits::allAne() {
    static const KokoroAneComputeUnits units{ane, ane, ane, ane, ane, ane, ane};
    return units;
}
const KokoroAneComputeUnits& KokoroAneComputeUnits::cpuAndGpu() {
    static const KokoroAneComputeUnits units{gpu, gpu, gpu, gpu, gpu, gpu, gpu};
    return units;
}
const KokoroAneComputeUnits& KokoroAneComputeUnits::cpuOnly() {
    static const KokoroAneComputeUnits units{cpu, cpu, cpu, cpu, cpu, cpu, cpu};
    return units;
}
// Despite the name, two stages move to the GPU: noise (fifth) and tail (seventh). The vocoder
// between them stays on the Neural Engine setting.
const KokoroAneComputeUnits& KokoroAneComputeUnits::aneTailGpu() {
    static const KokoroAneComputeUnits units{ane, ane, ane, ane, gpu, ane, gpu};
    return units;
}
// Moves the same two stages as aneTailGpu, here to the CPU. No preset below selects it, so a
// caller has to ask for it directly.
const KokoroAneComputeUnits& KokoroAneComputeUnits::aneTailCpu() {
    static const KokoroAneComputeUnits units{ane, ane, ane, ane, cpu, ane, cpu};
    return units;
}

// Returned by value, so a caller may change one stage of its copy without touching the shared row.
KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits() { return aneTailGpu(); }

// The cast picks the enum value to switch on. Without a default label, compilers can warn when a
// preset is added but not handled here.
KokoroAneComputeUnits KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
    switch (static_cast<TtsComputeUnitPreset::Case>(preset)) {
        case TtsComputeUnitPreset::allAne: return allAne();
        case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu();
        case TtsComputeUnitPreset::cpuOnly: return cpuOnly();
        case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu();
        case TtsComputeUnitPreset::default_: break;
    }
    // Reached by default_ and by a value that matches no case, so an unknown preset gets the
    // default routing instead of an error.
    return defaultUnits();
}

}  // namespace vd::speech
