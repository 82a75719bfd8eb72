#include "app/Meetings/Capture/CaptureEngine.hpp"
#include "platform/crypto/Uuid.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "app/Meetings/Capture/CaptureError.hpp"
#include "app/core/Log.hpp"
#include "app/core/MicDevices.hpp"
#include "app/core/Permissions.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/exec/Elapsed.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const CaptureEngine::meetingAudioUnavailable =
    "Meeting audio is unavailable: the sound output has no monitor to record it from. Choose an output device in "
    "the sound settings, or turn off meeting audio to record only your microphone.";

namespace {

constexpr float gainTarget = 0.7f;
constexpr auto levelInterval = std::chrono::milliseconds(100);
// How long a source may deliver nothing before its meter reads quiet.
constexpr auto sourceStalledAfter = std::chrono::milliseconds(500);
// The call is taken as sounding for this long after a chunk of it above
// kFarEndSounds: the canceller may hold the microphone up to 2 s, so the
// microphone frames of that moment come through this much later.
constexpr auto farEndLingers = std::chrono::milliseconds(2500);
constexpr float kFarEndSounds = 0.01f;
// How far behind the microphone the call's silent lead-in stays: a chunk's length and then some.
constexpr std::uint64_t leadInMargin = CaptureEngine::trackRate / 10;
// How long a stop waits at most for the audio heard up to it.
constexpr auto kStopCatchUp = std::chrono::seconds(1);
// How long a change of the pause or the mute is kept for the chunks that
// come after their moment.
constexpr auto kChangesKept = std::chrono::seconds(10);

std::unique_ptr<Decimator> makeDecimator() { return std::make_unique<Decimator>(3, 48000.0, 7000.0, 127); }

}  // namespace

CaptureEngine::CaptureEngine(Config config)
    : config_(std::move(config)),
      lastMicWrite_(Clock::now()),
      microphone_(MeetingMicrophone::streamAnswerTime),
      systemAudio_(MeetingMicrophone::streamAnswerTime) {
    mic_.decimator = makeDecimator();
    system_.decimator = makeDecimator();
}

CaptureEngine::~CaptureEngine() { stop(); }

// ---------------------------------------------------------------- state

void CaptureEngine::setOptions(const MeetingAudioOptions& options) { options_.set(options); }

MeetingAudioOptions CaptureEngine::options() const { return options_.get(); }

void CaptureEngine::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    if (paused != paused_) {
        micMark_.reset();  // the meeting's clock stops meanwhile
        noteChange(pauseChanges_, paused);
    }
    paused_ = paused;
}

void CaptureEngine::noteChange(std::deque<Change>& changes, bool on) {
    const auto now = Clock::now();
    changes.push_back({now, on});
    // A chunk comes a few tenths of a second after its moment at most; the
    // changes alternate, so those older than any chunk can go.
    while (!changes.empty() && now - changes.front().at > kChangesKept) changes.pop_front();
}

bool CaptureEngine::onAt(const std::deque<Change>& changes, bool now, Clock::time_point at) {
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        if (change->at <= at) return change->on;
    }
    return changes.empty() ? now : !changes.front().on;
}

