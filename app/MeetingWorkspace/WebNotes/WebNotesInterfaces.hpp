#pragma once

// What the meeting page uses of the web notes room: the editor bridge and
// live co-editing (the editor widget is in view/).

#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesController.hpp"
