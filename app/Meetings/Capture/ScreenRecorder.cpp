/*
 * Keeps the user's source selection and turns it into one movie clip per start() and finish().
 * Each frame passes through onFrame(), which stamps and converts it, and then encode(), which
 * appends it on the serial queue; finishNow() stops the stream, drains that queue and closes the
 * file. mutex_ guards the state these stages share and is released around calls that may block or
 * call back. Two numbers weed out late arrivals: selectionGeneration_ for chooser answers and
 * streamId_ for frames and stop notices.
 */
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Capture/ScreenRecorder.hpp"
#include "platform/crypto/Uuid.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "app/Meetings/Capture/CaptureEngine.hpp"
#include "app/Meetings/Capture/CaptureError.hpp"
#include "app/Meetings/Capture/ScreenClip.hpp"
#include "app/core/Log.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/media/Video.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* chooseFirst = "Choose a screen or window before starting.";
constexpr const char* noVideo = "No video arrived. Make the selected screen or window visible and try again.";

std::string oneDecimal(double v) {
    const std::string text = vd::text::formatC("%.1f", v);
    return text;
}

}  // namespace

ScreenRecorder::ScreenRecorder(Dependencies dependencies)
    : deps_(std::move(dependencies)), alive_(std::make_shared<bool>(true)) {}

ScreenRecorder::~ScreenRecorder() {
    {
        // Outdates any chooser answer still on its way before the teardown starts.
        std::lock_guard lock(mutex_);
        ++selectionGeneration_;
    }
    // Callbacks already posted hold a weak reference to this token and do nothing once it is gone.
    // Errors reported by the finish() below are posted with an expired token too, so they no
    // longer reach onError.
    alive_.reset();
    finish(std::nullopt);
}

// ---------------------------------------------------------------- selection

bool ScreenRecorder::hasChosenSource() const {
    std::lock_guard lock(mutex_);
    return filter_.has_value();
}

std::string ScreenRecorder::sourceName() const {
    std::lock_guard lock(mutex_);
    return sourceName_;
}

void ScreenRecorder::chooseSource(ScreenSourceKind kind) {
    std::uint64_t generation;
    bool switching;
    {
        std::unique_lock lock(mutex_);
        if (chooser_) {
            // A second request brings the open chooser forward instead of making another. The lock
            // goes first because an answer takes mutex_, which is not recursive.
            SourceChooser* open = chooser_.get();
            lock.unlock();
            open->present();
            return;
        }
        // picking_ covers the gap in which the factory runs and chooser_ is still empty.
        if (finishing_.valid() || picking_) return;
        picking_ = true;
        generation = ++selectionGeneration_;
        switching = stream_ != nullptr;
    }
    if (onSelectionBusy) onSelectionBusy(true);
    std::weak_ptr<bool> alive = alive_;
    auto chooser = deps_.chooser(kind, switching, [this, alive, generation](std::optional<ChosenScreenSource> choice) {
        if (alive.expired()) return;
        std::unique_ptr<SourceChooser> done;
        {
            std::lock_guard lock(mutex_);
            if (generation != selectionGeneration_) return;  // cleared or replaced meanwhile
            picking_ = false;
            // Moved out under the lock but destroyed only when this callback returns, so the
            // chooser's destructor never runs with mutex_ held.
            done = std::move(chooser_);
        }
        if (onSelectionBusy) onSelectionBusy(false);
        if (choice) use(*choice);
    });
    SourceChooser* open = chooser.get();
    {
        std::lock_guard lock(mutex_);
        // The factory may deliver the answer before it returns. picking_ is then false already,
        // and storing the chooser would leave a finished one that later requests would merely
        // present again.
        if (generation != selectionGeneration_ || !picking_) return;  // answered already
        chooser_ = std::move(chooser);
    }
    open->present();
}

void ScreenRecorder::use(const ChosenScreenSource& source) {
    {
        std::lock_guard lock(mutex_);
        // Only the next start() reads the new source. A clip in progress keeps its stream and the
        // name saved in recordingSourceName_.
        filter_ = source;
        sourceName_ = source.name;
    }
    if (onSelection) onSelection(ScreenCaptureSource{source.id, source.name});
}

void ScreenRecorder::clearSelection() {
    std::unique_ptr<SourceChooser> open;
    {
        std::lock_guard lock(mutex_);
        // Raised before cancel() is called, so an answer which that call provokes is ignored and
        // cannot bring a selection back.
        ++selectionGeneration_;
        open = std::move(chooser_);
        picking_ = false;
        filter_.reset();
    }
    if (open) open->cancel();
    if (onSelection) onSelection(std::nullopt);
    if (onSelectionBusy) onSelectionBusy(false);
}

