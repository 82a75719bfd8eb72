#pragma once

// The audio language model's fixed vocabulary: which backbone form runs,
// the special token ids and the sets the text decoder suppresses or stops
// on, the chat prompts for recognition, live recognition and speech, the
// cutting of long audio at quiet points, and the free-disk probe of model
// loading.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

// Where the language-model backbone runs: Core ML stage models, or a Core
// AI bundle.
enum class LFM3AudioBackend { coreML, coreAI };

inline constexpr std::array<LFM3AudioBackend, 2> kAllLFM3AudioBackends = {LFM3AudioBackend::coreML,
                                                                          LFM3AudioBackend::coreAI};
// "coreml", "coreai".
std::string_view rawValue(LFM3AudioBackend backend);
// Exactly those two texts; anything else (other case included) gives none.
std::optional<LFM3AudioBackend> lfm3AudioBackendFromRawValue(std::string_view raw);

namespace LFM3AudioConfig {

using TokenSet = std::set<std::int32_t>;

namespace Token {
// The audio placeholder the recognisers put in prompts, one per audio row.
inline constexpr std::int32_t audioPlaceholder = 125031;
// Both placeholder ids; never chosen while decoding text.
const TokenSet& placeholders();
// End of a batch segment or of speech synthesis.
const TokenSet& eos();
}  // namespace Token

// Prefill sizes whose backbone functions are opened on first use.
const std::set<int>& deferredPrefillRows();
// Rows per call of the whole-segment encoder functions (beside the live 12).
inline constexpr std::array<int, 2> offlineEncoderTokens = {96, 375};
inline constexpr int liveEncoderTokens = 12;

// What the text decoder suppresses, and where it stops.
const TokenSet& batchSuppress();
const TokenSet& liveSuppress();
const TokenSet& liveSuppressFinal();
inline constexpr std::int32_t liveChunkEnd = 125014;
const TokenSet& liveFinalStop();
// The ids left pending for the next live chunk after a non-final one stops.
const std::vector<std::int32_t>& liveRefeed();

struct AsrPrompt {
    std::string prefix;
    std::string suffix;
};

// The recognition prompt around the audio placeholders; with a language
// name, the instruction names it.
AsrPrompt asrPrompt(const std::optional<std::string>& language = std::nullopt);
// Used whole before the first audio of a live session.
std::string_view liveAsrPrompt();
std::string ttsPrompt(std::string_view text, std::string_view language, std::string_view dadez);
// A language name goes into a prompt as it is: one holding a chat marker
// ("<|") or a line break would rewrite the prompt. Throws LFM3AudioError
// processingFailed for such a name.
void checkLanguageName(const std::string& language);

// Cuts SAMPLES into consecutive slices (views, no copies) covering them
// without gaps: audio up to SINGLEPASS seconds stays whole; longer audio is
// cut before every MAXSEGMENT seconds in the middle of the quietest 20 ms of
// the last SEARCH seconds before the mark (the first of equally quiet
// windows wins), the last slice at most MAXSEGMENT seconds. Durations and
// the rate must be positive; a rate below 50 Hz still gets one-sample
// windows.
std::vector<std::span<const float>> splitLongAudio(std::span<const float> samples, double maxSegment = 30,
                                                   double singlePass = 40, double search = 5, int sampleRate = 16000);

// Whether the system has the runtime of the backbone's bundle form. Linux
// has none: the bundle form is refused and the stage-model form is used.
bool coreAIRuntimeAvailable();
// The refusal's text.
std::string_view coreAIUnavailableMessage();

// Bytes available to this user on the volume of the user's cache folder
// (the temporary folder when that cannot be asked); none when neither
// answers.
std::optional<std::int64_t> freeDiskBytes();

}  // namespace LFM3AudioConfig

}  // namespace vd::speech
