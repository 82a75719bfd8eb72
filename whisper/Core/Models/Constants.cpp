/*
 * Supplies the fixed tables and the one environment-dependent setting that the package reads:
 * language names and codes, the model hub's address, and which models suit which Apple chips. The
 * tables are function-local statics, built on first call and then handed out by const reference,
 * so callers share one copy and must not expect it to change. They also build on one another: the
 * code set is drawn from the language pairs, and the list of known models is a field of the
 * built-in support table. The hub address is worked out afresh on each call and returned as an
 * independent string.
 */
#include "whisper/Core/Models/Constants.hpp"

#include <cstdlib>

namespace vd::whisper {

// Both the pair order and the repeated codes carry meaning, so this is a vector of pairs rather
// than a map. A scan for a code meets the main name first: "es" finds "spanish" before
// "castilian", and "my" finds "myanmar" before "burmese".
const std::vector<std::pair<std::string, std::string>>& Constants::languages() {
    // The first 25 rows hold one name per distinct code; the last three rows hold the 12 aliases,
    // whose codes have all appeared above. Add a new alias at the end, or a scan by code would
    // start returning it. Codes follow the Whisper tokenizer even where ISO 639-1 differs, as with
    // "jw" for Javanese.
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"english", "en"},        {"chinese", "zh"},     {"german", "de"},        {"spanish", "es"},
        {"russian", "ru"},        {"korean", "ko"},      {"french", "fr"},        {"japanese", "ja"},
        {"portuguese", "pt"},     {"turkish", "tr"},     {"polish", "pl"},        {"catalan", "ca"},
        {"dutch", "nl"},          {"arabic", "ar"},      {"swedish", "sv"},       {"italian", "it"},
        {"indonesian", "id"},     {"hindi", "hi"},       {"finnish", "fi"},       {"vietnamese", "vi"},
        {"hebrew", "he"},         {"ukrainian", "uk"},   {"greek", "el"},         {"malay", "ms"},
        {"czech", "cs"},          {"romanian", "ro"},    {"danish", "da"},        {"hungarian", "hu"},
        {"tamil", "ta"},          {"norwegian", "no"},   {"thai", "th"},          {"urdu", "ur"},
        {"croatian", "hr"},       {"bulgarian", "bg"},   {"lithuanian", "lt"},    {"latin", "la"},
        {"maori", "mi"},          {"malayalam", "ml"},   {"welsh", "cy"},         {"slovak", "sk"},
        {"telugu", "te"},         {"persian", "fa"},     {"latvian", "lv"},       {"bengali", "bn"},
        {"serbian", "sr"},        {"azerbaijani", "az"}, {"slovenian", "sl"},     {"kannada", "kn"},
        {"estonian", "et"},       {"macedonian", "mk"},  {"breton", "br"},        {"basque", "eu"},
        {"icelandic", "is"},      {"armenian", "hy"},    {"nepali", "ne"},        {"mongolian", "mn"},
        {"bosnian", "bs"},        {"kazakh", "kk"},      {"albanian", "sq"},      {"swahili", "sw"},
        {"galician", "gl"},       {"marathi", "mr"},     {"punjabi", "pa"},       {"sinhala", "si"},
        {"khmer", "km"},          {"shona", "sn"},       {"yoruba", "yo"},        {"somali", "so"},
        {"afrikaans", "af"},      {"occitan", "oc"},     {"georgian", "ka"},      {"belarusian", "be"},
        {"tajik", "tg"},          {"sindhi", "sd"},      {"gujarati", "gu"},      {"amharic", "am"},
        {"yiddish", "yi"},        {"lao", "lo"},         {"uzbek", "uz"},         {"faroese", "fo"},
        {"haitian creole", "ht"}, {"pashto", "ps"},      {"turkmen", "tk"},       {"nynorsk", "nn"},
        {"maltese", "mt"},        {"sanskrit", "sa"},    {"luxembourgish", "lb"}, {"myanmar", "my"},
        {"tibetan", "bo"},        {"tagalog", "tl"},     {"malagasy", "mg"},      {"assamese", "as"},
        {"tatar", "tt"},          {"hawaiian", "haw"},   {"lingala", "ln"},       {"hausa", "ha"},
        {"bashkir", "ba"},        {"javanese", "jw"},    {"sundanese", "su"},     {"cantonese", "yue"},
        {"burmese", "my"},        {"valencian", "ca"},   {"flemish", "nl"},       {"haitian", "ht"},
        {"letzeburgesch", "lb"},  {"pushto", "ps"},      {"panjabi", "pa"},       {"moldavian", "ro"},
        {"moldovan", "ro"},       {"sinhalese", "si"},   {"castilian", "es"},     {"mandarin", "zh"},
    };
    return table;
}

const std::set<std::string>& Constants::languageCodes() {
    // The lambda runs once, during the thread-safe initialisation of the static. It calls
    // languages() rather than reading a global, so the table is sure to exist even if this is
    // first called during static start-up of another source file.
    static const std::set<std::string> codes = [] {
        std::set<std::string> out;
        // Inserting into a set drops the alias duplicates, which is how 112 pairs shrink to 100
        // codes. Iteration over the result is in alphabetical order of code, not in the
        // tokenizer's order.
        for (const auto& [name, code] : languages()) out.insert(code);
        return out;
    }();
    return codes;
}

std::string Constants::defaultRemoteEndpoint() {
    // Order is precedence: the first variable that holds text wins, so HF_ENDPOINT beats the other
    // two when several are set.
    for (const char* name : {"HF_ENDPOINT", "REGISTRY_URL", "MODEL_REGISTRY_URL"}) {
        if (const char* value = std::getenv(name); value && *value) return value;
    }
    return "https://huggingface.co";
}

