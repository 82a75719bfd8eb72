/*
 * Finds the first word in a text that Hunspell does not know, loading dictionaries by language
 * name when they are first asked for. Queries go through one mutex-guarded cache in Impl, so
 * lookup, loading and spelling run one thread at a time. The language comes from the locale
 * variables, falling back to "en_US", and a language with no dictionary yields no misspellings.
 */
#include "platform/spell/SpellChecker.hpp"

#include <hunspell/hunspell.hxx>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace vd::spell {
namespace {

namespace fs = std::filesystem;

// "en_US.UTF-8@euro" → "en_US".
std::string languageFromLocale(const char* value) {
    if (!value || !*value) return {};
    std::string s = value;
    // Cutting comes before the comparison so that "C.UTF-8" is also caught as "C"; with no
    // separator, the npos length keeps the whole string.
    s = s.substr(0, s.find_first_of(".@:"));
    if (s == "C" || s == "POSIX") return {};
    return s;
}

bool isWordByte(unsigned char c) {
    // Bytes of non-ASCII characters count as letters: the dictionaries are
    // UTF-8 and Hunspell judges the whole word.
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isInnerJoiner(char c) { return c == '\'' || c == '-' || c == '.'; }

}  // namespace

std::vector<std::string> dictionaryFolders() {
    std::vector<std::string> out;
    if (const char* env = std::getenv("DICPATH"); env && *env) {
        std::string all = env;
        std::size_t pos = 0;
        // The bound includes size() so that a trailing colon ends cleanly: for "/a:" the second
        // pass starts at 3, takes an empty part, skips it and breaks.
        while (pos <= all.size()) {
            const std::size_t colon = all.find(':', pos);
            const std::string part = all.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
            if (!part.empty()) out.push_back(part);
            if (colon == std::string::npos) break;
            pos = colon + 1;
        }
    }
    for (const char* folder : {"/usr/share/hunspell", "/usr/share/myspell", "/usr/share/myspell/dicts"}) {
        out.emplace_back(folder);
    }
    return out;
}

struct SpellChecker::Impl {
    mutable std::mutex mutex;
    // Loaded on first use; a null entry remembers a missing dictionary.
    mutable std::map<std::string, std::unique_ptr<Hunspell>> dictionaries;

    // With the mutex held.
    Hunspell* dictionary(const std::string& language) const {
        if (language.empty()) return nullptr;
        auto it = dictionaries.find(language);
        if (it != dictionaries.end()) return it->second.get();
        std::unique_ptr<Hunspell> loaded;
        for (const auto& folder : dictionaryFolders()) {
            const fs::path aff = fs::path(folder) / (language + ".aff");
            const fs::path dic = fs::path(folder) / (language + ".dic");
            std::error_code ec;
            // Both files must be in the same folder. The error_code overloads make an absent or
            // unreadable folder count as "not found" instead of throwing.
            if (fs::is_regular_file(aff, ec) && fs::is_regular_file(dic, ec)) {
                loaded = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
                break;
            }
        }
        // A failed search is stored too, so later calls skip the disk, and a dictionary installed
        // afterwards goes unnoticed by this checker. Entries are never erased, which keeps the
        // returned pointer valid.
        return dictionaries.emplace(language, std::move(loaded)).first->second.get();
    }
};

SpellChecker::SpellChecker() : impl_(std::make_unique<Impl>()) {}
SpellChecker::~SpellChecker() = default;

SpellChecker& SpellChecker::shared() {
    static SpellChecker checker;
    return checker;
}

bool SpellChecker::hasDictionary(const std::string& language) const {
    std::lock_guard guard(impl_->mutex);
    return impl_->dictionary(language) != nullptr;
}

std::string SpellChecker::currentLanguage() const {
    std::string language;
    // Unset, empty, "C" and "POSIX" values all come back empty and let the next variable decide.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        language = languageFromLocale(std::getenv(name));
        if (!language.empty()) break;
    }
    // hasDictionary locks the non-recursive mutex, so this must run without it held.
    if (!language.empty() && hasDictionary(language)) return language;
    return "en_US";
}

std::optional<std::size_t> SpellChecker::firstMisspelling(const std::string& text, const std::string& language,
                                                          std::size_t start) const {
    // Held for the whole scan, since the Hunspell object is shared between callers.
    std::lock_guard guard(impl_->mutex);
    Hunspell* dictionary = impl_->dictionary(language);
    if (!dictionary) return std::nullopt;
    std::size_t i = start;
    while (i < text.size()) {
        if (!isWordByte(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        while (i < text.size()) {
            if (isWordByte(static_cast<unsigned char>(text[i]))) {
                ++i;
            } else if (isInnerJoiner(text[i]) && i + 1 < text.size() &&
                       isWordByte(static_cast<unsigned char>(text[i + 1]))) {
                // Steps over the joiner and the word byte just checked after it: "don't" stays one
                // word, "end." leaves its dot out, and "a--b" splits in two.
                i += 2;
            } else {
                break;
            }
        }
        if (!dictionary->spell(text.substr(begin, i - begin))) return begin;
    }
    return std::nullopt;
}

bool SpellChecker::isKnown(const std::string& text) const {
    // currentLanguage has released the mutex by the time firstMisspelling takes it.
    return !firstMisspelling(text, currentLanguage()).has_value();
}

}  // namespace vd::spell
