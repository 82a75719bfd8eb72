#pragma once

// The notes editor other rooms embed: the native editor's controller and its
// text view, for where the web editor cannot run.

#include "app/MeetingWorkspace/Notes/NotesEditorController.hpp"
#include "app/MeetingWorkspace/Notes/NotesInterfaces.hpp"
#include "app/MeetingWorkspace/Notes/view/NotesTextView.hpp"
