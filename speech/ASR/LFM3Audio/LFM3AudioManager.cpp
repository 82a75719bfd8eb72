/*
 * Turns speech into text along two paths that share one encoder and one backbone: clips are cut
 * into independent segments, live audio is decoded in chunks of 96 frames. Both put the encoder's
 * rows at placeholder ids in a prompt, then feed each chosen token back until a stop token or a
 * limit. The gate covers the model work and is taken before the short lock on the live session,
 * never while that lock is held. An append works on a copy of the live state and stores it only if
 * its session is still current.
 */
#include "speech/ASR/LFM3Audio/LFM3AudioManager.hpp"

#include <chrono>

#include "platform/exec/Elapsed.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioConfig.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioCoreAIBackbone.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "speech/Shared/AudioConverter.hpp"

namespace vd::speech {

namespace {

constexpr std::int64_t kRow = LFM3AudioCoreMLEncoder::rowWidth;
// At a 10 ms hop a chunk spans 960 ms: the first needs 400 + 95 * 160 = 15600 samples, each later
// one 15360 more.
constexpr std::int64_t kChunkFrames = 96;
constexpr std::int64_t kRestartEvery = 31;

// Blank text gives an empty string, since the second loop stops at begin and end cannot wrap below
// zero.
std::string trimmed(const std::string& text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

void checkLanguage(const std::optional<std::string>& language) {
    if (language) LFM3AudioConfig::checkLanguageName(*language);
}

}  // namespace

// A moved-from holder has a null gate, so one acquire leads to exactly one release. The gate must
// outlive its holder.
LFM3AudioGate::Held::~Held() {
    if (gate_) gate_->release();
}

LFM3AudioGate::Held::Held(Held&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }

LFM3AudioGate::Held LFM3AudioGate::acquire() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    // Both conditions matter: the ticket keeps arrival order, and held_ keeps a second caller out
    // until release.
    turn_.wait(lock, [&] { return !held_ && serving_ == ticket; });
    held_ = true;
    return Held(*this);
}

void LFM3AudioGate::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        ++serving_;
    }
    // Each waiter tests its own ticket, so all must wake; waking just one could pick a caller
    // whose turn has not come and leave the right one asleep.
    turn_.notify_all();
}

// A snapshot only: it can be false while the next ticket's owner is still waking up.
bool LFM3AudioGate::busy() const {
    std::lock_guard lock(mutex_);
    return held_;
}

// Must stay copyable, because an append works on a copy. The session number tells this session
// from one started after a cancel.
struct LFM3AudioManager::LiveState {
    explicit LiveState(std::uint64_t session, const LFM3AudioLogMel& mel) : session(session), melStream(mel) {}

    std::uint64_t session;
    // The encoder's state is reset and the backbone made ready by the
    // session's first append, under the gate.
    bool started = false;
    LFM3AudioMelStream melStream;
    LFM3AudioEncoderPlanner planner{LFM3AudioConfig::liveEncoderTokens, 31, 32};
    // Frames waiting for a full chunk; fewer than 96 remain after each successful append.
    LFM3AudioMelBuffer melBuffer;
    // Ids to feed ahead of the next chunk's audio rows: the prompt after a restart, otherwise the
    // refeed ids left by the previous chunk.
    std::vector<std::int32_t> pendingIds;
    bool fresh = true;
    std::int64_t chunks = 0;
    // Accepted tokens of the whole session, kept across backbone restarts and decoded together for
    // each transcript.
    std::vector<std::int32_t> tokens;
};

LFM3AudioManager::LFM3AudioManager(Parts parts)
    : backend_(parts.backend),
      includesSpeech_(parts.includesSpeech),
      tokenizer_(std::move(parts.tokenizer)),
      languageModel_(std::move(parts.languageModel)),
      encoder_(std::move(parts.encoder)),
      speech_(std::move(parts.speech)) {
    if (!tokenizer_ || !languageModel_ || !encoder_)
        throw LFM3AudioError::modelNotFound("LFM3-Audio tokenizer, backbone or encoder");
    const auto prompt = LFM3AudioConfig::liveAsrPrompt();
    livePrompt_ = tokenizer_->encode(prompt);
}

// Defined here because destroying live_ needs the complete LiveState.
LFM3AudioManager::~LFM3AudioManager() = default;

