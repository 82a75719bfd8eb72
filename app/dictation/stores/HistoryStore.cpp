/*
 * Converts the list of dictations to a JSON array and back, and ties both directions to the
 * history file. Decoding works entry by entry: one that fails is left out and turns the clean flag
 * false, which makes the next save keep the old file aside. The cap on length is applied in encode
 * alone, so a longer file is read in full and shrinks at its next save.
 */
#include "app/dictation/stores/HistoryStore.hpp"

#include <optional>

#include "app/dictation/stores/StoreFile.hpp"
#include "app/core/Settings.hpp"
#include "platform/json/Json.hpp"

namespace vd::app {
namespace {

// The match is exact and case-sensitive. It must stay the inverse of modeName: a mode written
// there but not known here would make its entries vanish at the next load.
std::optional<DictationMode> modeFromName(const std::string& name) {
    if (name == "dictate") return DictationMode::dictate;
    if (name == "command") return DictationMode::command;
    if (name == "todo") return DictationMode::todo;
    return std::nullopt;
}

// An entry is taken whole or not at all; no field is filled with a default in place of a damaged
// one.
std::optional<DictationEntry> decodeEntry(const vd::json::Json& item) {
    if (!item.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = item.find(key);
        if (it == item.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto id = text("id");
    const auto body = text("text");
    const auto mode = text("mode");
    const auto date = item.find("date");
    // Any JSON number will do for the date, whole or fractional.
    if (!id || !body || !mode || date == item.end() || !date->is_number()) return std::nullopt;
    const auto parsedMode = modeFromName(*mode);
    if (!parsedMode) return std::nullopt;
    // A date no clock can hold marks a damaged entry.
    const auto when = storefile::fromReferenceSeconds(date->get<double>());
    if (!when) return std::nullopt;
    DictationEntry entry;
    entry.id = *id;
    entry.text = *body;
    entry.date = *when;
    entry.mode = *parsedMode;
    // The app is optional: an absent key and an explicit null both leave it unset. A value of
    // another type rejects the whole entry, so the file is treated as damaged, not quietly
    // stripped of that value.
    if (const auto app = item.find("sourceApp"); app != item.end() && !app->is_null()) {
        if (!app->is_string()) return std::nullopt;
        entry.sourceApp = app->get<std::string>();
    }
    return entry;
}

}  // namespace

const char* modeName(DictationMode mode) {
    switch (mode) {
        case DictationMode::dictate: return "dictate";
        case DictationMode::command: return "command";
        case DictationMode::todo: return "todo";
    }
    // Reached only by a value outside the enumerators; the fallback is a name modeFromName
    // accepts, so the entry can still be read back.
    return "dictate";
}

std::filesystem::path HistoryStore::fileURL() { return Settings::directory() / "history.json"; }

std::vector<DictationEntry> HistoryStore::decode(const std::string& bytes, bool* clean) {
    std::vector<DictationEntry> out;
    bool ok = true;
    try {
        const auto root = vd::json::parse(bytes);
        if (!root.is_array()) throw std::runtime_error("not an array");
        for (const auto& item : root) {
            if (auto entry = decodeEntry(item)) {
                out.push_back(std::move(*entry));
            } else {
                ok = false;
            }
        }
    } catch (const std::exception&) {
        // A failure of the whole document gives an empty list, never a partial one.
        out.clear();
        ok = false;
    }
    if (clean) *clean = ok;
    return out;
}

std::string HistoryStore::encode(const std::vector<DictationEntry>& entries) {
    auto root = nlohmann::ordered_json::array();
    // The front of the list survives, so callers must keep the newest entry first. Of 250 entries,
    // the last 50 are not written.
    const std::size_t count = std::min(entries.size(), limit);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& e = entries[i];
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["id"] = e.id;
        item["text"] = e.text;
        item["date"] = storefile::secondsSinceReferenceDate(e.date);
        // The key is left out when there is no app, which decodeEntry reads back as unset.
        if (e.sourceApp) item["sourceApp"] = *e.sourceApp;
        item["mode"] = modeName(e.mode);
        root.push_back(std::move(item));
    }
    return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<DictationEntry> HistoryStore::load() {
    const auto bytes = storefile::read(fileURL());
    return bytes ? decode(*bytes) : std::vector<DictationEntry>{};
}

bool HistoryStore::save(const std::vector<DictationEntry>& entries) {
    // A file with more than 200 entries still decodes cleanly, so trimming it does not set a copy
    // aside.
    return storefile::save(fileURL(), encode(entries), storefile::cleanTest(&decode), "history");
}

}  // namespace vd::app
