#pragma once

// The command-line mode "--refinalize <ids…>": runs the final pass again
// over meetings stored in the library and replaces their transcripts. Each
// meeting is worked on through copies of its two tracks in a private
// temporary folder; its record and transcript are backed up into the
// library's "refinalize-backup" folder before they are rewritten, under
// the id of the record file that was read, and one line per meeting
// reports what happened. A record that names files outside the library is
// unreadable. The tracks, the mix and the notes are never touched.

#include <ostream>
#include <string>
#include <vector>

namespace vd::app {

class RefinalizeMeetings {
public:
    static constexpr const char* kBackupFolder = "refinalize-backup";

    // Processes the ids in order, one line each on OUT, and returns the
    // exit status: 0, whatever happened to the individual meetings (each
    // line says it).
    // MODEL is the speech model the passes run with (the chosen one).
    static int run(const std::vector<std::string>& ids, const std::string& model, std::ostream& out);
};

}  // namespace vd::app
