/*
 * Reads a JSON lexicon into two word tables and publishes them as shared pointers to const maps,
 * all guarded by one mutex. ensureLoaded has readTable build each table in a local and moves both
 * into the members only after every check has passed. lexicons copies the pointers out, so a
 * caller's tables stay alive and unchanged even if a later load replaces the members. Until a load
 * succeeds, callers get empty tables, so ensureLoaded has to come first.
 */
#include "speech/TTS/Shared/LexiconAssetCache.hpp"

#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/json/FastJson.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/Shared/TTSError.hpp"

namespace vd::speech {

namespace {

namespace fs = std::filesystem;
using vd::json::FastJsonValue;

const AppLogger& logger() {
    static const AppLogger shared("LexiconAssetCache");
    return shared;
}

// Why the file could not be read as a lexicon (the text after "Failed to
// load lexicon cache: ").
class LexiconShapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string quotedExcerpt(std::string_view text) { return "\"" + vd::text::excerpt(text, 48) + "\""; }

// Entries whose phonemes are not split into single symbols (["wˈɜːld"]):
// left out, so the word goes to the engine's G2P fallback instead of being
// filtered to nothing and said as nothing.
struct Unsplit {
    // The first two describe only the first such entry, as the sample for the log; the count runs
    // on over both tables, since one object is passed to both readTable calls.
    std::string firstWord;
    std::string firstToken;
    std::size_t count = 0;
};

// A symbol may itself be several code points long, so length alone proves nothing: only a long
// token missing from the allowed set counts. A single disallowed code point gives false and is
// merely dropped.
bool isUnsplit(std::string_view token, const std::set<std::string>& allowedTokens) {
    return vd::text::codePoints(token).size() > 1 && !allowedTokens.contains(std::string(token));
}

LexiconAssetCache::WordTable readTable(const FastJsonValue& root, std::string_view key,
                                       const std::set<std::string>& allowedTokens, Unsplit& unsplit) {
    const auto member = root.find(key);
    if (!member) throw LexiconShapeError("the file has no \"" + std::string(key) + "\" member");
    if (member->kind() != FastJsonValue::Kind::object) {
        throw LexiconShapeError("\"" + std::string(key) + "\" is not an object");
    }
    LexiconAssetCache::WordTable table;
    table.reserve(member->size());
    member->forEachMember([&](std::string_view word, const FastJsonValue& value) {
        if (value.kind() != FastJsonValue::Kind::array) {
            throw LexiconShapeError("the \"" + std::string(key) + "\" entry " + quotedExcerpt(word) +
                                    " is not a list of phoneme tokens");
        }
        std::vector<std::string> tokens;
        tokens.reserve(value.size());
        std::optional<std::string_view> whole;
        value.forEachElement([&](const FastJsonValue& element) {
            const auto token = element.string();
            if (!token) {
                throw LexiconShapeError("the \"" + std::string(key) + "\" entry " + quotedExcerpt(word) +
                                        " holds a token that is not a text");
            }
            // With "a" and "b" allowed, ["a","q","b"] becomes ["a","b"], ["q"] becomes an empty
            // list, and ["a","ab"] loses the whole entry, its good "a" included.
            if (allowedTokens.contains(std::string(*token))) {
                tokens.emplace_back(*token);
            } else if (!whole && isUnsplit(*token, allowedTokens)) {
                whole = *token;
            }
            return true;
        });
        if (whole) {
            if (unsplit.count++ == 0) {
                unsplit.firstWord = std::string(word);
                unsplit.firstToken = std::string(*whole);
            }
            return true;
        }
        table.insert_or_assign(std::string(word), std::move(tokens));
        return true;
    });
    return table;
}

// Stands in wherever there is no lexicon, so the member pointers are never null and readers need
// no check.
const std::shared_ptr<const LexiconAssetCache::WordTable>& emptyTable() {
    static const auto empty = std::make_shared<const LexiconAssetCache::WordTable>();
    return empty;
}

}  // namespace

LexiconAssetCache::LexiconAssetCache() : wordToPhonemes_(emptyTable()), caseSensitiveWordToPhonemes_(emptyTable()) {}

void LexiconAssetCache::ensureLoaded(const fs::path& kokoroDirectory, const std::set<std::string>& allowedTokens,
                                     const std::string& fileName) {
    // Held through the file read and the parse, so lexicons() and isLoaded() also wait while a
    // load runs.
    const std::lock_guard lock(mutex_);
    // The arguments are not compared with those of the earlier load: once this holds, another file
    // name or token set has no effect. After a load with an empty case-sensitive table, isLoaded()
    // is true, yet the next call reads the file again.
    if (isLoaded_ && !caseSensitiveWordToPhonemes_->empty()) return;

    const fs::path file = kokoroDirectory / fileName;
    std::error_code error;
    // With the error code overload a failed lookup yields false instead of throwing, so it is
    // reported as a missing file too.
    if (!fs::exists(file, error)) throw TTSError::processingFailed("Missing lexicon cache (expected " + fileName + ")");

    WordTable lower;
    WordTable caseSensitive;
    Unsplit unsplit;
    try {
        if (const auto size = fs::file_size(file, error); !error && size > kMaxFileBytes) {
            throw LexiconShapeError(file.string() + " is larger than " + std::to_string(kMaxFileBytes >> 20) + " MB");
        }
        const std::string bytes = vd::paths::readFile(file);
        const auto document = vd::json::FastJsonDocument::parse(bytes);
        const FastJsonValue root = document.root();
        if (root.kind() != FastJsonValue::Kind::object) throw LexiconShapeError("the file is not a JSON object");
        lower = readTable(root, "lower", allowedTokens, unsplit);
        caseSensitive = readTable(root, "caseSensitive", allowedTokens, unsplit);
    } catch (const std::exception& failure) {
        // Drops the tables of an earlier load as well; callers already holding them keep theirs.
        wordToPhonemes_ = emptyTable();
        caseSensitiveWordToPhonemes_ = emptyTable();
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + failure.what());
    }
    if (unsplit.count > 0) {
        // Once per load, not once per word: a whole file of such entries
        // would otherwise flood the log.
        std::string message = "Lexicon entry " + quotedExcerpt(unsplit.firstWord) + " in " + fileName +
                              " is not split into single phoneme symbols (" + quotedExcerpt(unsplit.firstToken) +
                              "); the G2P fallback reads the word";
        if (unsplit.count > 1) message += ", and " + std::to_string(unsplit.count - 1) + " more entries like it";
        logger().warning(message);
    }
    // Outside the try block, so this throw does not reset the members. It counts words, not
    // tokens: entries with empty lists are enough to pass.
    if (lower.empty()) throw TTSError::processingFailed(fileName + " had no entries within the allowed token set");

    wordToPhonemes_ = std::make_shared<const WordTable>(std::move(lower));
    caseSensitiveWordToPhonemes_ = std::make_shared<const WordTable>(std::move(caseSensitive));
    isLoaded_ = true;
    logger().info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_->size()) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    // One lock covers both copies, so the pair always comes from the same load.
    const std::lock_guard lock(mutex_);
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
    const std::lock_guard lock(mutex_);
    return isLoaded_;
}

std::string LexiconAssetCache::englishFileName(bool british) {
    return british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json";
}

}  // namespace vd::speech
