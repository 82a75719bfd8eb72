/*
 * Turns a JSON lexicon into immutable lookup tables and answers word lookups from them. Reading a
 * file only fetches its bytes and passes them to the parser, which checks the shape of each member
 * while filling the tables. Shape errors are raised internally without the file name, which is
 * added when they are turned into the public error. The finished tables sit behind a shared
 * pointer to const, which copies of a lexicon share.
 */
#include "speech/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

#include <stdexcept>

#include "platform/json/FastJson.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

namespace vd::speech {

namespace {

using vd::json::FastJsonValue;

// Why the bytes are no lexicon: the text after "<file name>: ".
class LexiconFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shortens a word taken from the file, so that a huge one cannot swell the error message.
std::string quoted(std::string_view text) { return "\"" + vd::text::excerpt(text, 48) + "\""; }

// Reads one object of word lists; KEY only names the table in errors.
KokoroAneLexicon::Table readTable(const FastJsonValue& member, std::string_view key) {
    if (member.kind() != FastJsonValue::Kind::object) {
        throw LexiconFormatError("\"" + std::string(key) + "\" is not an object of word lists");
    }
    KokoroAneLexicon::Table table;
    table.reserve(member.size());
    member.forEachMember([&](std::string_view word, const FastJsonValue& value) {
        if (value.kind() != FastJsonValue::Kind::array) {
            throw LexiconFormatError("the \"" + std::string(key) + "\" entry " + quoted(word) +
                                     " is not a list of phoneme pieces");
        }
        // The pieces ["a", "b"] become "ab". An empty list gives an entry with an empty string,
        // which a lookup reports as found, not as missing.
        std::string phonemes;
        value.forEachElement([&](const FastJsonValue& element) {
            const auto piece = element.string();
            if (!piece) {
                throw LexiconFormatError("the \"" + std::string(key) + "\" entry " + quoted(word) +
                                         " holds a piece that is not a string");
            }
            phonemes += *piece;
            return true;
        });
        // If a word is reported twice, the later entry replaces the earlier.
        table.insert_or_assign(std::string(word), std::move(phonemes));
        return true;
    });
    return table;
}

KokoroAneError loadFailure(const std::string& fileName, std::string_view why) {
    return KokoroAneError::inputProcessingFailed("Failed to load lexicon cache " + fileName + ": " + std::string(why));
}

}  // namespace

// Shares the tables of the one empty lexicon instead of allocating new ones.
KokoroAneLexicon::KokoroAneLexicon() : tables_(empty().tables_) {}

KokoroAneLexicon::KokoroAneLexicon(Table lower, Table caseSensitive, WordSet hAspireWords)
    : tables_(
          std::make_shared<const Tables>(Tables{std::move(lower), std::move(caseSensitive), std::move(hAspireWords)})) {
}

const KokoroAneLexicon& KokoroAneLexicon::empty() {
    // Must use the constructor with three arguments: the default one calls empty() and would
    // re-enter this initialisation.
    static const KokoroAneLexicon shared(Table{}, Table{}, WordSet{});
    return shared;
}

KokoroAneLexicon KokoroAneLexicon::contentsOf(const std::filesystem::path& file) {
    const std::string fileName = vd::text::excerpt(file.filename().string(), 255);
    std::string bytes;
    try {
        bytes = vd::paths::readRegularFile(file, kMaxFileBytes);
    } catch (const std::filesystem::filesystem_error& e) {
        // Only file system errors are reworded here; other exceptions pass through, and the parser
        // words its own.
        throw loadFailure(fileName, e.code().message());
    }
    return parse(bytes, fileName);
}

KokoroAneLexicon KokoroAneLexicon::parse(std::string_view bytes, const std::string& fileName) {
    try {
        const auto document = vd::json::FastJsonDocument::parse(bytes);
        const auto root = document.root();
        if (root.kind() != FastJsonValue::Kind::object) throw LexiconFormatError("the file is not a JSON object");
        const auto lowerMember = root.find("lower");
        if (!lowerMember) throw LexiconFormatError("the file has no \"lower\" table");
        Table lower = readTable(*lowerMember, "lower");
        Table caseSensitive;
        // An absent or null member leaves the table empty, while one of the wrong kind is an
        // error. The same holds for "hAspire" below.
        if (const auto member = root.find("caseSensitive"); member && !member->isNull()) {
            caseSensitive = readTable(*member, "caseSensitive");
        }
        WordSet hAspire;
        if (const auto member = root.find("hAspire"); member && !member->isNull()) {
            if (member->kind() != FastJsonValue::Kind::array) {
                throw LexiconFormatError("\"hAspire\" is not a list of words");
            }
            member->forEachElement([&](const FastJsonValue& element) {
                const auto word = element.string();
                if (!word) throw LexiconFormatError("\"hAspire\" holds a word that is not a string");
                hAspire.emplace(*word);
                return true;
            });
        }
        return KokoroAneLexicon(std::move(lower), std::move(caseSensitive), std::move(hAspire));
    } catch (const LexiconFormatError& e) {
        // Both kinds of failure end as the same public error. The tables are locals until the
        // return, so no partly filled lexicon gets out.
        throw loadFailure(fileName, e.what());
    } catch (const vd::json::FastJsonError& e) {
        throw loadFailure(fileName, e.what());
    }
}

// With "Paris" only in the case-sensitive table, "Paris" is found there, while "PARIS" misses and
// is sought as "paris" in the lower table. Keys of the lower table are not lower-cased on loading,
// so one written with a capital is not found through this fallback. The returned view points into
// the shared tables and must not outlive the last lexicon holding them.
std::optional<std::string_view> KokoroAneLexicon::lookup(std::string_view word) const {
    if (!tables_->caseSensitive.empty()) {
        if (const auto it = tables_->caseSensitive.find(word); it != tables_->caseSensitive.end()) return it->second;
    }
    // Saves lower-casing the word when there is nothing to search.
    if (tables_->lower.empty()) return std::nullopt;
    if (const auto it = tables_->lower.find(vd::unicode::lowercased(word)); it != tables_->lower.end()) {
        return it->second;
    }
    return std::nullopt;
}

}  // namespace vd::speech