std::vector<CaptureEngine::MicSpan> CaptureEngine::piecesOf(CapturedAt capturedAt, std::size_t n) const {
    if (!capturedAt) return {{n, paused_, micMuted_}};
    std::vector<std::size_t> cuts;
    for (const auto* changes : {&pauseChanges_, &muteChanges_}) {
        for (const auto& change : *changes) {
            const std::int64_t offset = samplesFrom(*capturedAt, change.at);
            if (offset > 0 && static_cast<std::size_t>(offset) < n) cuts.push_back(static_cast<std::size_t>(offset));
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(n);
    std::vector<MicSpan> pieces;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        if (cut <= from) continue;
        // Asked at the piece's middle, clear of where a cut was rounded to.
        const auto middle = *capturedAt + vd::audio::CaptureStream::lengthOf((from + cut) / 2.0, trackRate);
        const bool paused = onAt(pauseChanges_, paused_, middle);
        const bool muted = onAt(muteChanges_, micMuted_, middle);
        if (!pieces.empty() && pieces.back().paused == paused && pieces.back().muted == muted) {
            pieces.back().count += cut - from;
        } else {
            pieces.push_back({cut - from, paused, muted});
        }
        from = cut;
    }
    return pieces;
}

bool CaptureEngine::paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

void CaptureEngine::setMicMuted(bool muted) {
    std::lock_guard lock(mutex_);
    if (muted != micMuted_) noteChange(muteChanges_, muted);
    micMuted_ = muted;
}

bool CaptureEngine::micMuted() const {
    std::lock_guard lock(mutex_);
    return micMuted_;
}

bool CaptureEngine::systemAudioActive() const { return systemAudioActive_.get(); }

std::optional<fs::path> CaptureEngine::micURL() const { return micURL_.get(); }

std::optional<fs::path> CaptureEngine::systemURL() const { return systemURL_.get(); }

double CaptureEngine::elapsedSeconds() const {
    std::lock_guard lock(mutex_);
    if (!mic_.writer) return stoppedSeconds_;
    double seconds = static_cast<double>(micClockSamples_) / trackRate;
    if (!paused_) {
        // Smooth between deliveries, never more than a tenth of a second ahead.
        const double since = vd::exec::secondsSince(lastMicWrite_);
        seconds += std::clamp(since, 0.0, 0.1);
    }
    return seconds;
}

// ---------------------------------------------------------------- files

int CaptureEngine::repairInterruptedTracks(const fs::path& directory, const std::vector<fs::path>& skip) {
    int repaired = 0;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool track =
            (name.rfind("mic_", 0) == 0 || name.rfind("system_", 0) == 0) && it->path().extension() == ".wav";
        if (!track || std::find(skip.begin(), skip.end(), it->path()) != skip.end()) continue;
        try {
            if (WavWriter::repairHeader(it->path())) ++repaired;
        } catch (const std::exception& e) {
            Log::line("capture: could not repair " + name + ": " + e.what());
        }
    }
    if (repaired > 0)
        Log::line("capture: repaired the header of " + std::to_string(repaired) + " interrupted track(s)");
    return repaired;
}

// ---------------------------------------------------------------- sources

void CaptureEngine::openMicrophone(const std::string& uid, ChunkHandler onChunk, EndHandler onEnded) {
    const vd::audio::Source source = MeetingMicrophone::configure(uid);
    if (source.rate == 0 || source.channels == 0) {
        throw CaptureEngineError(CaptureEngineError::noMicrophoneInput, "No microphone input available");
    }
    try {
        // The server converts the device's own format to 48 kHz mono floats.
        microphone_.start(source.name, {trackRate, 1}, std::move(onChunk), std::move(onEnded));
    } catch (const vd::audio::AudioError& e) {
        if (e.code() == vd::audio::AudioError::Code::noSuchDevice)
            throw CaptureError("The selected microphone isn't connected.");
        throw;
    }
}

void CaptureEngine::openSystemAudio(ChunkHandler onChunk, EndHandler onEnded) {
    // Asked on the connection the sound probes share, bounded as they are,
    // rather than on one of its own per recording that a server that
    // stopped answering would hold for half a minute.
    std::optional<std::string> sink;
    std::optional<std::string> monitor;
    const bool answered = Permissions::askSoundServer([&](vd::audio::PulseClient& client) {
        sink = client.defaultSinkName();
        monitor = sink ? client.defaultSinkMonitor() : std::nullopt;
    });
    if (!answered) {
        if (Permissions::soundServerSilent()) throw std::runtime_error(MicDevices::serverNotAnswering);
        throw std::runtime_error("no sound server is running");
    }
    if (!sink) {
        throw CaptureEngineError(CaptureEngineError::noOutputDevice,
                                 "No output device to record system audio from — recording mic only");
    }
    if (!monitor) {
        throw CaptureEngineError(CaptureEngineError::noMonitor, "The output device offers no system audio to record");
    }
    systemAudio_.start(*monitor, {trackRate, 1}, std::move(onChunk), std::move(onEnded));
}

