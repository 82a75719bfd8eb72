#pragma once

// The transcript widgets the meeting page places: the transcript tab, the
// voices and attendees sections, the rename card and the save dialogs.

#include "app/MeetingWorkspace/Transcript/AttendeeBindings.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/view/MeetingAttendeesView.hpp"
#include "app/MeetingWorkspace/Transcript/view/SaveDialogs.hpp"
#include "app/MeetingWorkspace/Transcript/view/SpeakerNameViews.hpp"
#include "app/MeetingWorkspace/Transcript/view/TranscriptTabView.hpp"
#include "app/MeetingWorkspace/Transcript/view/VoicesSection.hpp"
