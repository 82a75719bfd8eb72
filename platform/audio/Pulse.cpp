// Devices, modules and capture over libpulse. Each object owns one
// connection with its own threaded main loop; a call takes the loop's lock,
// starts an asynchronous operation and waits on the loop's condition until
// the operation's callback has run, so callers see plain blocking calls.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio/Audio.hpp"
#include "platform/audio/PulseConnection.hpp"

namespace vd::audio {
namespace {

using detail::Connection;
using detail::errorText;
using detail::LoopLock;
using detail::signalLoop;

Source toSource(const pa_source_info& info) {
    Source s;
    s.index = info.index;
    s.name = info.name ? info.name : "";
    s.description = info.description ? info.description : "";
    s.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
    if (info.owner_module != PA_INVALID_INDEX) s.ownerModule = info.owner_module;
    s.rate = info.sample_spec.rate;
    s.channels = info.sample_spec.channels;
    return s;
}

// The items of a list the server sends one callback at a time, each made by
// MAKE from the server's record; the waiting caller wakes at the list's end.
// A list the server ended with an error (it did not answer in libpulse's
// time, or refused) says so in ERROR: it is no empty list.
template <typename Info, typename Item, Item (*Make)(const Info&)>
struct ListQuery {
    pa_threaded_mainloop* loop;
    std::vector<Item> found;
    int error = 0;

    static void collect(pa_context* c, const Info* info, int eol, void* userdata) {
        auto* q = static_cast<ListQuery*>(userdata);
        if (eol != 0 || !info) {
            if (eol < 0) q->error = pa_context_errno(c);
            signalLoop(q->loop);
            return;
        }
        q->found.push_back(Make(*info));
    }
};

using SourceQuery = ListQuery<pa_source_info, Source, toSource>;

struct ServerQuery {
    pa_threaded_mainloop* loop;
    std::optional<std::string> defaultSource;
    std::optional<std::string> defaultSink;
    int error = 0;
};

struct SinkQuery {
    pa_threaded_mainloop* loop;
    bool found = false;
    std::optional<std::string> monitor{};
    int error = 0;
};

// Throws the error a request ended with, unless there is none or it only
// says that nothing of the name asked for exists (where MISSING_OK).
void throwIfFailed(int error, bool missingOk = false) {
    if (error == 0 || (missingOk && error == PA_ERR_NOENTITY)) return;
    throw AudioError(AudioError::Code::operationFailed, "audio request failed: " + errorText(error), error);
}

struct SuccessQuery {
    pa_threaded_mainloop* loop;
    bool success = false;
};

void noteSuccess(pa_context*, int success, void* userdata) {
    auto* q = static_cast<SuccessQuery*>(userdata);
    q->success = success != 0;
    signalLoop(q->loop);
}

struct IndexQuery {
    pa_threaded_mainloop* loop;
    std::uint32_t index = PA_INVALID_INDEX;
};

std::int64_t processIdOf(const pa_proplist* properties) {
    const char* pid = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (!pid) return 0;
    char* end = nullptr;
    const long long value = std::strtoll(pid, &end, 10);
    return end != pid && *end == '\0' && value > 0 ? value : 0;
}

SourceOutput toSourceOutput(const pa_source_output_info& info) {
    SourceOutput out;
    out.index = info.index;
    out.source = info.source;
    if (info.client != PA_INVALID_INDEX) out.client = info.client;
    out.processId = processIdOf(info.proplist);
    if (const char* name = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME)) out.applicationName = name;
    out.corked = info.corked != 0;
    return out;
}

// A connection's index and process id.
std::pair<std::uint32_t, std::int64_t> toClientProcess(const pa_client_info& info) {
    return {info.index, processIdOf(info.proplist)};
}

bool hasQuote(const std::string& s) { return s.find_first_of("'\"") != std::string::npos; }

}  // namespace

// ---------------------------------------------------------------- PulseClient

