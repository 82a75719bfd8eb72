#pragma once

// Rewrites a phoneme string in the American form of the Misaki alphabet
// into the British form: the neural model only knows American English, so a
// British voice passes its answers through this before speaking them.

#include <string>
#include <string_view>

namespace vd::speech::MisakiBritishFallback {

// Symbol swaps (O→Q, ᵻ→ɪ, taps and glottal stops → t), the non-rhotic r
// (dropped or turned into length or a schwa unless a vowel follows), and
// the British vowel qualities (æ→a, ɑ→ɒ unless long). Never fails.
std::string fromAmerican(std::string_view american);

}  // namespace vd::speech::MisakiBritishFallback
