#pragma once

// The sound server seen by the program: PulseAudio (or PipeWire's PulseAudio
// service). A source is an input device; its name is the device's stable UID
// and its description the name shown to people. Every sink carries a monitor
// source that hears what the sink plays (the "system audio").
//
// Which server is used follows libpulse's own rules (PULSE_SERVER, then the
// per-user socket in $XDG_RUNTIME_DIR/pulse). No server is ever spawned:
// without a running server every call throws AudioError(noServer).
//
// Threading: every object may be used from any thread; calls on one object
// are serialised. Capture callbacks run on the stream's own audio thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::audio {

class AudioError : public std::runtime_error {
public:
    enum class Code {
        noServer,         // no server answers on the configured address
        connectionLost,   // the server went away during a call
        operationFailed,  // the server refused a request
        noSuchDevice,     // the named source or sink does not exist
    };

    AudioError(Code code, std::string message, int status = 0)
        : std::runtime_error(std::move(message)), code_(code), status_(status) {}

    Code code() const { return code_; }
    // The server's error number (a PA_ERR_* value), 0 when there is none.
    int status() const { return status_; }
    // Whether the server took the request and never answered it in time
    // (stopped or stuck): it may well be there, with its devices.
    bool serverTimedOut() const;

private:
    Code code_;
    int status_;
};

// One source as the server lists it.
struct Source {
    std::uint32_t index = 0;
    std::string name;                          // stable identifier (the device UID)
    std::string description;                   // human-readable name
    bool isMonitor = false;                    // the monitor of a sink
    std::optional<std::uint32_t> ownerModule;  // the module that created it, if any
    std::uint32_t rate = 0;                    // native sample rate
    std::uint8_t channels = 0;
};

// A stream recording from a source (a capture of some program), as the
// server lists it.
struct SourceOutput {
    std::uint32_t index = 0;
    std::uint32_t source = 0;             // the index of the source it records
    std::optional<std::uint32_t> client;  // the connection that made it, if any
    std::int64_t processId = 0;           // the recording process; 0 when it does not say
    std::string applicationName;          // as the program names itself; may be empty
    bool corked = false;                  // connected but paused
};

// A control connection to the server: devices, defaults, modules and the
// streams recording from sources.
class PulseClient {
public:
    // Connects; throws AudioError(noServer) when no server runs. With
    // ANSWER_TIME, the connection and each call wait at most that long for
    // the server and then throw an AudioError whose serverTimedOut() holds;
    // without it, as long as libpulse waits (half a minute).
    explicit PulseClient(const std::string& clientName = "vellumox-dadez",
                         std::optional<std::chrono::milliseconds> answerTime = std::nullopt);
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // A connection that outlasts a server's silence (stopped or stuck),
    // for a caller that asks again and again. It is made without waiting
    // for the server; each call waits for it, and for its own answer, until
    // the deadline of answerBy() (or as long as libpulse waits without
    // one). A call that reaches the deadline throws an AudioError whose
    // serverTimedOut() holds and leaves what it waited for on the server:
    // the connection still being made, or a probe behind its request. The
    // next call waits on that before it asks anything, so a silent server
    // holds this one connection and at most one unanswered request of it.
    // Throws AudioError(noServer) at once where nothing listens.
    static std::unique_ptr<PulseClient> keptThroughSilence(const std::string& clientName = "vellumox-dadez");

    // Every wait of the calls made from now on ends at DEADLINE at the
    // latest; none: only the answer time bounds them.
    void answerBy(std::optional<std::chrono::steady_clock::time_point> deadline);
    // Waits, until the deadline at the latest, for what calls that gave up
    // left on the server; true once the server has answered all of it (at
    // once when nothing is left), false at the deadline. Throws AudioError
    // when the connection failed or the server went away meanwhile.
    bool caughtUp();
    // From any thread, while another may be in a call: ends that call's
    // wait and every later one at once, each throwing an AudioError whose
    // serverTimedOut() holds. For an owner that is going away.
    void stopWaiting();
    // Whether the connection is made or still being made: false once it
    // failed or the server closed it (a new client is needed then).
    bool usable();

