#pragma once

// What the meeting page uses of the transcript room: the transcript tab's
// model, the speaker naming model shared by every speaker label of the
// page, and the attendee list's controller with its service bindings.

#include "app/MeetingWorkspace/Transcript/MeetingAttendeesController.hpp"
#include "app/MeetingWorkspace/Transcript/SpeakerNamingModel.hpp"
#include "app/MeetingWorkspace/Transcript/SpeakerPeople.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptRules.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptTabModel.hpp"