struct PulseClient::Impl {
    std::mutex mutex;
    Connection connection;
    Impl(const std::string& name, std::optional<std::chrono::milliseconds> answerTime, bool kept)
        : connection(name, answerTime, kept) {}
};

PulseClient::PulseClient(const std::string& clientName, std::optional<std::chrono::milliseconds> answerTime)
    : impl_(std::make_unique<Impl>(clientName, answerTime, false)) {}

PulseClient::PulseClient(const std::string& clientName, Kept)
    : impl_(std::make_unique<Impl>(clientName, std::nullopt, true)) {}

PulseClient::~PulseClient() = default;

std::unique_ptr<PulseClient> PulseClient::keptThroughSilence(const std::string& clientName) {
    return std::unique_ptr<PulseClient>(new PulseClient(clientName, Kept{}));
}

void PulseClient::answerBy(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::lock_guard guard(impl_->mutex);
    impl_->connection.answerBy(deadline);
}

void PulseClient::stopWaiting() { impl_->connection.stopWaiting(); }

bool PulseClient::caughtUp() {
    std::lock_guard guard(impl_->mutex);
    auto& c = impl_->connection;
    LoopLock lock(c.loop());
    return c.caughtUp(c.answerDeadline());
}

bool PulseClient::usable() {
    std::lock_guard guard(impl_->mutex);
    auto& c = impl_->connection;
    LoopLock lock(c.loop());
    return c.usable();
}

std::vector<Source> PulseClient::sources() {
    std::lock_guard guard(impl_->mutex);
    auto& c = impl_->connection;
    LoopLock lock(c.loop());
    SourceQuery q{c.loop(), {}};
    c.request([&] { return pa_context_get_source_info_list(c.context(), SourceQuery::collect, &q); });
    throwIfFailed(q.error);
    return q.found;
}

std::vector<Source> PulseClient::inputs() {
    std::vector<Source> out;
    for (auto& s : sources()) {
        if (!s.isMonitor) out.push_back(std::move(s));
    }
    return out;
}

std::optional<Source> PulseClient::sourceByName(const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::lock_guard guard(impl_->mutex);
    auto& c = impl_->connection;
    LoopLock lock(c.loop());
    SourceQuery q{c.loop(), {}};
    c.request([&] { return pa_context_get_source_info_by_name(c.context(), name.c_str(), SourceQuery::collect, &q); });
    throwIfFailed(q.error, true);
    if (q.found.empty()) return std::nullopt;
    return q.found.front();
}

std::optional<Source> PulseClient::sourceByIndex(std::uint32_t index) {
    if (index == PA_INVALID_INDEX) return std::nullopt;
    std::lock_guard guard(impl_->mutex);
    auto& c = impl_->connection;
    LoopLock lock(c.loop());
    SourceQuery q{c.loop(), {}};
    c.request([&] { return pa_context_get_source_info_by_index(c.context(), index, SourceQuery::collect, &q); });
    throwIfFailed(q.error, true);
    if (q.found.empty()) return std::nullopt;
    return q.found.front();
}

std::vector<SourceOutput> PulseClient::sourceOutputs() {
    std::lock_guard guard(impl_->mutex);
    auto& c = impl_->connection;
    LoopLock lock(c.loop());
    ListQuery<pa_source_output_info, SourceOutput, toSourceOutput> q{c.loop(), {}};
    c.request([&] { return pa_context_get_source_output_info_list(c.context(), decltype(q)::collect, &q); });
    throwIfFailed(q.error);
    const bool unnamed =
        std::any_of(q.found.begin(), q.found.end(), [](const SourceOutput& o) { return o.processId == 0 && o.client; });
    if (!unnamed) return q.found;
    // Streams usually carry their program's properties; where one does not,
    // the connection that made it says which process it is.
    ListQuery<pa_client_info, std::pair<std::uint32_t, std::int64_t>, toClientProcess> clients{c.loop(), {}};
    c.request([&] { return pa_context_get_client_info_list(c.context(), decltype(clients)::collect, &clients); });
    throwIfFailed(clients.error);
    for (auto& output : q.found) {
        if (output.processId != 0 || !output.client) continue;
        for (const auto& [index, pid] : clients.found) {
            if (index == *output.client) output.processId = pid;
        }
    }
    return q.found;
}

