#pragma once

namespace vd::speech {

// Where a live stream of audio comes from: the user's microphone or the
// system audio (the far end of a call).
enum class AudioSource { microphone, system };

}  // namespace vd::speech