void CaptureEngine::closeSources() {
    microphone_.stop();
    systemAudio_.stop();
}

// ---------------------------------------------------------------- start and stop

CaptureFiles CaptureEngine::start() {
    std::lock_guard life(lifecycle_);
    const MeetingAudioOptions options = options_.get();
    // No call audio is recorded until its source opens: a start that fails
    // at any step, or goes on without it, says so.
    systemAudioActive_.set(false);
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
    }
    const fs::path dir = config_.directory ? *config_.directory : MeetingStore::directory();
    const std::string uuid = vd::crypto::Uuid::random().uuidString();
    const fs::path micPath = dir / ("mic_" + uuid + ".wav");
    const fs::path systemPath = dir / ("system_" + uuid + ".wav");

    WavWriter::Options writerOptions;
    writerOptions.sampleRate = trackRate;
    writerOptions.checkpointInterval = std::chrono::seconds(5);
    writerOptions.exclusive = true;
    writerOptions.dataByteLimit = config_.trackByteLimit;
    {
        auto micWriter = std::make_unique<WavWriter>(micPath, writerOptions);
        std::lock_guard lock(mutex_);
        mic_.writer = std::move(micWriter);
    }
    micURL_.set(micPath);
    {
        auto systemWriter = std::make_unique<WavWriter>(systemPath, writerOptions);
        std::lock_guard lock(mutex_);
        system_.writer = std::move(systemWriter);
    }
    systemURL_.set(systemPath);
    {
        std::lock_guard lock(mutex_);
        mic_.decimator = makeDecimator();
        system_.decimator = makeDecimator();
        mic_.remainder.clear();
        system_.remainder.clear();
        mic_.unwritten = system_.unwritten = 0;
        paused_ = false;
        micMuted_ = false;
        pauseChanges_.clear();
        muteChanges_.clear();
        failed_ = false;
        halt_.reset();
        writeErrorReported_ = false;
        stoppedSeconds_ = 0;
        micClockSamples_ = 0;
        systemOpen_ = systemHeard_ = micHeard_ = false;
        micMark_.reset();
        systemLeadIn_ = 0;
        micSpans_.clear();
        micGain_ = 1.0f;
        lastFarEndSound_.reset();
        micLevel_ = systemLevel_ = 0;
        lastMicChunk_.reset();
        lastSystemChunk_.reset();
        lastMicWrite_ = Clock::now();
    }

    auto removeFiles = [&] {
        std::error_code ec;
        fs::remove(micPath, ec);
        fs::remove(systemPath, ec);
    };

    {
        std::lock_guard lock(mutex_);
        openedAt_ = Clock::now();
    }
    try {
        openMicrophone(options.microphoneUID,
                       [this, generation](const float* samples, std::size_t n, CapturedAt at) {
                           onMicChunk(generation, samples, n, at);
                       },
                       [this, generation](const std::string& reason) { onMicEnded(generation, reason); });
    } catch (...) {
        stopLocked();
        removeFiles();
        throw;
    }

    if (!options.includeSystemAudio) {
        std::lock_guard lock(mutex_);
        aec_.reset();
        return {micPath, systemPath};
    }
    std::uint64_t stream;
    {
        std::lock_guard lock(mutex_);
        stream = systemStream_ = nextSystemStream_++;
    }
    try {
        openSystemAudio(
            [this, stream](const float* samples, std::size_t n, CapturedAt at) {
                onSystemChunk(stream, samples, n, at);
            },
            [this, stream](const std::string& reason) { onSystemEnded(stream, reason); });
        auto aec = AcousticEchoCanceller::make(trackRate);
        systemAudioActive_.set(true);
        std::lock_guard lock(mutex_);
        systemOpen_ = systemStream_ == stream;
        aec_ = std::move(aec);  // absent: the recording goes on without echo cancellation
    } catch (const std::exception& e) {
        if (options.requireSystemAudio) {
            stopLocked();
            removeFiles();
            throw CaptureError(meetingAudioUnavailable);
        }
        {
            std::lock_guard lock(mutex_);
            systemStream_ = 0;
            aec_.reset();
        }
        Log::line(std::string("capture: system audio unavailable — recording mic-only: ") + e.what());
    }
    return {micPath, systemPath};
}

