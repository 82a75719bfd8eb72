#pragma once

// Notes in the Markdown form turned into the service's agenda HTML, the
// format of its web notes editor. Pure.

#include <QString>

#include <string_view>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"

namespace vd::app::notes {

// MARKERS decide which task lines show as done: an approved task marker
// with exactly the line's text.
QString agendaHtml(const QString& markdown, const std::vector<MeetingMarker>& markers);

// Whether BYTES read from a notes HTML file can be notes: they are written
// as UTF-8 text, so a file with an invalid sequence or a NUL byte is damaged
// or something else's.
bool readsAsNotesHtml(std::string_view bytes);

}  // namespace vd::app::notes
