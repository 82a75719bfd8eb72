// config.json as the program reads it at every start: through Settings::load
// (which never fails, keeps an undecodable file and moves tokens into the
// credential store) and through the record's strict decoding.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/Settings.hpp"
#include "fuzz/support/FuzzSupport.hpp"
#include "platform/json/Json.hpp"
#include "platform/keychain/Keychain.hpp"

namespace {

namespace fs = std::filesystem;
using vd::app::Settings;
using vd::fuzz::fail;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The record's file content, or nothing when TEXT does not decode.
std::optional<std::string> decoded(const std::string& text) {
    try {
        return Settings::fromJson(vd::json::parse(text)).toJson().dump();
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), "a decoding error");
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const std::string text(vd::fuzz::asText(data, size));

    // Decoding, and the saved form decoding to the same record.
    const auto record = decoded(text);
    if (record) {
        const std::string saved = vd::json::prettyPrinted(nlohmann::json::parse(*record));
        if (decoded(saved) != record) fail("config.json does not read back as it was written");
    }

    // The whole load, in a fresh settings folder with a file credential store.
    const fs::path folder = Settings::directory();
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    vd::fuzz::writeFile(Settings::fileURL(), text);
    const fs::path storeFile = vd::fuzz::freshFolder("keychain") / "keychain.json";
    const auto store = vd::keychain::makeFileStore(storeFile);
    const Settings loaded = Settings::load({}, store.get());

    const std::string after = readAll(Settings::fileURL());
    if (!record) {
        // An undecodable file is left for the user as it was.
        if (after != text) fail("an undecodable config.json was changed by loading it");
        return 0;
    }
    if (loaded.toJson().dump() != *record) fail("load() gave another record than the file holds");
    // Tokens move into the credential store; the file keeps none.
    const auto onDisk = vd::json::parse(after);
    for (const char* key : {"vellumoxToken", "vellumoxAccessToken", "vellumoxRefreshToken"}) {
        const auto it = onDisk.find(key);
        if (it != onDisk.end() && it->is_string() && !it->get<std::string>().empty())
            fail(std::string("config.json still holds ") + key + " after load()");
    }
    return 0;
}
