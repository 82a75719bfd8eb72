#pragma once

// What other rooms use of a recording's pending setup: the model a setup
// view edits before the session starts the recording.

#include "app/Meetings/Session/MeetingRecordingSetup.hpp"