void CaptureEngine::stop() {
    std::lock_guard life(lifecycle_);
    // What the sources heard up to the stop may still be on its way: held
    // by the server, or behind a callback a busy machine runs late, by as
    // much as a few tenths of a second. It is the end of the recording, so
    // it is taken before the tracks close; a source that delivers nothing
    // holds the stop no longer than the bound.
    const auto deadline = Clock::now() + kStopCatchUp;
    microphone_.catchUp(deadline);
    systemAudio_.catchUp(deadline);
    stopLocked();
}

void CaptureEngine::stopLocked() {
    {
        std::lock_guard lock(mutex_);
        // Chunks still on their way belong to this run: drop them.
        ++generation_;
        systemStream_ = 0;
        systemOpen_ = false;
    }
    closeSources();
    Delivery delivery;
    {
        std::lock_guard lock(mutex_);
        if (aec_) {
            // The canceller's last held samples are still written and framed
            // under the pause and mute state they arrived with.
            releaseMic(aec_->flush(), delivery);
            delivery.logLines.push_back(aec_->summary());
            aec_.reset();
        }
        micSpans_.clear();
        // The stop completes the tracks in any case.
        halt_.reset();
        if (mic_.writer) {
            stoppedSeconds_ = static_cast<double>(micClockSamples_) / trackRate;
            try {
                mic_.writer->finalizeFile();
            } catch (const std::exception& e) {
                delivery.logLines.push_back(std::string("capture: could not complete the microphone track: ") +
                                            e.what());
            }
        }
        if (system_.writer) {
            try {
                system_.writer->finalizeFile();
            } catch (const std::exception& e) {
                delivery.logLines.push_back(std::string("capture: could not complete the system track: ") + e.what());
            }
        }
        mic_.writer.reset();
        system_.writer.reset();
    }
    deliver(delivery);
}

// ---------------------------------------------------------------- the chain

