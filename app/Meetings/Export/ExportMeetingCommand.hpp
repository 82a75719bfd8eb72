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

#include <functional>
#include <ostream>
#include <string>

#include "app/Meetings/Export/MeetingExport.hpp"
#include "platform/exec/CancelToken.hpp"

namespace vd::app::ExportMeetingCommand {

// Runs the export with the meetings of LIBRARY, printing to OUT; returns
// the exit status. CANCEL stops the export as a failed one (its unfinished
// file removed).
int run(const std::string& id, const std::string& folder, const std::filesystem::path& library,
        const MeetingExport::Services& services, std::ostream& out,
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

// Runs WORK on the executor with a token that SIGINT and SIGTERM cancel
// while it runs, and returns its result: an export interrupted from the
// terminal stops as a cancelled one does, removing its unfinished file,
// instead of dying with it left in the folder. The calling thread waits
// for the work and for the signals; the handlers in place before come back
// afterwards.
int runCancellingOnSignals(const std::function<int(const vd::exec::CancelToken&)>& work);

// SECONDS in its shortest form that reads back the same, with at least one
// digit after the point ("0.0", "42.5", "95.25").
std::string shortestSeconds(double seconds);

}  // namespace vd::app::ExportMeetingCommand