// ---------------------------------------------------------------- clips

void ScreenRecorder::start(ScreenRecordingQuality quality, std::function<std::optional<double>()> time) {
    ChosenScreenSource source;
    {
        std::lock_guard lock(mutex_);
        // stream_ stays set until finish() takes it, even after the stream has stopped by itself,
        // so a clip must be finished before the next one starts.
        if (!filter_ || stream_ || finishing_.valid()) throw CaptureError(chooseFirst);
        source = *filter_;
    }
    vd::screen::Rect content;
    try {
        content = vd::screen::targetFrame(source.target);
    } catch (const vd::screen::ScreenError&) {
        throw CaptureError(noVideo);
    }
    // A point is a pixel on this desktop.
    const auto size = ScreenRecording::outputSize(content.width, content.height, 1.0, quality);
    const fs::path dir = deps_.directory ? *deps_.directory : MeetingStore::directory();
    const fs::path file = dir / ("screen_" + vd::crypto::Uuid::random().uuidString() + ".mov");

    vd::media::VideoWriterSettings settings;
    settings.width = size.width;
    settings.height = size.height;
    settings.bitRate = ScreenRecording::recordingBitRate(size.width, size.height);
    settings.allowFrameReordering = false;
    settings.expectedFrameRate = 30;
    settings.keyFrameIntervalSeconds = 2;
    settings.realTime = true;
    settings.fragmented = true;
    std::unique_ptr<vd::media::VideoWriter> writer;
    std::unique_ptr<vd::media::VideoWriter::Converter> converter;
    try {
        writer = vd::media::VideoWriter::create(file, settings, {.exclusive = true, .mode = 0600});
        converter = writer->converter();
    } catch (const vd::media::MediaError& e) {
        if (e.code() == vd::media::MediaError::Code::unsupportedFormat)
            throw CaptureError("Video encoding is unavailable.");
        // Only a write failure removes the file; for other errors the path is left untouched,
        // since whatever lies there need not come from this call.
        if (e.code() == vd::media::MediaError::Code::writeFailed) {
            std::error_code ec;
            fs::remove(file, ec);  // ours, but unusable
        }
        throw;
    }

    std::uint64_t stream;
    {
        // Everything onFrame() needs is in place before the stream starts, because the first frame
        // can arrive before capture->start() returns. The new streamId_ is set under the same
        // lock, so a frame sees either the whole new clip or none of it.
        std::lock_guard lock(mutex_);
        writer_ = std::move(writer);
        converter_ = std::move(converter);
        outputURL_ = file;
        recordingSourceName_ = sourceName_;
        counters_ = {};
        lastQueued_.reset();
        meetingTime_ = std::move(time);
        recordingError_.reset();
        stream = ++streamId_;
    }
    auto capture = std::make_unique<vd::screen::ScreenStream>();
    try {
        vd::screen::ScreenStream::Config config;
        config.framesPerSecond = 30;
        config.showCursor = true;
        // A frame the encoder has no room for is not grabbed at all.
        config.wanted = [this] {
            std::lock_guard lock(mutex_);
            return framesInFlight_ < kFramesInFlight;
        };
        capture->start(
            source.target, config, [this, stream](const vd::screen::ImageView& frame) { onFrame(stream, frame); },
            [this, stream](const std::string& reason) { onStreamStopped(stream, reason); });
    } catch (...) {
        // stream_ is not set yet, so this releases only the writer side, and removes the file if
        // no frame was written.
        finish(std::nullopt);
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        stream_ = std::move(capture);
    }

    // The clip has begun once its first frame is in the file.
    for (int poll = 0; poll < 100; ++poll) {
        {
            // firstTime is set by encode() after a successful append, so returning here means that
            // grabbing, converting and writing have all worked once.
            std::unique_lock lock(mutex_);
            if (recordingError_) {
                // Copied while locked, because finish() takes mutex_ itself and must be called
                // without it.
                const std::string message = *recordingError_;
                lock.unlock();
                finish(std::nullopt);
                throw CaptureError(message);
            }
            if (counters_.firstTime) return;
        }
        // 100 polls of 50 ms give the first frame about five seconds; cancellation is noticed
        // after at most one sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (vd::exec::currentIsCancelled()) {
            finish(std::nullopt);
            throw vd::exec::CancelledError();
        }
    }
    finish(std::nullopt);
    throw CaptureError(noVideo);
}

