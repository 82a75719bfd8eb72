#pragma once

// The meeting library's files: per meeting a record, id + ".meeting.json",
// and a transcript, id + ".segments.json", lying directly in the
// recordings folder beside the tracks they name.
//
// StoredMeeting reads the members the transcription side works with and
// carries every other member of the record through unchanged, so a
// rewritten record loses nothing another part of the program stored.

#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"

namespace vd::app {

struct StoredMeeting {
    std::string id;
    std::string title;
    std::optional<std::string> quote;
    // The meeting's speakers in order of first appearance.
    std::vector<std::string> speakerKeys;
    // File names in the library folder.
    std::string micFile;
    std::optional<std::string> systemFile;
    // Speaker key → the name the user gave.
    std::optional<std::map<std::string, std::string>> speakerNames;
    // Every other member of the record, as stored (a JSON object's text).
    std::string otherMembers = "{}";

    bool operator==(const StoredMeeting&) const = default;
};

void to_json(nlohmann::json& j, const StoredMeeting& value);
// Throws vd::json::JsonError.
void from_json(const nlohmann::json& j, StoredMeeting& value);

class MeetingLibrary {
public:
    // The library folder ("VellumoxDadez/recordings" in the
    // application-support folder), created with mode 0700 when missing and
    // tightened to it when wider. Throws std::filesystem::filesystem_error.
    static std::filesystem::path directory();

    static std::string recordFileName(const std::string& id) { return id + ".meeting.json"; }
    static std::string segmentsFileName(const std::string& id) { return id + ".segments.json"; }

    // Whether ID can name a meeting's files: not empty, no path separator,
    // not "." or "..", nothing that climbs out of the library.
    static bool isValidId(const std::string& id);

    // Reads a record. Throws the file's or the JSON's error.
    static StoredMeeting load(const std::filesystem::path& folder, const std::string& id);
    // Reads a transcript. Throws the file's or the JSON's error.
    static std::vector<LiveSegment> loadSegments(const std::filesystem::path& folder, const std::string& id);

    // Writes the transcript, then the record, each atomically: a record is
    // never newer than the transcript it describes. Throws the first
    // failure (std::filesystem::filesystem_error).
    static void save(const std::filesystem::path& folder, const StoredMeeting& meeting,
                     const std::vector<LiveSegment>& segments);
};

}  // namespace vd::app