void CaptureEngine::onMicChunk(std::uint64_t generation, const float* samples, std::size_t n,
                               CapturedAt capturedAt) {
    if (n == 0) return;
    Delivery delivery;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        lastMicChunk_ = Clock::now();
        if (!micHeard_) {
            micHeard_ = true;
            // A microphone that takes its time to start (a device waking
            // from suspend, a headset switching profile) never hands over
            // what it heard before: that time is silence on its track, or
            // everything it records would sit earlier than the call's audio
            // of the same moment, by as long as it took. Where the server
            // says when the chunk was captured, that places it: a callback
            // run late, on a busy machine, does not move it.
            const std::uint64_t first = firstChunkSinceOpened(capturedAt, n);
            if (!paused_ && first > 0) padMicTrack(first, delivery);
        }
        // Each piece as the meeting was when it was heard: a chunk begun
        // before a pause or a mute and come after it keeps what was said
        // before it (the end of what the user said before pausing or
        // stopping), and one begun in a pause or a mute and come after it
        // ends keeps nothing of the paused part and only silence of the
        // muted one.
        const std::vector<MicSpan> pieces = piecesOf(capturedAt, n);
        std::size_t written = 0;
        for (const auto& piece : pieces) written += piece.paused ? 0 : piece.count;
        if (paused_ || !capturedAt) {
            micMark_.reset();
        } else {
            // Where the chunk's first written sample goes, past a paused
            // piece in front of it.
            const std::size_t skipped = pieces.front().paused ? pieces.front().count : 0;
            micMark_ = Mark{micClockSamples_, *capturedAt + vd::audio::CaptureStream::lengthOf(
                                                                 static_cast<double>(skipped), trackRate)};
        }
        if (written > 0) {
            micClockSamples_ += written;
            lastMicWrite_ = Clock::now();
        }
        micSpans_.insert(micSpans_.end(), pieces.begin(), pieces.end());
        // Until the call's source delivers, its track is kept with silence
        // to the meeting's clock, a little behind so its first chunk fits.
        if (systemOpen_ && !systemHeard_ && !paused_ && micClockSamples_ > leadInMargin)
            alignSystemTrack(micClockSamples_ - leadInMargin, delivery);
        std::vector<float> chunk(samples, samples + n);
        // A muted microphone still feeds the canceller, with silence.
        std::size_t at = 0;
        for (const auto& piece : pieces) {
            if (piece.muted)
                std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(at),
                          chunk.begin() + static_cast<std::ptrdiff_t>(at + piece.count), 0.0f);
            at += piece.count;
        }
        if (aec_) chunk = aec_->cancel(chunk);
        releaseMic(chunk, delivery);
        haltIfDue(delivery);
    }
    deliver(delivery);
}

void CaptureEngine::onSystemChunk(std::uint64_t stream, const float* samples, std::size_t n,
                                  CapturedAt capturedAt) {
    if (n == 0) return;
    Delivery delivery;
    {
        std::lock_guard lock(mutex_);
        if (stream != systemStream_) return;
        lastSystemChunk_ = Clock::now();
        if (aec_) aec_->addReference(samples, n);
        if (!systemHeard_) {
            systemHeard_ = true;
            // A monitor of an output a stream plays into with deep buffers
            // starts delivering up to two seconds after it was opened, and
            // the audio before its first chunk never comes: that time is
            // silence on the track, or the call's audio would run ahead of
            // the microphone's and end short of where the recording did.
            // A source that held back what it heard instead hands it over
            // now: the lead-in written ahead of it gives way to it.
            if (!paused_) {
                // Where its first sample goes on the meeting's clock: by
                // when it was captured, against when the microphone's last
                // chunk was, or the sources were opened while the microphone
                // is still silent; where the server does not say, by now,
                // the microphone's clock or the time since the opening.
                std::uint64_t lead = 0;
                if (!micHeard_) {
                    lead = firstChunkSinceOpened(capturedAt, n);
                } else if (capturedAt && micMark_) {
                    const std::int64_t at =
                        static_cast<std::int64_t>(micMark_->at) + samplesFrom(micMark_->capturedAt, *capturedAt);
                    lead = at > 0 ? std::min(static_cast<std::uint64_t>(at), samplesSinceOpened()) : 0;
                } else {
                    lead = micClockSamples_ > n ? micClockSamples_ - n : 0;
                }
                if (lead > systemLeadIn_) {
                    alignSystemTrack(lead, delivery);
                } else if (systemLeadIn_ > lead && system_.writer && !failed_) {
                    try {
                        system_.writer->dropLast(static_cast<std::size_t>(systemLeadIn_ - lead));
                        systemLeadIn_ = lead;
                    } catch (const std::exception& e) {
                        delivery.logLines.push_back(std::string("capture: could not shorten the call's lead-in: ") +
                                                    e.what());
                    }
                }
            }
        }
        // The call's track pauses as the microphone's does; the mute is the
        // microphone's alone.
        std::size_t at = 0;
        for (const auto& piece : piecesOf(capturedAt, n)) {
            process(std::vector<float>(samples + at, samples + at + piece.count), false, piece.paused, false, delivery);
            at += piece.count;
        }
        haltIfDue(delivery);
    }
    deliver(delivery);
}

