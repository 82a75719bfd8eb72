#pragma once

// What the library's files share inside this room (no one else includes
// this): the names its saves give, the setting aside of a file a save finds
// unreadable, and the test of the names a record gives.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/Meetings/Library/MeetingStore.hpp"

namespace vd::app::meeting_files {

inline constexpr const char* kPendingNotesSuffix = ".notes.pending.json";
// What a file that does not read is renamed to, after its own name.
inline constexpr const char* kSetAsideTag = "bad";

// Before a save replaces FILE: a regular file there that cannot be read
// (within LIMIT bytes) or that READS refuses was taken by its reader for
// nothing, so what is saved now may lack all it held. It is renamed to the
// first free "<name>.bad", "…-2", … and logged, not written over; when it
// cannot be moved the save fails with that error, the file untouched.
// Anything else there (a link, a FIFO) holds no bytes of its own to lose,
// and the library's open sweeps the folder's temporaries.
void keepUnreadableAside(const std::filesystem::path& file, std::uintmax_t limit,
                         const std::function<bool(const std::string&)>& reads, const std::string& id,
                         const char* what);

// Held by every read-modify-write of a meeting's record or markers (and by
// the plain writes, so none lands between another's read and write): the
// library's queue, the pusher on the shared executor and the page's file
// work change one record from different threads. Recursive, as a step run
// under it may call a store operation that takes it too; held only for the
// file work, never across a service call.
std::recursive_mutex& recordsLock();

// The first name of MEETING that could lead out of the library folder.
std::optional<std::string> firstUnsafeName(const StoredMeeting& meeting);

// MEETING with the tracks that are left, each under the name FIND gives it
// (the name it is found under; nothing when it is gone). A delete that
// failed part way can leave a meeting without its mix (left out: its
// tracks then play side by side) or with the far end alone (then its one
// track, named as the microphone's, to play, trim, export and send). A
// track not found keeps its name otherwise.
StoredMeeting tracksLeft(StoredMeeting meeting,
                         const std::function<std::optional<std::string>(const std::string&)>& find);

}  // namespace vd::app::meeting_files
