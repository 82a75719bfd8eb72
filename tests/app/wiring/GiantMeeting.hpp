#pragma once

// A giant meeting in the library, as a damaged or hostile record holds one:
// one transcript segment of 20 MB ("segment"), 200,000 voices who all
// spoke ("voices"), a record naming 200,000 speakers of whom 2,000 spoke
// ("keys"), or an ordinary meeting to measure beside them ("small").
// Written by the process that starts the page's, so the page's own memory
// is what is measured.

#include <string>

#include "app/Meetings/Library/LibraryInterfaces.hpp"

namespace vd::test {

// The id of the meeting of KIND.
std::string giantMeetingId(const std::string& kind);
// Writes the meeting of KIND into the library folder and returns its record.
vd::app::StoredMeeting writeGiantMeeting(const std::string& kind);

}  // namespace vd::test
