#pragma once

// `--export-meeting <id> <folder>`: exports one stored meeting, cut to its
// kept range, into FOLDER (created with its parents) as "<id>.m4a" (or
// ".mp4" for a meeting with screen clips, "/" and ":" made "-"), and prints
// one line:
//
//   <id> | no such meeting                      (exit 1)
//   <id> | FAILED <description> [<details>]      (exit 1)
//   <id> | audio 0.0-60.0s | <folder>/<id>.m4a   (exit 0)
//
// An id is only looked up as one plain name inside the recordings folder.

#include <ostream>
#include <string>

#include "app/Meetings/Export/MeetingExport.hpp"

namespace vd::app::ExportMeetingCommand {

// Runs the export with the meetings of LIBRARY, printing to OUT; returns
// the exit status.
int run(const std::string& id, const std::string& folder, const std::filesystem::path& library,
        const MeetingExport::Services& services, std::ostream& out);

// SECONDS in its shortest form that reads back the same, with at least one
// digit after the point ("0.0", "42.5", "95.25").
std::string shortestSeconds(double seconds);

}  // namespace vd::app::ExportMeetingCommand
