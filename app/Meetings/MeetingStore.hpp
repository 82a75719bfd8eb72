#pragma once

// The meeting library's files: per meeting a record, id + ".meeting.json",
// and a transcript, id + ".segments.json", lying directly in the
// recordings folder beside the tracks they name.
//
// StoredMeeting reads the members the program works with and carries every
// other member of the record through unchanged, so a rewritten record loses
// nothing another part of the program stored.
//
// Every name a record gives (its id, its media files) is joined to the
// library folder, so each must be one plain file name: a record that names
// anything else is unreadable, whoever reads it.

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"

namespace vd::app {

// ISO 8601 in UTC with whole seconds ("2026-07-17T19:00:00Z"), and back
// (also accepting a numeric offset such as "+02:00").
std::string iso8601(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> parseIso8601(const std::string& text);

struct StoredMeeting {
    std::string id;
    std::string title;
    std::optional<std::chrono::system_clock::time_point> startedAt;
    std::optional<std::string> quote;
    // The meeting's speakers in order of first appearance.
    std::vector<std::string> speakerKeys;
    // File names in the library folder.
    std::string micFile;
    std::optional<std::string> systemFile;
    // Speaker key → the name the user gave.
    std::optional<std::map<std::string, std::string>> speakerNames;
    // Where the meeting is filed in the service.
    std::optional<std::string> projectId;
    std::optional<std::string> agendaId;
    std::optional<std::string> noteId;
    // Every other member of the record, as stored (a JSON object's text).
    std::string otherMembers = "{}";

    bool operator==(const StoredMeeting&) const = default;

    // Every media file the record names: the tracks, the mix, the screen
    // recording and each clip, in that order.
    std::vector<std::string> mediaFiles() const;
};

void to_json(nlohmann::json& j, const StoredMeeting& value);
// Throws vd::json::JsonError, also for an id or media name that is not a
// plain file name.
void from_json(const nlohmann::json& j, StoredMeeting& value);

class MeetingLibrary {
public:
    // The library folder ("VellumoxDadez/recordings" in the
    // application-support folder), created with mode 0700 when missing and
    // tightened to it when wider. Throws std::filesystem::filesystem_error.
    static std::filesystem::path directory();

    static std::string recordFileName(const std::string& id) { return id + ".meeting.json"; }
    static std::string segmentsFileName(const std::string& id) { return id + ".segments.json"; }
    // The files named after a meeting's id, record first.
    static std::vector<std::string> meetingFileNames(const std::string& id);

    // Whether NAME can be joined to the library folder and stay in it: one
    // path component, not empty, no "/", no "..", no NUL. The rule for ids
    // and for the media names records give.
    static bool isPlainName(const std::string& name);

    // Reads the record of the file ID + ".meeting.json". The meeting keeps
    // ID whatever the record says: files are found by their names, so a
    // rewrite lands where it was read from. Throws the file's or the JSON's
    // error, and std::invalid_argument for an ID that is not a plain name.
    static StoredMeeting load(const std::filesystem::path& folder, const std::string& id);
    // Reads a transcript. Throws the file's or the JSON's error.
    static std::vector<LiveSegment> loadSegments(const std::filesystem::path& folder, const std::string& id);

    struct Listing {
        std::vector<StoredMeeting> meetings;  // newest first, undated last
        int unreadable = 0;                   // record files that did not read
    };
    // Every readable record of FOLDER; an unreadable folder lists nothing.
    static Listing list(const std::filesystem::path& folder);

    // Writes the transcript, then the record, each atomically: a record is
    // never newer than the transcript it describes. Throws the first
    // failure (std::filesystem::filesystem_error), std::invalid_argument for
    // a meeting whose names are not plain.
    static void save(const std::filesystem::path& folder, const StoredMeeting& meeting,
                     const std::vector<LiveSegment>& segments);

    // Removes a meeting: the media its record names, then its own files.
    // A missing or unreadable record removes nothing; failures are ignored.
    static void remove(const std::filesystem::path& folder, const std::string& id);
};

}  // namespace vd::app