LFM3AudioTranscription LFM3AudioManager::transcribe(std::span<const float> samples,
                                                    const std::optional<std::string>& language) {
    {
        // The lock is dropped before waiting for the gate: an append holds the gate while it takes
        // this lock, so keeping it here could deadlock.
        std::lock_guard lock(liveMutex_);
        if (live_) throw LFM3AudioError::liveSessionActive();
    }
    checkLanguage(language);
    const auto held = gate_.acquire();
    const auto start = std::chrono::steady_clock::now();
    LFM3AudioTranscription result;
    std::string text;
    for (const auto segment : LFM3AudioConfig::splitLongAudio(samples, 30, 40, 5, 16000)) {
        const auto ids = transcribeSegment(segment, language);
        result.tokenCount += static_cast<std::int64_t>(ids.size());
        const auto piece = trimmed(tokenizer_->decode(ids, true));
        // Blank segments add no separator, but their tokens still count in tokenCount.
        if (piece.empty()) continue;
        if (!text.empty()) text += ' ';
        text += piece;
    }
    result.text = std::move(text);
    result.audioDuration = static_cast<double>(samples.size()) / 16000.0;
    result.processingTime = vd::exec::secondsSince(start);
    return result;
}

LFM3AudioTranscription LFM3AudioManager::transcribe(const std::filesystem::path& file,
                                                    const std::optional<std::string>& language) {
    {
        std::lock_guard lock(liveMutex_);
        if (live_) throw LFM3AudioError::liveSessionActive();
    }
    // Checked before the file is converted, so a bad language name fails early; the conversion is
    // not part of processingTime.
    checkLanguage(language);
    const auto samples = AudioConverter().resampleAudioFile(file);
    return transcribe(std::span<const float>(samples), language);
}

std::vector<std::int32_t> LFM3AudioManager::transcribeSegment(std::span<const float> samples,
                                                              const std::optional<std::string>& language) {
    const auto rows = encoder_->encode(mel_(samples));
    const auto prompt = LFM3AudioConfig::asrPrompt(language);
    auto ids = tokenizer_->encode(prompt.prefix);
    // One placeholder per row of kRow values keeps the ids and the rows in step.
    ids.insert(ids.end(), rows.size() / static_cast<std::size_t>(kRow), LFM3AudioConfig::Token::audioPlaceholder);
    const auto suffix = tokenizer_->encode(prompt.suffix);
    ids.insert(ids.end(), suffix.begin(), suffix.end());

    const LFM3AudioWant want{LFM3AudioWant::Token{LFM3AudioConfig::batchSuppress()}};
    // Each segment starts from an empty context, so nothing carries over from the one before.
    languageModel_->reset();
    auto t = languageModel_
                 ->feed({LFM3AudioRows::Mixed{std::move(ids), rows, LFM3AudioConfig::Token::audioPlaceholder}}, want)
                 .token;
    std::vector<std::int32_t> out;
    // The end token is never stored, and a segment that does not reach one stops at 1024 tokens.
    while (!LFM3AudioConfig::Token::eos().contains(t) && out.size() < maxSegmentTokens) {
        out.push_back(t);
        t = languageModel_->feed({LFM3AudioRows::Tokens{{t}}}, want).token;
    }
    return out;
}

void LFM3AudioManager::startLiveTranscription() {
    std::lock_guard lock(liveMutex_);
    if (live_) throw LFM3AudioError::liveSessionActive();
    live_ = std::make_unique<LiveState>(++sessions_, mel_);
}

std::string LFM3AudioManager::appendLiveAudio(std::span<const float> samples) {
    const auto held = gate_.acquire();
    std::unique_ptr<LiveState> work;
    {
        std::lock_guard lock(liveMutex_);
        if (!live_) throw LFM3AudioError::noLiveSession();
        // Working on a copy lets readers and cancel proceed during decoding; they see the
        // transcript of the last completed append.
        work = std::make_unique<LiveState>(*live_);
    }
    const auto endIfCurrent = [&] {
        std::lock_guard lock(liveMutex_);
        if (live_ && live_->session == work->session) live_.reset();
    };
    try {
        // The first append does this under the gate, as starting a session does not touch the
        // models and another operation may be using them.
        if (!work->started) {
            encoder_->resetState();
            languageModel_->prepare(13);
            work->started = true;
        }
        work->melBuffer.append(work->melStream.push(samples, false));
        // With 50 frames buffered and 150 new ones, two chunks are decoded and 8 frames stay.
        while (work->melBuffer.frames >= kChunkFrames) {
            const auto chunk = work->melBuffer.columns(0, kChunkFrames);
            work->melBuffer = work->melBuffer.columns(kChunkFrames, work->melBuffer.frames);
            transcribeLiveChunk(chunk, false, *work);
        }
    } catch (...) {
        // The encoder and the backbone have moved on past the state this
        // session holds: later chunks would decode on mismatched state.
        endIfCurrent();
        throw;
    }
    const auto text = decodeLive(*work);
    std::lock_guard lock(liveMutex_);
    // A session cancelled or replaced meanwhile keeps what it is now.
    if (live_ && live_->session == work->session) live_ = std::move(work);
    return text;
}

