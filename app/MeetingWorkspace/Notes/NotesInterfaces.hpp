#pragma once

// The notes room as other rooms see it: the notes format read into its
// rich-text form and written back, the agenda HTML the service keeps, and
// whether a notes file reads as notes.

#include "app/MeetingWorkspace/Notes/NotesAgendaHtml.hpp"
#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"
#include "app/MeetingWorkspace/Notes/NotesText.hpp"
