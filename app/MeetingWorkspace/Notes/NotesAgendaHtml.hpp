#pragma once

// Notes in the Markdown form turned into the service's agenda HTML, the
// format of its web notes editor. Pure.

#include <QString>

#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"

namespace vd::app::notes {

// MARKERS decide which task lines show as done: an approved task marker
// with exactly the line's text.
QString agendaHtml(const QString& markdown, const std::vector<MeetingMarker>& markers);

}  // namespace vd::app::notes