    // Every source (monitors included), in the server's order.
    std::vector<Source> sources();
    // The sources that are not monitors: the input devices.
    std::vector<Source> inputs();
    std::optional<Source> sourceByName(const std::string& name);
    std::optional<Source> sourceByIndex(std::uint32_t index);

    // Every stream recording from a source, ours included, in the server's
    // order. A stream that does not name its process gets its connection's.
    std::vector<SourceOutput> sourceOutputs();

    // The server's default source; none when it has none.
    std::optional<std::string> defaultSourceName();
    // Makes NAME the default source; throws AudioError when the server refuses.
    void setDefaultSource(const std::string& name);

    // The default sink and its monitor source; none when absent.
    std::optional<std::string> defaultSinkName();
    std::optional<std::string> defaultSinkMonitor();

    // Loads a server module with its argument string and returns its index;
    // throws AudioError(operationFailed) when it does not load.
    std::uint32_t loadModule(const std::string& name, const std::string& arguments);
    // Unloads a module; throws AudioError when the server refuses.
    void unloadModule(std::uint32_t index);

    // Creates a virtual source named NAME (shown as DESCRIPTION) that
    // carries MASTER's audio, through module-remap-source. Returns the
    // module's index. NAME and DESCRIPTION must not hold quotes.
    std::uint32_t loadRemapSource(const std::string& master, const std::string& name, const std::string& description);
    // Unloads the module that created the source NAME, removing the source;
    // returns once the source is gone. Throws AudioError(noSuchDevice) when
    // there is no such source or no module owns it, AudioError(
    // operationFailed) when the server refuses or the source stays.
    void unloadSourceModule(const std::string& name);

private:
    struct Kept {};
    PulseClient(const std::string& clientName, Kept);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether a server answers right now.
bool serverAvailable();

// Sample layout of a capture: 32-bit float, interleaved.
struct StreamFormat {
    std::uint32_t rate = 16000;
    std::uint8_t channels = 1;
};

// Records one source. The server converts the source's audio to the format
// asked for.
class CaptureStream {
public:
    // Called on the stream's audio thread with FRAMES frames of interleaved
    // samples. It must not call stop() or start() of its own stream.
    using DataCallback = std::function<void(const float* samples, std::size_t frames)>;
    // When a chunk's first frame was captured, on the steady clock, as the
    // server's timing says; none while the server has not said yet.
    using CapturedAt = std::optional<std::chrono::steady_clock::time_point>;
    using TimedDataCallback =
        std::function<void(const float* samples, std::size_t frames, CapturedAt capturedAt)>;
    // How long FRAMES frames at RATE last on the steady clock: where a
    // chunk's capture time puts its frames.
    static std::chrono::steady_clock::duration lengthOf(double frames, double rate) {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(frames / rate));
    }
    // Called once, on the stream's audio thread, when the stream ends by
    // itself (the server went away or restarted, the source was removed),
    // with the server's reason; never after stop(). No audio follows it. It
    // must not call stop() or start() of its own stream.
    using EndedCallback = std::function<void(const std::string& reason)>;

    // With ANSWER_TIME, start() waits at most that long for each answer of
    // the server (as PulseClient does); stop() never waits for one.
    explicit CaptureStream(std::optional<std::chrono::milliseconds> answerTime = std::nullopt);
    ~CaptureStream();  // stops
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Connects to SOURCE (empty: the server's default source) and starts
    // delivering audio to ON_DATA; returns once the stream records. Throws
    // AudioError when there is no server, no such source, or the stream
    // fails. A running capture is stopped first.
    void start(const std::string& source, StreamFormat format, DataCallback onData);
    // The same, each chunk with when it was captured, and ON_ENDED (when
    // set) told if the stream ends by itself.
    void start(const std::string& source, StreamFormat format, TimedDataCallback onData,
               EndedCallback onEnded = nullptr);
    // Waits, until DEADLINE at most, for the audio captured up to this call
    // that is still on its way (held by the server, or behind a callback a
    // busy machine ran late) to be handed over; the stream goes on
    // recording. Returns at once when it is not running or has ended.
    void catchUp(std::chrono::steady_clock::time_point deadline);
    // Stops; once it returns no callback runs any more. Safe to repeat.
    void stop();

    bool running() const;
    // The source actually recorded from (set by start).
    std::string sourceName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::audio