namespace {

// Shorthand for one line of the support table. The arguments come by value so that literals are
// moved into place, while a shared list such as phoneModels() is copied and stays intact.
DeviceSupport row(std::string chips, std::vector<std::string> identifiers, std::string defaultModel,
                  std::vector<std::string> supported) {
    // The last member of ModelSupport starts out empty; the rows below give just the default and
    // the supported names.
    return DeviceSupport{std::move(chips), std::move(identifiers),
                         ModelSupport{std::move(defaultModel), std::move(supported), {}}};
}

// Shared by the A16 to A18 row and the A15 row, so an edit here changes both. The large models
// appear solely in variants with a size suffix; the unsuffixed large ones are listed for M-series
// chips alone.
const std::vector<std::string>& phoneModels() {
    static const std::vector<std::string> names = {
        "openai_whisper-tiny",
        "openai_whisper-tiny.en",
        "openai_whisper-base",
        "openai_whisper-base.en",
        "openai_whisper-small",
        "openai_whisper-small.en",
        "openai_whisper-large-v2_949MB",
        "openai_whisper-large-v2_turbo_955MB",
        "openai_whisper-large-v3_947MB",
        "openai_whisper-large-v3_turbo_954MB",
        "distil-whisper_distil-large-v3_594MB",
        "distil-whisper_distil-large-v3_turbo_600MB",
        "openai_whisper-large-v3-v20240930_626MB",
        "openai_whisper-large-v3-v20240930_turbo_632MB",
    };
    return names;
}

}  // namespace

const ModelSupportConfig& Constants::fallbackModelSupportConfig() {
    // In each row the default model is also in the supported list; keep that when editing either.
    // Identifiers mix whole device names with bare families, and some overlap across rows:
    // "iPad16,1" is in the A16 row while "iPad16" is in the M2 row, and "iPad13,1" in the A14 row
    // is also the leading text of "iPad13,16" in the M1 row. Check new entries against the other
    // rows for such overlaps. The M2 row's 22 names include every model named in the other rows.
    static const ModelSupportConfig config = ModelSupportConfig::make(
        "oremund-coreml-fallback", "0.4",
        {
            row("A12, A13, S9, S10", {"iPhone11", "iPhone12", "iPad12,1", "iPad12,2", "Watch7", "Watch8"},
                "openai_whisper-tiny",
                {"openai_whisper-base", "openai_whisper-base.en", "openai_whisper-tiny", "openai_whisper-tiny.en"}),
            row("A16, A17 Pro, A18",
                {"iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1", "iPad16,2"},
                "openai_whisper-base", phoneModels()),
            row("M1", {"MacBookPro17,1", "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3", "MacBookPro18,4",
                       "MacBookAir10,1", "Macmini9,1",     "iMac21,1",       "iMac21,2",       "Mac13",
                       "iPad13,4",       "iPad13,5",       "iPad13,6",       "iPad13,7",       "iPad13,8",
                       "iPad13,9",       "iPad13,10",      "iPad13,11",      "iPad13,16",      "iPad13,17"},
                "openai_whisper-large-v3-v20240930_626MB",
                {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base", "openai_whisper-base.en",
                 "openai_whisper-small", "openai_whisper-small.en", "openai_whisper-large-v2",
                 "openai_whisper-large-v2_949MB", "openai_whisper-large-v3", "openai_whisper-large-v3_947MB",
                 "distil-whisper_distil-large-v3", "distil-whisper_distil-large-v3_594MB",
                 "openai_whisper-large-v3-v20240930_626MB"}),
            row("M2, M3, M4",
                {"Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6", "iPad14,8", "iPad14,9",
                 "iPad14,10", "iPad14,11", "iPad15", "iPad16"},
                "openai_whisper-large-v3-v20240930",
                {"openai_whisper-tiny",
                 "openai_whisper-tiny.en",
                 "openai_whisper-base",
                 "openai_whisper-base.en",
                 "openai_whisper-small",
                 "openai_whisper-small.en",
                 "openai_whisper-large-v2",
                 "openai_whisper-large-v2_949MB",
                 "openai_whisper-large-v2_turbo",
                 "openai_whisper-large-v2_turbo_955MB",
                 "openai_whisper-large-v3",
                 "openai_whisper-large-v3_947MB",
                 "openai_whisper-large-v3_turbo",
                 "openai_whisper-large-v3_turbo_954MB",
                 "distil-whisper_distil-large-v3",
                 "distil-whisper_distil-large-v3_594MB",
                 "distil-whisper_distil-large-v3_turbo",
                 "distil-whisper_distil-large-v3_turbo_600MB",
                 "openai_whisper-large-v3-v20240930",
                 "openai_whisper-large-v3-v20240930_turbo",
                 "openai_whisper-large-v3-v20240930_626MB",
                 "openai_whisper-large-v3-v20240930_turbo_632MB"}),
            row("A14", {"iPhone13", "iPad13,1", "iPad13,2", "iPad13,18", "iPad13,19"}, "openai_whisper-base",
                {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base", "openai_whisper-base.en",
                 "openai_whisper-small", "openai_whisper-small.en"}),
            row("A15", {"iPhone14", "iPad14,1", "iPad14,2"}, "openai_whisper-base", phoneModels()),
        },
        false);
    return config;
}

// The reference points into the static table above, so it stays valid until the program ends. The
// first call builds that table if nothing has asked for it yet.
const std::vector<std::string>& Constants::knownModels() { return fallbackModelSupportConfig().knownModels; }

}  // namespace vd::whisper