namespace {
ServerQuery serverInfo(Connection& c) {
    LoopLock lock(c.loop());
    ServerQuery q{c.loop(), {}, {}};
    c.request([&] { return pa_context_get_server_info(
        c.context(),
        [](pa_context* context, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<ServerQuery*>(userdata);
            if (!info) q->error = pa_context_errno(context);
            if (info) {
                if (info->default_source_name && *info->default_source_name)
                    q->defaultSource = info->default_source_name;
                if (info->default_sink_name && *info->default_sink_name) q->defaultSink = info->default_sink_name;
            }
            signalLoop(q->loop);
        },
        &q); });
    throwIfFailed(q.error);
    return q;
}
}  // namespace

std::optional<std::string> PulseClient::defaultSourceName() {
    std::lock_guard guard(impl_->mutex);
    return serverInfo(impl_->connection).defaultSource;
}

std::optional<std::string> PulseClient::defaultSinkName() {
    std::lock_guard guard(impl_->mutex);
    return serverInfo(impl_->connection).defaultSink;
}

std::optional<std::string> PulseClient::defaultSinkMonitor() {
    std::lock_guard guard(impl_->mutex);
    auto& c = impl_->connection;
    const auto sink = serverInfo(c).defaultSink;
    if (!sink) return std::nullopt;
    LoopLock lock(c.loop());
    SinkQuery q{c.loop()};
    c.request([&] { return pa_context_get_sink_info_by_name(
        c.context(), sink->c_str(),
        [](pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
            auto* q = static_cast<SinkQuery*>(userdata);
            if (eol != 0 || !info) {
                if (eol < 0) q->error = pa_context_errno(context);
                signalLoop(q->loop);
                return;
            }
            q->found = true;
            if (info->monitor_source != PA_INVALID_INDEX && info->monitor_source_name && *info->monitor_source_name)
                q->monitor = info->monitor_source_name;
        },
        &q); });
    throwIfFailed(q.error, true);  // the sink may have gone since
    return q.monitor;
}

void PulseClient::setDefaultSource(const std::string& name) {
    if (!sourceByName(name)) {
        throw AudioError(AudioError::Code::noSuchDevice, "no audio source named \"" + name + "\"", PA_ERR_NOENTITY);
    }
    std::lock_guard guard(impl_->mutex);
    auto& c = impl_->connection;
    LoopLock lock(c.loop());
    SuccessQuery q{c.loop()};
    c.request([&] { return pa_context_set_default_source(c.context(), name.c_str(), noteSuccess, &q); });
    if (!q.success) {
        const int status = c.lastError();
        throw AudioError(AudioError::Code::operationFailed,
                         "cannot make \"" + name + "\" the default source: " + errorText(status), status);
    }
}

std::uint32_t PulseClient::loadModule(const std::string& name, const std::string& arguments) {
    std::lock_guard guard(impl_->mutex);
    auto& c = impl_->connection;
    LoopLock lock(c.loop());
    IndexQuery q{c.loop()};
    c.request([&] { return pa_context_load_module(
        c.context(), name.c_str(), arguments.c_str(),
        [](pa_context*, std::uint32_t index, void* userdata) {
            auto* q = static_cast<IndexQuery*>(userdata);
            q->index = index;
            signalLoop(q->loop);
        },
        &q); });
    if (q.index == PA_INVALID_INDEX) {
        const int status = c.lastError();
        throw AudioError(AudioError::Code::operationFailed, "cannot load " + name + ": " + errorText(status), status);
    }
    return q.index;
}

