/*
 * Reads and writes the snippet list as a JSON array, skipping elements it cannot use. The same
 * decode serves loading and, through storefile::cleanTest, the check on the existing file before a
 * save replaces it, so loosening or tightening it changes both.
 */
#include "app/dictation/stores/Snippets.hpp"
#include "platform/crypto/Uuid.hpp"

#include "app/dictation/stores/StoreFile.hpp"
#include "app/core/Settings.hpp"
#include "platform/json/Json.hpp"

namespace vd::app {

std::filesystem::path SnippetStore::fileURL() { return Settings::directory() / "snippets.json"; }

std::vector<Snippet> SnippetStore::decode(const std::string& bytes, bool* clean) {
    std::vector<Snippet> out;
    bool ok = true;
    try {
        const auto root = vd::json::parse(bytes);
        if (!root.is_array()) throw std::runtime_error("not an array");
        for (const auto& item : root) {
            const bool usable = item.is_object() && item.contains("trigger") && item["trigger"].is_string() &&
                                item.contains("expansion") && item["expansion"].is_string();
            if (!usable) {
                // One bad element does not stop the others, but it marks the file so that a save
                // first moves it aside with that element still inside.
                ok = false;
                continue;
            }
            // The file holds no ids, so each decode makes new ones; an id is good only for the
            // list it came with.
            out.push_back({vd::crypto::Uuid::random().uuidString(), item["trigger"].get<std::string>(),
                           item["expansion"].get<std::string>()});
        }
    } catch (const std::exception&) {
        // Bad JSON or a root that is not an array yields no snippets at all.
        out.clear();
        ok = false;
    }
    if (clean) *clean = ok;
    return out;
}

std::string SnippetStore::encode(const std::vector<Snippet>& snippets) {
    auto root = nlohmann::ordered_json::array();
    for (const auto& s : snippets) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["trigger"] = s.trigger;
        item["expansion"] = s.expansion;
        root.push_back(std::move(item));
    }
    // Invalid UTF-8 in a trigger or expansion is replaced, since the default handler would throw
    // out of save.
    return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<Snippet> SnippetStore::load() {
    const auto bytes = storefile::read(fileURL());
    return bytes ? decode(*bytes) : std::vector<Snippet>{};
}

bool SnippetStore::save(const std::vector<Snippet>& snippets) {
    return storefile::save(fileURL(), encode(snippets), storefile::cleanTest(&decode), "snippets");
}

}  // namespace vd::app