void CaptureEngine::releaseMic(const std::vector<float>& samples, Delivery& delivery) {
    std::size_t at = 0;
    while (at < samples.size() && !micSpans_.empty()) {
        MicSpan& span = micSpans_.front();
        const std::size_t count = std::min(span.count, samples.size() - at);
        process(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                   samples.begin() + static_cast<std::ptrdiff_t>(at + count)),
                true, span.paused, span.muted, delivery);
        at += count;
        span.count -= count;
        if (span.count == 0) micSpans_.pop_front();
    }
}

void CaptureEngine::alignSystemTrack(std::uint64_t upTo, Delivery& delivery) {
    // Through the whole chain, so the live transcript's times stay aligned
    // too, and the echo canceller, which holds the microphone back until
    // the call's audio of the same moment comes, lets it go to the disk.
    constexpr std::uint64_t piece = trackRate;
    while (systemLeadIn_ < upTo && !failed_ && !halt_) {
        const std::uint64_t count = std::min(piece, upTo - systemLeadIn_);
        std::vector<float> silence(static_cast<std::size_t>(count), 0.0f);
        if (aec_) aec_->addReference(silence.data(), silence.size());
        process(std::move(silence), false, false, false, delivery);
        systemLeadIn_ += count;
    }
}

void CaptureEngine::padMicTrack(std::uint64_t count, Delivery& delivery) {
    // As a chunk of silence through the whole chain: the meeting's clock,
    // the live frames and the echo canceller's pairing of each microphone
    // frame with the call's audio of the same moment all count it.
    constexpr std::uint64_t piece = trackRate;
    while (count > 0 && !failed_ && !halt_) {
        const auto n = static_cast<std::size_t>(std::min(piece, count));
        count -= n;
        micClockSamples_ += n;
        micSpans_.push_back({n, false, false});
        std::vector<float> silence(n, 0.0f);
        if (aec_) silence = aec_->cancel(silence);
        releaseMic(silence, delivery);
    }
}

std::uint64_t CaptureEngine::samplesSinceOpened() const {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, samplesFrom(openedAt_, Clock::now())));
}

std::int64_t CaptureEngine::samplesFrom(Clock::time_point from, Clock::time_point to) {
    return std::llround(std::chrono::duration<double>(to - from).count() * trackRate);
}

std::uint64_t CaptureEngine::firstChunkSinceOpened(CapturedAt capturedAt, std::size_t n) const {
    // By when it was captured where the server says, never later than now;
    // else it ends now.
    const std::uint64_t now = samplesSinceOpened();
    if (!capturedAt) return now > n ? now - n : 0;
    return std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(0, samplesFrom(openedAt_, *capturedAt))), now);
}

float CaptureEngine::adaptedGain(float current, const float* samples, std::size_t n, float target) {
    const float peak = vd::dsp::maxMagnitude(samples, n);
    float desired = 1.0f;
    float rate = 0.02f;
    if (peak > 0.02f) {
        const float wanted = target / peak;
        desired = wanted >= 1.0f ? std::min(wanted, 8.0f) : 1.0f;
        rate = 0.05f;
    }
    return current + (desired - current) * rate;
}