void PulseClient::unloadModule(std::uint32_t index) {
    std::lock_guard guard(impl_->mutex);
    auto& c = impl_->connection;
    LoopLock lock(c.loop());
    SuccessQuery q{c.loop()};
    c.request([&] { return pa_context_unload_module(c.context(), index, noteSuccess, &q); });
    if (!q.success) {
        const int status = c.lastError();
        throw AudioError(AudioError::Code::operationFailed,
                         "cannot unload module " + std::to_string(index) + ": " + errorText(status), status);
    }
}

std::uint32_t PulseClient::loadRemapSource(const std::string& master, const std::string& name,
                                           const std::string& description) {
    if (hasQuote(master) || hasQuote(name) || hasQuote(description) ||
        master.find_first_of(" \t\n") != std::string::npos || name.find_first_of(" \t\n") != std::string::npos) {
        throw std::invalid_argument("remap source names must be single words without quotes");
    }
    // The server would register a second source of the same name under
    // another name; refuse instead, so NAME always means one source.
    if (sourceByName(name)) {
        throw AudioError(AudioError::Code::operationFailed, "an audio source named \"" + name + "\" already exists",
                         PA_ERR_EXIST);
    }
    const std::string args =
        "master=" + master + " source_name=" + name + " source_properties='device.description=\"" + description + "\"'";
    return loadModule("module-remap-source", args);
}

void PulseClient::unloadSourceModule(const std::string& name) {
    const auto source = sourceByName(name);
    if (!source) {
        throw AudioError(AudioError::Code::noSuchDevice, "no audio source named \"" + name + "\"", PA_ERR_NOENTITY);
    }
    if (!source->ownerModule) {
        throw AudioError(AudioError::Code::noSuchDevice, "no module owns the audio source \"" + name + "\"",
                         PA_ERR_NOTSUPPORTED);
    }
    unloadModule(*source->ownerModule);
    // The server acknowledges an unload before it carries it out (it is
    // deferred to its main loop), so the source can outlive the reply: on
    // a busy machine the name was still taken when the caller loaded it
    // again. The unload is done when the source is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sourceByName(name)) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw AudioError(AudioError::Code::operationFailed,
                             "the audio source \"" + name + "\" is still there after its module was unloaded",
                             PA_ERR_TIMEOUT);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool AudioError::serverTimedOut() const { return status_ == PA_ERR_TIMEOUT; }

bool serverAvailable() {
    try {
        PulseClient client("vellumox-dadez probe");
        return true;
    } catch (const AudioError&) {
        return false;
    }
}

// -------------------------------------------------------------- CaptureStream

struct CaptureStream::Impl {
    // How far a capture's latency may exceed what is on its way: the
    // unevenness of the server's estimates of its delays.
    static constexpr pa_usec_t kLatencySlack = 20 * PA_USEC_PER_MSEC;

    std::optional<std::chrono::milliseconds> answerTime;
    mutable std::mutex mutex;  // guards the members below against start/stop races
    std::unique_ptr<Connection> connection;
    pa_stream* stream = nullptr;
    TimedDataCallback onData;
    EndedCallback onEnded;
    std::size_t frameBytes = sizeof(float);
    std::uint32_t rate = 16000;
    std::string sourceName;
    // When the frame after the last chunk was captured: a chunk that comes
    // while the server's timing is being renewed follows on from there.
    CapturedAt next;
    // The connection's loop, woken after each delivery for catchUp().
    pa_threaded_mainloop* loop = nullptr;
    std::uint64_t chunksHanded = 0;  // on the loop thread

