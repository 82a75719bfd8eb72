/*
 * Turns the dictionary record into JSON text and back, and builds prompt text from its vocabulary.
 * Loading passes the file's bytes to decode. Saving passes encode's output to storefile::save
 * along with decode itself, which judges the file about to be replaced, so whatever encode writes
 * must decode cleanly or the next save would set it aside as unreadable. The prompt functions work
 * on the record they are given and touch no file.
 */
#include "app/dictation/stores/Dictionary.hpp"
#include "platform/crypto/Uuid.hpp"

#include <unordered_set>

#include "app/dictation/stores/StoreFile.hpp"
#include "platform/text/UnicodeText.hpp"
#include "app/core/Settings.hpp"
#include "platform/json/Json.hpp"

namespace vd::app {

std::filesystem::path DictionaryStore::fileURL() { return Settings::directory() / "dictionary.json"; }

DictionaryData DictionaryStore::decode(const std::string& bytes, bool* clean) {
    DictionaryData data;
    bool ok = true;
    try {
        const auto root = vd::json::parse(bytes);
        if (!root.is_object()) throw std::runtime_error("not an object");
        const auto vocabulary = root.find("vocabulary");
        if (vocabulary != root.end() && vocabulary->is_array()) {
            for (const auto& word : *vocabulary) {
                if (word.is_string()) {
                    data.vocabulary.push_back(word.get<std::string>());
                } else {
                    // The entry is dropped from the record but remembered in the flag, so a later
                    // save moves the old file aside instead of losing the entry for good.
                    ok = false;
                }
            }
        } else {
            // A missing or mistyped list counts as not understood, yet the fixes below are still
            // read.
            ok = false;
        }
        const auto fixes = root.find("fixes");
        if (fixes != root.end() && fixes->is_array()) {
            for (const auto& fix : *fixes) {
                const bool usable = fix.is_object() && fix.contains("from") && fix["from"].is_string() &&
                                    fix.contains("to") && fix["to"].is_string();
                if (!usable) {
                    ok = false;
                    continue;
                }
                // Ids are not stored in the file, so the same rule has a different id after each
                // decode; do not compare ids across loads.
                data.fixes.push_back({vd::crypto::Uuid::random().uuidString(), fix["from"].get<std::string>(),
                                      fix["to"].get<std::string>()});
            }
        } else {
            ok = false;
        }
    } catch (const std::exception&) {
        // Bad JSON and a root that is not an object both end here; clearing drops anything read
        // before the throw.
        data = {};
        ok = false;
    }
    if (clean) *clean = ok;
    return data;
}

std::string DictionaryStore::encode(const DictionaryData& data) {
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["vocabulary"] = data.vocabulary;
    auto fixes = nlohmann::ordered_json::array();
    for (const auto& fix : data.fixes) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["from"] = fix.from;
        item["to"] = fix.to;
        fixes.push_back(std::move(item));
    }
    root["fixes"] = std::move(fixes);
    // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
    // would throw, and save calls encode before storefile::save's own try block begins.
    return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

DictionaryData DictionaryStore::load() {
    const auto bytes = storefile::read(fileURL());
    return bytes ? decode(*bytes) : DictionaryData{};
}

bool DictionaryStore::save(const DictionaryData& data) {
    return storefile::save(fileURL(), encode(data), storefile::cleanTest(&decode), "dictionary");
}

std::string vocabularyPrompt(const DictionaryData& data) {
    std::string prompt;
    for (const auto& entry : data.vocabulary) {
        const std::string word = vd::unicode::trimSpacesAndTabs(entry);
        // Entries " Ada ", a lone tab and "Bob" give "Ada, Bob"; the stored entries keep their
        // spaces.
        if (word.empty()) continue;
        if (!prompt.empty()) prompt += ", ";
        prompt += word;
    }
    return prompt;
}

std::string nameBoostedPrompt(const DictionaryData& dictionary, const std::vector<std::string>& workspaceTerms,
                              std::size_t limit) {
    std::string prompt = vocabularyPrompt(dictionary);
    std::unordered_set<std::string> known;
    for (const auto& word : dictionary.vocabulary) known.insert(vd::unicode::lowercased(word));
    for (const auto& term : workspaceTerms) {
        if (known.count(vd::unicode::lowercased(term))) continue;
        std::string candidate = prompt.empty() ? term : prompt + ", " + term;
        // The limit holds back workspace terms, not the vocabulary, which is kept whole even when
        // it is longer. With limit 10, "Ada" plus "Bob" makes "Ada, Bob", 8 characters, and fits;
        // adding "Cy" would make 12, so the loop ends, even if a shorter term follows.
        if (vd::unicode::characterCount(candidate) > limit) break;
        prompt = std::move(candidate);
    }
    return prompt;
}

}  // namespace vd::app