void CaptureEngine::process(std::vector<float> chunk, bool isMic, bool paused, bool muted, Delivery& delivery) {
    if (chunk.empty()) return;
    const auto now = Clock::now();
    if (isMic) {
        // While the call is heard, what reaches the microphone is mostly its
        // echo, and what the canceller leaves of it is quiet: raising the
        // gain for that lifts the residue into words. The gain rises only
        // on the user's own sound; it may still fall at any time.
        const bool callSounds = lastFarEndSound_ && now - *lastFarEndSound_ < farEndLingers;
        const float adapted = adaptedGain(micGain_, chunk.data(), chunk.size(), gainTarget);
        micGain_ = callSounds ? std::min(adapted, micGain_) : adapted;
        if (micGain_ > 1.001f) {
            const float peak = vd::dsp::maxMagnitude(chunk.data(), chunk.size());
            float gain = micGain_;
            if (peak > 0 && 0.95f / peak < gain) gain = 0.95f / peak;
            for (auto& s : chunk) s = std::clamp(s * gain, -1.0f, 1.0f);
        }
    }
    const float level = isMic && muted ? 0.0f : vd::dsp::rootMeanSquare(chunk.data(), chunk.size());
    if (!isMic && level > kFarEndSounds) lastFarEndSound_ = now;
    float& held = isMic ? micLevel_ : systemLevel_;
    held = std::max(level, 0.7f * held);
    if (!lastLevelEmit_ || now - *lastLevelEmit_ > levelInterval) {
        lastLevelEmit_ = now;
        // A level falls only with its own source's chunks: a source that
        // stops delivering (the call's application quit, its output went
        // away) would hold its last loud reading while the other source
        // drives the meters. It has heard nothing, so it reads as quiet.
        const auto stalled = [&](const std::optional<Clock::time_point>& last) {
            return last && now - *last > sourceStalledAfter;
        };
        if (stalled(lastMicChunk_)) micLevel_ = 0;
        if (stalled(lastSystemChunk_)) systemLevel_ = 0;
        delivery.levels = std::make_pair(std::min(micLevel_ * 6, 1.0f), std::min(systemLevel_ * 6, 1.0f));
    }
    if (paused || failed_) return;

    Track& track = isMic ? mic_ : system_;
    write(track, isMic && muted ? nullptr : chunk.data(), chunk.size(), delivery);
    if (isMic && muted) return;

    const std::vector<float> decimated = track.decimator->process(chunk);
    if (decimated.empty()) return;
    track.remainder.insert(track.remainder.end(), decimated.begin(), decimated.end());
    std::size_t at = 0;
    auto& frames = isMic ? delivery.micFrames : delivery.systemFrames;
    while (track.remainder.size() - at >= frameSamples) {
        frames.emplace_back(track.remainder.begin() + static_cast<std::ptrdiff_t>(at),
                            track.remainder.begin() + static_cast<std::ptrdiff_t>(at + frameSamples));
        at += frameSamples;
    }
    track.remainder.erase(track.remainder.begin(), track.remainder.begin() + static_cast<std::ptrdiff_t>(at));
}

void CaptureEngine::write(Track& track, const float* samples, std::size_t n, Delivery& delivery) {
    if (!track.writer) return;
    try {
        // Audio lost to earlier failed writes becomes silence, so the track
        // stays aligned with the meeting clock and the other track.
        if (track.unwritten > 0) {
            track.writer->appendSilence(static_cast<std::size_t>(track.unwritten));
            track.unwritten = 0;
        }
        if (samples) {
            track.writer->append(samples, n, 1.0f);
        } else {
            track.writer->appendSilence(n);
        }
    } catch (const WavWriterError& e) {
        if (e.code() == WavWriterError::Code::sizeLimit) {
            track.unwritten += n;
            haltAfterChunk("The recording reached the longest length a meeting track can hold and was stopped.");
            return;
        }
        if (e.systemError() == ENOSPC || e.systemError() == EDQUOT) {
            // A full disk does not empty itself: going on would keep nothing
            // more, and what was written must still be filed.
            delivery.logLines.push_back(std::string("capture: write failed: ") + e.what());
            track.unwritten += n;
            haltAfterChunk(diskFullMessage(static_cast<double>(micClockSamples_) / trackRate));
            return;
        }
        // A failed checkpoint wrote the samples all the same.
        if (e.code() != WavWriterError::Code::checkpointFailed) track.unwritten += n;
        if (!writeErrorReported_) {
            writeErrorReported_ = true;
            delivery.logLines.push_back(std::string("capture: write failed: ") + e.what());
            delivery.errors.emplace_back(
                "Couldn't save the meeting audio to disk. Recording goes on; any part that can't be saved will be "
                "silent.",
                false);
        }
        const double lost = static_cast<double>(track.unwritten) / trackRate;
        if (lost >= config_.writeFailureLimit.count()) {
            haltAfterChunk("Couldn't save the meeting audio to disk, so the recording was stopped.");
        }
    }
}