void ScreenRecorder::onFrame(std::uint64_t stream, const vd::screen::ImageView& frame) {
    auto copy = std::make_shared<Frame>();
    std::optional<vd::media::VideoFrame> spare;
    vd::media::VideoWriter::Converter* converter = nullptr;
    {
        std::lock_guard lock(mutex_);
        // A frame from an earlier stream carries an old number and is ignored, as is any frame
        // after an error.
        if (stream != streamId_ || recordingError_ || !writer_ || !converter_ || !meetingTime_) return;
        // The clock runs with mutex_ held, so it must not call back into a recorder method that
        // locks.
        const std::optional<double> t = meetingTime_();
        // Paused (no time) or not later than the last frame: not recorded.
        if (!t || !std::isfinite(*t)) return;
        // Times must rise strictly: after a frame at 12.0, another at 12.0 is skipped. Neither
        // this nor a pause counts in framesDropped.
        if (lastQueued_ && *t <= *lastQueued_) return;
        // The encoder is behind: this frame goes, the next may find room.
        if (framesInFlight_ >= kFramesInFlight) {
            ++counters_.framesDropped;
            return;
        }
        // Reserves a slot that must be given back exactly once: in the catch below if conversion
        // fails, otherwise at the end of encode(). A lost slot would lower the limit for good, as
        // start() does not reset this count.
        ++framesInFlight_;
        lastQueued_ = *t;
        copy->time = *t;
        if (!sparePictures_.empty()) {
            spare = std::move(sparePictures_.back());
            sparePictures_.pop_back();
        }
        // The stream stops before the converter goes, and one grab runs at a time.
        converter = converter_.get();
    }
    // The grabber reuses its buffer for the next frame: the pixels are
    // converted out of it into the movie's format here, outside the lock, in
    // the one pass that reads them, so the encoding stage only encodes.
    try {
        copy->picture = converter->convert(vd::media::BgraImage{frame.data, frame.width, frame.height, frame.stride},
                                           std::move(spare));
    } catch (const std::exception&) {
        // A frame that cannot be made ready for the encoder is lost, not the clip.
        std::lock_guard lock(mutex_);
        --framesInFlight_;
        ++counters_.framesDropped;
        return;
    }
    // The shared pointer keeps the converted picture alive until the encoding stage has run, after
    // the grabber's callback has returned.
    encoding_.post([this, copy] { encode(*copy); });
}

void ScreenRecorder::encode(Frame& frame) {
    // The writer stays while frames are queued: finishing waits for them
    // before it takes the writer.
    vd::media::VideoWriter* writer = nullptr;
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (!recordingError_ && writer_) {
            writer = writer_.get();
            // firstTime is written only by this serial stage while a clip runs, so the answer
            // still holds after the lock is released. If the first append fails, recordingError_
            // keeps later frames from opening the session a second time.
            first = !counters_.firstTime;
        }
    }
    std::optional<std::string> failed;
    if (writer) {
        try {
            // The session opens at the first frame's meeting time, not at zero.
            if (first) writer->startSession(frame.time);
            writer->append(*frame.picture, frame.time);
        } catch (const std::exception& e) {
            failed = *e.what() ? std::string(e.what()) : std::string("The screen recording stopped writing.");
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Runs on every path, including a missing writer or a failed append, so the slot and the
        // picture always come back. The pool holds at most kFramesInFlight pictures.
        --framesInFlight_;
        if (frame.picture && sparePictures_.size() < kFramesInFlight)
            sparePictures_.push_back(std::move(*frame.picture));
        if (!writer) return;
        if (failed) {
            // The first error wins: it stays in recordingError_, and clearing failed here stops a
            // second report.
            if (recordingError_) failed.reset();  // reported already
            else recordingError_ = failed;
        } else {
            ++counters_.framesWritten;
            if (!counters_.firstTime) counters_.firstTime = frame.time;
            counters_.lastTime = frame.time;
        }
    }
    if (failed) reportError(*failed);
}

void ScreenRecorder::onStreamStopped(std::uint64_t stream, const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        // Checked again after the drain, because finish() may take over meanwhile and raise
        // streamId_. The drain runs unlocked since encode() needs mutex_ to complete.
        if (stream != streamId_) return;
    }
    // What was grabbed before the end is written before the end is told.
    encoding_.drain();
    {
        std::lock_guard lock(mutex_);
        if (stream != streamId_) return;
        // Ends a start() that is still waiting for its first frame, and makes onFrame() refuse
        // further ones.
        recordingError_ = reason;
    }
    reportError("Screen capture stopped: " + reason);
}