    // When the sample at the read index was captured: the stream's latency
    // is how long ago, as the server's timing (interpolated on this
    // machine's monotonic clock, which the steady clock is) says. A
    // callback that runs late finds a latency longer by as much, so the
    // answer does not move with it.
    //
    // The interpolation runs on from the server's last reports as if the
    // source had been recording all along. Where it had not (suspended, a
    // microphone waking up; slow to start), and few reports have come since
    // (a busy machine), the first chunks seem as old as that silence: a
    // second, for a device that took a second to wake. No sample is older
    // than the audio captured after it, which is all still on its way:
    // waiting here to be read, held by the server at its last report, or in
    // the source's and the transport's delay. A longer latency is not
    // believed; the chunk is then timed as following on from the last one
    // that was, or not at all.
    static CapturedAt capturedAt(pa_stream* s, std::uint32_t rate, std::size_t frameBytes) {
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(s, &latency, &negative) < 0) return std::nullopt;
        if (!negative && rate > 0 && frameBytes > 0) {
            const pa_timing_info* timing = pa_stream_get_timing_info(s);
            const std::size_t readable = pa_stream_readable_size(s);
            if (timing && readable != static_cast<std::size_t>(-1)) {
                const std::int64_t held = std::max<std::int64_t>(0, timing->write_index - timing->read_index);
                const auto queuedFrames = (static_cast<std::uint64_t>(readable) + static_cast<std::uint64_t>(held)) /
                                          frameBytes;
                const pa_usec_t possible = queuedFrames * PA_USEC_PER_SEC / rate + timing->source_usec +
                                           timing->transport_usec + kLatencySlack;
                if (latency > possible) return std::nullopt;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        const std::chrono::microseconds by(static_cast<std::int64_t>(latency));
        return negative ? now + by : now - by;
    }

    static void onRead(pa_stream* s, std::size_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        while (pa_stream_readable_size(s) > 0) {
            CapturedAt at = capturedAt(s, self->rate, self->frameBytes);
            if (!at) at = self->next;
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            const std::size_t frames = bytes / self->frameBytes;
            self->next.reset();
            if (at) {  // a hole in the stream takes its time too
                self->next = *at + std::chrono::microseconds(static_cast<std::int64_t>(frames) * 1000000 / self->rate);
            }
            if (data && self->onData) {
                try {
                    self->onData(static_cast<const float*>(data), frames, at);
                } catch (...) {
                    // A receiver's failure must not unwind through the server library.
                }
            }
            pa_stream_drop(s);
            ++self->chunksHanded;
        }
        if (self->loop) signalLoop(self->loop);
    }

    // On the loop thread, for a stream start() has handed over: one that
    // fails or is terminated has ended by itself, since close() removes
    // this callback before it disconnects.
    static void onState(pa_stream* s, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (s != self->stream || PA_STREAM_IS_GOOD(pa_stream_get_state(s))) return;
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_state_callback(s, nullptr, nullptr);
        if (!self->onEnded) return;
        const int status = pa_context_errno(pa_stream_get_context(s));
        try {
            self->onEnded(status != 0 ? errorText(status) : std::string("the stream ended"));
        } catch (...) {
            // A receiver's failure must not unwind through the server library.
        }
    }

    // With the mutex held.
    void close() {
        if (!connection) return;
        {
            LoopLock lock(connection->loop());
            if (stream) {
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
                stream = nullptr;
            }
        }
        connection.reset();
    }
};

CaptureStream::CaptureStream(std::optional<std::chrono::milliseconds> answerTime) : impl_(std::make_unique<Impl>()) {
    impl_->answerTime = answerTime;
}

CaptureStream::~CaptureStream() { stop(); }

void CaptureStream::start(const std::string& source, StreamFormat format, DataCallback onData) {
    start(source, format,
          [onData = std::move(onData)](const float* samples, std::size_t frames, CapturedAt) {
              if (onData) onData(samples, frames);
          });
}

void CaptureStream::start(const std::string& source, StreamFormat format, TimedDataCallback onData,
                          EndedCallback onEnded) {
    std::lock_guard guard(impl_->mutex);
    impl_->close();
    impl_->sourceName.clear();

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = format.rate;
    spec.channels = format.channels;
    if (!pa_sample_spec_valid(&spec)) {
        throw std::invalid_argument("unsupported capture format");
    }

    auto connection = std::make_unique<Connection>("vellumox-dadez capture", impl_->answerTime);
    Impl& self = *impl_;
    self.onData = std::move(onData);
    self.onEnded = std::move(onEnded);
    self.frameBytes = sizeof(float) * format.channels;
    self.rate = format.rate;
    self.next.reset();
    self.loop = connection->loop();

    LoopLock lock(connection->loop());
    pa_stream* stream = pa_stream_new(connection->context(), "capture", &spec, nullptr);
    if (!stream) {
        const int status = connection->lastError();
        throw AudioError(AudioError::Code::operationFailed, "cannot create a capture stream: " + errorText(status),
                         status);
    }
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* loop) { signalLoop(loop); }, connection->loop());
    pa_stream_set_read_callback(stream, &Impl::onRead, &self);

    // Fragments of about 50 ms keep levels lively without waking too often.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(50 * PA_USEC_PER_MSEC, &spec));

    const char* device = source.empty() ? nullptr : source.c_str();
    int failure = 0;
    // The timing is kept up to date by the server and interpolated between
    // its reports, so each chunk can say when it was captured.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream, device, &attr, flags) < 0) {
        failure = connection->lastError();
    } else {
        const auto settled = [&] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        };
        if (!connection->waitUntil(settled, connection->answerDeadline())) {
            failure = PA_ERR_TIMEOUT;
        } else if (pa_stream_get_state(stream) != PA_STREAM_READY) {
            failure = connection->lastError();
            if (failure == 0) failure = PA_ERR_UNKNOWN;
        }
    }
    if (failure != 0) {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        if (failure == PA_ERR_TIMEOUT && impl_->answerTime) throw connection->unanswered();
        if (failure == PA_ERR_NOENTITY) {
            throw AudioError(AudioError::Code::noSuchDevice, "no audio source named \"" + source + "\"", failure);
        }
        throw AudioError(AudioError::Code::operationFailed, "cannot record: " + errorText(failure), failure);
    }
    // The first chunks are timed too, not only those after the first
    // automatic report.
    try {
        connection->await(pa_stream_update_timing_info(
            stream, [](pa_stream*, int, void* loop) { signalLoop(loop); }, connection->loop()));
    } catch (const AudioError&) {
        // The stream's own state says whether it still records.
    }
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        // It ended while its timing was asked for, before anyone could be told.
        const int status = connection->lastError();
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        throw AudioError(AudioError::Code::operationFailed,
                         "cannot record: " + errorText(status != 0 ? status : PA_ERR_UNKNOWN), status);
    }
    const char* actual = pa_stream_get_device_name(stream);
    self.sourceName = actual ? actual : source;
    self.stream = stream;
    pa_stream_set_state_callback(stream, &Impl::onState, &self);
    // The loop lock (declared after CONNECTION) is released on return; the
    // loop itself lives on inside the stored connection.
    self.connection = std::move(connection);
}

void CaptureStream::catchUp(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard guard(impl_->mutex);
    if (!impl_->connection || !impl_->stream) return;
    const auto now = std::chrono::steady_clock::now();
    LoopLock lock(impl_->connection->loop());
    pa_stream* stream = impl_->stream;
    const std::uint64_t before = impl_->chunksHanded;
    const auto caughtUp = [&] {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return true;
        if (impl_->next) return *impl_->next >= now;
        // Untimed: what had come by now was read, and more since.
        return impl_->chunksHanded > before && pa_stream_readable_size(stream) == 0;
    };
    impl_->connection->waitUntil(caughtUp, deadline);
}

void CaptureStream::stop() {
    std::lock_guard guard(impl_->mutex);
    impl_->close();
}

bool CaptureStream::running() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->stream != nullptr;
}

std::string CaptureStream::sourceName() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->sourceName;
}

}  // namespace vd::audio