namespace {

// SECONDS as the recording's clock shows them: m:ss, or h:mm:ss from an hour.
std::string clockText(double seconds) {
    const auto whole = static_cast<long long>(std::max(0.0, std::floor(seconds)));
    char clock[32];
    if (whole >= 3600) {
        std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(clock, sizeof clock, "%lld:%02lld", whole / 60, whole % 60);
    }
    return clock;
}

}  // namespace

std::string CaptureEngine::diskFullMessage(double seconds) {
    return "The disk is full: the recording stopped at " + clockText(seconds) + ". What was recorded is kept.";
}

std::string CaptureEngine::microphoneLostMessage(double seconds) {
    return "The microphone's sound stopped coming (the sound server restarted or the device went away): the "
           "recording stopped at " +
           clockText(seconds) + ". What was recorded is kept.";
}

void CaptureEngine::onMicEnded(std::uint64_t generation, const std::string& reason) {
    Delivery delivery;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || !mic_.writer) return;
        // Nothing more comes to record: the recording cannot go on, and a
        // clock that went on counting would claim audio that is not there.
        // What the echo canceller still holds was heard before the end.
        if (aec_) releaseMic(aec_->flush(), delivery);
        delivery.logLines.push_back("capture: the microphone's stream ended: " + reason);
        giveUp(microphoneLostMessage(static_cast<double>(micClockSamples_) / trackRate), delivery);
    }
    deliver(delivery);
}

void CaptureEngine::onSystemEnded(std::uint64_t stream, const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        if (stream != systemStream_) return;
    }
    // The microphone keeps the recording going; the call's track stops
    // growing here.
    Log::line("capture: the call's audio stream ended: " + reason);
}

void CaptureEngine::haltAfterChunk(const std::string& message) {
    if (!failed_ && !halt_) halt_ = message;
}

void CaptureEngine::haltIfDue(Delivery& delivery) {
    if (!halt_ || failed_) return;
    const std::string message = *halt_;
    // The microphone audio the echo canceller still holds was heard before
    // the stop: it goes to its track now, as at any stop, under the pause
    // and mute state it arrived with (where the track still takes it).
    if (aec_) releaseMic(aec_->flush(), delivery);
    giveUp(message, delivery);
}

void CaptureEngine::giveUp(const std::string& message, Delivery& delivery) {
    halt_.reset();
    if (failed_) return;
    failed_ = true;
    // Complete both tracks now, with everything written so far.
    stoppedSeconds_ = static_cast<double>(micClockSamples_) / trackRate;
    for (Track* track : {&mic_, &system_}) {
        if (!track->writer) continue;
        try {
            track->writer->finalizeFile();
        } catch (const std::exception& e) {
            delivery.logLines.push_back(std::string("capture: could not complete a track: ") + e.what());
        }
        track->writer.reset();
    }
    delivery.logLines.push_back("capture: recording stopped: " + message);
    delivery.errors.emplace_back(message, true);
}

void CaptureEngine::deliver(Delivery& delivery) {
    for (const auto& line : delivery.logLines) Log::line(line);
    if (onMicFrame) {
        for (const auto& frame : delivery.micFrames) onMicFrame(frame);
    }
    if (onSystemFrame) {
        for (const auto& frame : delivery.systemFrames) onSystemFrame(frame);
    }
    if (delivery.levels && onLevels) onLevels(delivery.levels->first, delivery.levels->second);
    if (onWriteError) {
        for (const auto& [message, stopped] : delivery.errors) onWriteError(message, stopped);
    }
}

}  // namespace vd::app