void ScreenRecorder::reportError(const std::string& message) {
    if (!deps_.toMain) return;
    std::weak_ptr<bool> alive = alive_;
    deps_.toMain([this, alive, message] {
        // The token is tested when the callback runs, not when it is posted, as the recorder may
        // be destroyed in between.
        if (!alive.expired() && onError) onError(message);
    });
}

std::optional<ScreenCaptureClip> ScreenRecorder::finish(std::optional<double> at) {
    std::promise<std::optional<ScreenCaptureClip>> result;
    {
        std::unique_lock lock(mutex_);
        if (finishing_.valid()) {
            // Every caller of a finish in progress gets the same clip.
            auto running = finishing_;
            lock.unlock();
            return running.get();
        }
        finishing_ = result.get_future().share();
    }
    std::optional<ScreenCaptureClip> clip;
    try {
        clip = finishNow(at);
    } catch (...) {
        // Finishing never fails; what went wrong was reported.
    }
    // The result is set before finishing_ is cleared, so a caller arriving in between gets the
    // clip at once. Until it is cleared, start() and chooseSource() are refused.
    result.set_value(clip);
    std::lock_guard lock(mutex_);
    finishing_ = {};
    return clip;
}

std::optional<std::filesystem::path> ScreenRecorder::recordingFile() const {
    std::lock_guard lock(mutex_);
    if (!writer_) return std::nullopt;
    return outputURL_;
}

std::optional<ScreenCaptureClip> ScreenRecorder::finishNow(std::optional<double> at) {
    std::unique_ptr<vd::screen::ScreenStream> stream;
    {
        std::lock_guard lock(mutex_);
        // The order matters: outdate the stream, stop it, drain the encoder, then take the writer.
        // Taking the writer earlier would lose queued frames. stop() is called unlocked because
        // frame callbacks take mutex_.
        stream = std::move(stream_);
        ++streamId_;  // frames still on their way belong to no clip
    }
    std::int64_t missed = 0;
    if (stream) {
        stream->stop();
        missed = stream->missedFrames();
    }
    // The frames grabbed before the stop go into the clip.
    encoding_.drain();

    std::unique_ptr<vd::media::VideoWriter> writer;
    Counters counters;
    std::string name;
    std::optional<fs::path> url;
    std::optional<double> end = at;
    {
        std::lock_guard lock(mutex_);
        // The end is the caller's time, else the meeting clock now, else the last frame written
        // when the clock gives no time.
        if (!end && meetingTime_) end = meetingTime_();
        if (!end) end = counters_.lastTime;
        counters_.framesDropped += missed;
        writer = std::move(writer_);
        converter_.reset();
        meetingTime_ = nullptr;
        counters = counters_;
        sparePictures_.clear();  // a clip's frames are large: none kept between clips
        name = recordingSourceName_;
        url = outputURL_;
    }
    // Nothing was being recorded, so a finish() without a clip ends here quietly.
    if (!writer || !url) return std::nullopt;

    const double span = counters.firstTime && counters.lastTime ? *counters.lastTime - *counters.firstTime : 0.0;
    Log::line("screen: " + std::to_string(counters.framesWritten) + " frames written, " +
              std::to_string(counters.framesDropped) + " dropped, " + oneDecimal(span) + "s of " + name);

    // Without a written frame there is no clip; the writer is released before its file is removed.
    if (!counters.firstTime || !counters.lastTime) {
        writer.reset();
        std::error_code ec;
        fs::remove(*url, ec);
        return std::nullopt;
    }
    // The last frame is shown for at least 1/30 s: with it at 42.0, an end of 42.0 becomes about
    // 42.033, while 45.0 stays.
    const double clipEnd = std::max(end.value_or(0.0), *counters.lastTime + 1.0 / 30);
    try {
        writer->endSession(clipEnd);
        writer->finish();
    } catch (const std::exception& e) {
        // The movie is fragmented: what was written stays readable where it is.
        reportError(*e.what() ? e.what() : "Couldn't finish the screen recording.");
        return std::nullopt;
    }
    ScreenCaptureClip clip;
    clip.id = vd::crypto::Uuid::random().uuidString();
    // Only the file name is stored, so a reader of the clip must know the folder.
    clip.file = url->filename().string();
    clip.sourceName = name;
    clip.startSeconds = *counters.firstTime;
    clip.endSeconds = clipEnd;
    return clip;
}

ScreenRecorder::Counters ScreenRecorder::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

}  // namespace vd::app
