#include "app/Meetings/MeetingStore.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/Meetings/LiveSegment.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

const char* const kKnownMembers[] = {"id", "title", "quote", "speakerKeys", "micFile", "systemFile", "speakerNames"};

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw fs::filesystem_error("cannot read", file, std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw fs::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
    return bytes;
}

}  // namespace

void to_json(nlohmann::json& j, const StoredMeeting& value) {
    j = nlohmann::json::parse(value.otherMembers, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) j = nlohmann::json::object();
    json::put(j, "id", value.id);
    json::put(j, "title", value.title);
    j.erase("quote");
    json::putOptional(j, "quote", value.quote);
    json::put(j, "speakerKeys", value.speakerKeys);
    json::put(j, "micFile", value.micFile);
    j.erase("systemFile");
    json::putOptional(j, "systemFile", value.systemFile);
    j.erase("speakerNames");
    json::putOptional(j, "speakerNames", value.speakerNames);
}

void from_json(const nlohmann::json& j, StoredMeeting& value) {
    if (!j.is_object()) json::detail::mismatch("", "an object", j);
    json::require(j, "id", value.id);
    json::require(j, "title", value.title);
    json::optional(j, "quote", value.quote);
    value.speakerKeys.clear();
    json::withDefault(j, "speakerKeys", value.speakerKeys);
    json::require(j, "micFile", value.micFile);
    json::optional(j, "systemFile", value.systemFile);
    json::optional(j, "speakerNames", value.speakerNames);
    nlohmann::json others = j;
    for (const char* key : kKnownMembers) others.erase(key);
    value.otherMembers = others.dump();
}

fs::path MeetingLibrary::directory() {
    const fs::path dir = vd::paths::applicationSupportDirectory() / "VellumoxDadez" / "recordings";
    std::error_code ec;
    if (!vd::paths::createDirectories(dir, fs::perms::owner_all, ec)) {
        throw fs::filesystem_error("cannot create the recordings folder", dir,
                                   ec ? ec : std::make_error_code(std::errc::io_error));
    }
    // Meeting audio is private: nobody else may list or read the folder.
    const auto perms = fs::status(dir, ec).permissions();
    if (!ec && (perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    }
    return dir;
}

bool MeetingLibrary::isValidId(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find("..") == std::string::npos && id.find('\0') == std::string::npos;
}

StoredMeeting MeetingLibrary::load(const fs::path& folder, const std::string& id) {
    return json::strictGet<StoredMeeting>(json::parse(readFile(folder / recordFileName(id))));
}

std::vector<LiveSegment> MeetingLibrary::loadSegments(const fs::path& folder, const std::string& id) {
    return decodeSegments(readFile(folder / segmentsFileName(id)));
}

void MeetingLibrary::save(const fs::path& folder, const StoredMeeting& meeting,
                          const std::vector<LiveSegment>& segments) {
    paths::writeFileAtomically(folder / segmentsFileName(meeting.id), encodeSegments(segments));
    paths::writeFileAtomically(folder / recordFileName(meeting.id), nlohmann::json(meeting).dump());
}

}  // namespace vd::app