std::string LFM3AudioManager::finishLiveTranscription() {
    const auto held = gate_.acquire();
    std::unique_ptr<LiveState> state;
    {
        std::lock_guard lock(liveMutex_);
        if (!live_) throw LFM3AudioError::noLiveSession();
        // Taking the state out first ends the session even if a later step throws.
        state = std::move(live_);
    }
    if (!state->started) {
        encoder_->resetState();
        languageModel_->prepare(13);
        state->started = true;
    }
    state->melBuffer.append(state->melStream.push({}, true));
    // Strictly greater, so exactly 96 frames go to the final call instead of leaving it empty; 98
    // frames give a chunk of 96 and a final one of 2.
    while (state->melBuffer.frames > kChunkFrames) {
        const auto chunk = state->melBuffer.columns(0, kChunkFrames);
        state->melBuffer = state->melBuffer.columns(kChunkFrames, state->melBuffer.frames);
        transcribeLiveChunk(chunk, false, *state);
    }
    transcribeLiveChunk(state->melBuffer, true, *state);
    return trimmed(decodeLive(*state));
}

std::string LFM3AudioManager::liveTranscript() const {
    std::lock_guard lock(liveMutex_);
    return live_ ? decodeLive(*live_) : std::string();
}

void LFM3AudioManager::cancelLiveTranscription() {
    std::lock_guard lock(liveMutex_);
    live_.reset();
}

std::string LFM3AudioManager::decodeLive(const LiveState& state) const {
    return tokenizer_->decode(state.tokens, true);
}

void LFM3AudioManager::transcribeLiveChunk(const LFM3AudioMelBuffer& chunk, bool isFinal, LiveState& state) {
    std::vector<LFM3AudioHalf> rows;
    encoder_->run(state.planner.push(chunk, isFinal), LFM3AudioConfig::liveEncoderTokens, rows);
    // Bounds the backbone's context: chunks 32, 63 and so on start again from the prompt, which
    // replaces any refeed ids. Tokens already accepted stay in the transcript.
    if (state.fresh || (state.chunks >= 1 && state.chunks % kRestartEvery == 0)) {
        languageModel_->reset();
        state.pendingIds = livePrompt_;
        state.fresh = false;
    }
    ++state.chunks;
    const auto n = static_cast<std::int64_t>(rows.size()) / kRow;
    // Without rows the pending ids wait for the next chunk; the final chunk still feeds them so
    // that remaining text can come out.
    if (n == 0 && !(isFinal && !state.pendingIds.empty())) return;
    auto ids = std::move(state.pendingIds);
    state.pendingIds.clear();
    ids.insert(ids.end(), static_cast<std::size_t>(n), LFM3AudioConfig::Token::audioPlaceholder);
    const LFM3AudioWant want{
        LFM3AudioWant::Token{isFinal ? LFM3AudioConfig::liveSuppressFinal() : LFM3AudioConfig::liveSuppress()}};
    auto t =
        languageModel_
            ->feed({LFM3AudioRows::Mixed{std::move(ids), std::move(rows), LFM3AudioConfig::Token::audioPlaceholder}},
                   want)
            .token;
    const int budget = isFinal ? 96 : 48;
    int accepted = 0;
    while (true) {
        if (t == LFM3AudioConfig::liveChunkEnd) break;
        if (isFinal && LFM3AudioConfig::liveFinalStop().contains(t)) return;
        state.tokens.push_back(t);
        ++accepted;
        t = languageModel_->feed({LFM3AudioRows::Tokens{{t}}}, want).token;
        // Tested after the feed, so the backbone has seen every accepted token even when the
        // budget ends the chunk; the token chosen last is dropped.
        if (accepted == budget) break;
    }
    if (!isFinal) state.pendingIds = LFM3AudioConfig::liveRefeed();
}

}  // namespace vd::speech
