/*
 * Holds the range being chosen on a recording and takes it from opening to saving. load() builds
 * the playback off the UI thread, then on return fits the stored trim into the real duration,
 * starts the preview and asks for the loudness. Edits go through the trimtrack limits and on to
 * the preview, whose own change signal is passed on as this model's. keep() hands the range to the
 * save callback and emits finished() on success. close() moves a generation number on, which makes
 * results still under way fall away.
 */
#include "app/MeetingWorkspace/Trim/RecordingTrimModel.hpp"

#include <cmath>
#include <memory>
#include <stdexcept>

#include "app/MeetingWorkspace/Trim/TrimTrack.hpp"

namespace vd::app::workspace {

RecordingTrimModel::Save RecordingTrimModel::savingTo(std::shared_ptr<StoredMeetings> library, std::string id) {
    // The returned callback shares ownership of the library, so the library lives as long as the
    // callback does.
    return [library = std::move(library), id = std::move(id)](const std::optional<RecordingTrim>& trim,
                                                              std::function<void(Outcome<void>)> done) {
        library->update(
            id, [trim](StoredMeeting& meeting) { meeting.trim = trim; },
            [done = std::move(done)](Outcome<bool> outcome) {
                // Three results are told apart: an error is passed on, a false value becomes the
                // "couldn't be read" error, and true reports success.
                if (!outcome.ok()) return done({outcome.error});
                if (!*outcome.value)
                    return done({std::make_exception_ptr(
                        std::runtime_error("This meeting's record couldn't be read, so the trim wasn't saved."))});
                done({});
            });
    };
}

RecordingTrimModel::RecordingTrimModel(StoredMeeting meeting, Services services, QObject* parent)
    : ViewModel(parent), meeting_(std::move(meeting)), services_(std::move(services)), preview_(services_.makePlayer) {
    connect(&preview_, &ViewModel::changed, this, &ViewModel::changed);
}

RecordingTrimModel::~RecordingTrimModel() { preview_.close(); }

std::optional<QString> RecordingTrimModel::message() const { return error_ ? error_ : preview_.error(); }

bool RecordingTrimModel::valid() const {
    // The negated comparison also turns away a duration that is NaN, which "duration_ <= 0" would
    // let through.
    if (!preview_.loaded() || !(duration_ > 0)) return false;
    try {
        RecordingTrim{start_, end_}.validate(duration_);
        return true;
    } catch (const RecordingTrim::TrimError&) {
        return false;
    }
}

void RecordingTrimModel::setError(const QString& message) {
    error_ = message;
    emit changed();
}

void RecordingTrimModel::load() {
    // The preview covers the whole recording, whatever is kept now.
    StoredMeeting whole = meeting_;
    whole.trim.reset();
    const std::uint64_t generation = generation_;
    // Held from before the tracks are looked for: a track compaction
    // replaces meanwhile stays until the preview is done with it.
    const auto tracks = std::make_shared<std::shared_ptr<const MeetingStore::AudioHold>>();
    // The worker gets copies and does not touch this object. The outer shared pointer is a slot:
    // the worker puts the hold in it, and the callback on the UI thread takes it out.
    runOffUi(
        this,
        [whole, directory = services_.directory, build = services_.buildAsset, tracks] {
            *tracks = MeetingStore::holdAudio(directory, whole);
            return build((*tracks)->meeting(), directory, (*tracks)->audio());
        },
        [this, generation, tracks](Outcome<MeetingPlaybackAsset::Result> outcome) {
            // close() ran meanwhile, so the result is dropped and its hold is not stored.
            if (generation != generation_) return;
            if (!outcome.ok()) {
                setError(QStringLiteral("Couldn't open the recording: ") + QString::fromStdString(outcome.message()));
                return;
            }
            tracks_ = *tracks;
            const auto& result = *outcome.value;
            duration_ = result.duration;
            const double storedStart = meeting_.trim ? meeting_.trim->start : 0;
            // A stored range may not fit the recording: for 60 s, a stored 70 to 80 becomes 59.9
            // to 60. Below 0.1 s of duration the start falls to 0.
            start_ = std::isfinite(storedStart) ? std::max(std::min(duration_ - 0.1, storedStart), 0.0) : 0;
            // std::min and std::max return their first argument when it is NaN, so a NaN duration
            // would otherwise end up in start_.
            if (std::isnan(start_)) start_ = 0;
            const double storedEnd = meeting_.trim ? meeting_.trim->end : duration_;
            end_ = std::isfinite(storedEnd) ? std::min(duration_, std::max(storedEnd, start_ + 0.1)) : duration_;
            hasVideo_ = result.hasVideo;
            // start_, end_ and duration_ are set before this because the preview emits changed()
            // while loading, and listeners then read them.
            preview_.load(result.item, start_, end_);
            if (result.clipsUnavailable)
                error_ = QStringLiteral(
                    "Some video clips are unavailable. The preview includes the available clips and meeting audio.");
            emit changed();
            // The loudness comes second, so the preview does not wait for it. A failure leaves
            // envelope_ unset and shows no message.
            if (services_.loadEnvelope)
                runOffUi(
                    this, [load = services_.loadEnvelope, held = tracks_] { return load(held->audio()); },
                    [this, generation](Outcome<std::optional<SpeechEnvelope>> levels) {
                        if (generation != generation_ || !levels.ok()) return;
                        envelope_ = *levels.value;
                        emit changed();
                    });
        });
}

void RecordingTrimModel::close() {
    ++generation_;
    // The player goes before tracks_ is let go, so the files stay held while it can still read
    // them.
    preview_.close();
    tracks_.reset();
}

void RecordingTrimModel::setStart(double seconds) {
    start_ = trimtrack::keptStart(seconds, end_);
    preview_.setRange(start_, end_);
    emit changed();
}

void RecordingTrimModel::setEnd(double seconds) {
    end_ = trimtrack::keptEnd(seconds, start_, duration_);
    preview_.setRange(start_, end_);
    emit changed();
}

void RecordingTrimModel::restoreOriginal() {
    if (!(duration_ > 0)) return;
    start_ = 0;
    end_ = duration_;
    preview_.setRange(0, duration_);
    emit changed();
}

void RecordingTrimModel::keep() {
    if (!valid() || saving_ || !services_.save) return;
    std::optional<RecordingTrim> range;
    // The full range is saved as no trim: 0 to 60 of 60 s gives none, 0 to 59.9 gives a range. The
    // exact comparison works because restoreOriginal() assigns these very values.
    if (!(start_ == 0 && end_ == duration_)) range = RecordingTrim{start_, end_};
    saving_ = true;
    emit changed();
    // The save may finish after the model is gone; the QPointer is then null and the result is
    // ignored.
    services_.save(range, [self = QPointer<RecordingTrimModel>(this)](Outcome<void> outcome) {
        if (!self) return;
        self->saving_ = false;
        if (!outcome.ok()) {
            self->setError(QString::fromStdString(outcome.message()));
            return;
        }
        emit self->changed();
        emit self->finished();
    });
}

QString RecordingTrimModel::stamp(double seconds) {
    if (!std::isfinite(seconds)) return QStringLiteral("\u2014");
    const double truncated = std::trunc(seconds);
    // Fractions are cut off and negatives become 0: 3725.8 gives 1:02:05 and -3 gives 0:00.
    const long long s = truncated > 0 ? static_cast<long long>(truncated) : 0;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString RecordingTrimModel::keptText() const { return stamp(end_ - start_) + QStringLiteral(" kept"); }

QString RecordingTrimModel::removedText() const {
    return stamp(duration_ - (end_ - start_)) + QStringLiteral(" removed");
}

}  // namespace vd::app::workspace
