/*
 * Holds the state of the transcript tab for a stored meeting or the live recording: the merged
 * blocks, the speaker roster, the visible rows, the selection and the block being played. New
 * blocks or a new record go through recompute, which rebuilds roster and rows; a filter or search
 * change rebuilds the rows alone. Rows are indices into the blocks, so both must change together.
 * Player ticks move the playing block through updatePlaying, and names come from the shared naming
 * model, whose changes are passed on as this model's own.
 */
#include "app/MeetingWorkspace/Transcript/TranscriptTabModel.hpp"

#include "app/core/Clipboard.hpp"

#include <QTimer>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "app/MeetingWorkspace/Transcript/SpeakerNamingModel.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptRules.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/paths/Files.hpp"

namespace vd::app::workspace::transcript {

namespace {

// The page merges whole transcripts: no limit on the blocks kept.
constexpr double kChunkMs = 20'000;

// The greatest end is taken, since the last segment need not end last. No segments give 0, which
// leaves transcript and audio times unscaled.
double transcriptSpan(const std::vector<LiveSegment>& segments) {
    double span = 0;
    for (const auto& segment : segments) span = std::max(span, static_cast<double>(segment.endMs));
    return span;
}

}  // namespace

TranscriptTabModel::TranscriptTabModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    // The naming model is used without checks from here on; the other services are tested before
    // each use.
    if (!services_.naming) throw std::invalid_argument("TranscriptTabModel needs the speaker naming model");
    // Names and the open card change the rows and what the list follows.
    connect(services_.naming, &ViewModel::changed, this, &ViewModel::changed);
    // The clock reports the moving position; the playback's own change covers another meeting or
    // player being opened.
    if (auto* playback = services_.playback) {
        connect(&playback->clock(), &PlaybackClock::progressChanged, this, [this] { updatePlaying(); });
        connect(playback, &ViewModel::changed, this, [this] { updatePlaying(); });
    }
}

TranscriptTabModel::~TranscriptTabModel() = default;

// Selection and playing row belong to the old blocks and are dropped, while the speaker filter and
// the search stay and are applied to the new ones.
void TranscriptTabModel::showStored(std::shared_ptr<const StoredMeeting> meeting, panel::SharedBlocks blocks,
                                    double clockSpanMs) {
    live_ = false;
    stored_ = std::move(meeting);
    services_.naming->setStored(stored_);
    selected_.reset();
    playing_.reset();
    segmentCount_ = 0;
    // blocks_ is never left null, because the other methods dereference it unchecked.
    blocks_ = blocks ? std::move(blocks) : panel::TranscriptBlocks::none();
    clockSpanMs_ = clockSpanMs;
    recompute();
    // A new meeting's list starts at its end while the tail is followed.
    blocksChanged(0, followsTail());
    // Needs the new record, blocks and clock span in place, as it compares meeting ids and
    // converts the player's time.
    updatePlaying();
    emit changed();
}

void TranscriptTabModel::showStored(const StoredMeeting& meeting, const std::vector<LiveSegment>& segments) {
    showStored(meeting,
               panel::TranscriptBlocks::shared(panel::TranscriptBlocks::merge(
                   {}, segments, panel::TranscriptBlocks::kUnlimited, kChunkMs, services_.naming->accountName())),
               transcriptSpan(segments));
}

void TranscriptTabModel::showLive(bool recording, bool setup) {
    live_ = true;
    stored_.reset();
    services_.naming->setStored(nullptr);
    selected_.reset();
    playing_.reset();
    // Counting from zero makes the next setSegments merge the recording's whole list into the
    // empty blocks.
    segmentCount_ = 0;
    blocks_ = panel::TranscriptBlocks::none();
    clockSpanMs_ = 0;
    recording_ = recording;
    setup_ = setup;
    recompute();
    emit changed();
}

void TranscriptTabModel::setLiveState(bool recording, bool setup) {
    if (recording_ == recording && setup_ == setup) return;
    changeLiveState([&] {
        recording_ = recording;
        setup_ = setup;
    });
}

void TranscriptTabModel::setLiveTranscriptOff(bool off) {
    if (liveTranscriptOff_ == off) return;
    changeLiveState([&] { liveTranscriptOff_ = off; });
}

// The note and the tail state are read before the change, so that endNoteChanged can tell a note
// that has just appeared from one already there. A recogniser failing under visible rows adds the
// note and scrolls to it; a later change with the note still shown doesn't.
void TranscriptTabModel::changeLiveState(const std::function<void()>& change) {
    const QString note = endNote();
    const bool follow = followsTail();
    change();
    emit changed();
    endNoteChanged(note, follow);
}

void TranscriptTabModel::setLinesCutByTrim(bool cut) {
    if (linesCutByTrim_ == cut) return;
    linesCutByTrim_ = cut;
    emit changed();
}

void TranscriptTabModel::setReadError(std::optional<std::string> error) {
    if (readError_ == error) return;
    readError_ = std::move(error);
    emit changed();
}

void TranscriptTabModel::setStored(std::shared_ptr<const StoredMeeting> meeting) {
    // Pointers are compared, not contents: an edited record has to arrive as a new pointer to be
    // noticed.
    if (stored_ == meeting) return;
    stored_ = std::move(meeting);
    services_.naming->setStored(stored_);
    // The new record may list other speaker keys, which changes the roster; blocks and selection
    // stay.
    recompute();
    emit changed();
}

// Takes the whole list each time and uses its length to find what is new. With 5 segments merged,
// a list of 7 adds the last 2 to the existing blocks, and a list of 3 rebuilds them from nothing.
// An equal length counts as no change, even if a text differs.
void TranscriptTabModel::setSegments(const std::vector<LiveSegment>& segments) {
    const std::size_t oldCount = blocks_->size();
    const auto account = services_.naming->accountName();
    if (segments.size() < segmentCount_) {
        blocks_ = panel::TranscriptBlocks::shared(
            panel::TranscriptBlocks::merge({}, segments, panel::TranscriptBlocks::kUnlimited, kChunkMs, account));
    } else if (segments.size() > segmentCount_) {
        const std::vector<LiveSegment> added(segments.begin() + static_cast<std::ptrdiff_t>(segmentCount_),
                                             segments.end());
        blocks_ = panel::TranscriptBlocks::shared(
            panel::TranscriptBlocks::merge(*blocks_, added, panel::TranscriptBlocks::kUnlimited, kChunkMs, account));
    } else {
        return;
    }
    segmentCount_ = segments.size();
    // A rebuild can leave fewer blocks, and an index past the end must not survive it.
    if (selected_ && *selected_ >= blocks_->size()) selected_.reset();
    if (playing_ && *playing_ >= blocks_->size()) playing_.reset();
    recompute();
    // Read before changed is emitted, because a listener may report a new tail position through
    // setTailVisible while the rows grow.
    const bool follow = followsTail();
    emit changed();
    blocksChanged(oldCount, follow);
}

void TranscriptTabModel::setSpeakerFilter(const std::optional<std::string>& key) {
    if (filter_ == key) return;
    filter_ = key;
    refilter();
    emit changed();
}

void TranscriptTabModel::setSearchQuery(const QString& query) {
    if (query_ == query) return;
    query_ = query;
    refilter();
    emit changed();
}

void TranscriptTabModel::recompute() {
    // The blocks' keys, then the record's: numbered once for the page (a
    // record may list hundreds of thousands).
    static const std::vector<std::string> noKeys;
    const auto& recordKeys = stored_ ? stored_->speakerKeys : noKeys;
    // A roster service, when set, replaces the direct computation; both get the same blocks and
    // keys.
    roster_ = services_.roster ? services_.roster(blocks_, recordKeys) : speakerRoster(*blocks_, recordKeys);
    refilter();
}

// Search first, then the speaker filter. Blocks spoken by a, b, a with the filter on a and no
// search leave rows 0 and 2, which are block indices, not positions in the list.
void TranscriptTabModel::refilter() {
    visible_ = search_.filtered(*blocks_, query_);
    if (filter_) {
        std::erase_if(visible_, [this](std::size_t i) { return (*blocks_)[i].speakerKey != *filter_; });
    }
}

bool TranscriptTabModel::renaming() const { return services_.naming->renamingAnchor().has_value(); }

// Searching or an open rename card holds the list still, so new lines don't pull it from under the
// user.
bool TranscriptTabModel::followsTail() const { return followTail_ && query_.isEmpty() && !renaming(); }

void TranscriptTabModel::blocksChanged(std::size_t oldCount, bool follow) {
    // A segment merged into the last block leaves the count unchanged and so causes no scroll.
    if (blocks_->size() != oldCount && follow) emit scrollToTail();
}

void TranscriptTabModel::endNoteChanged(const QString& before, bool follow) {
    if (before.isEmpty() && !endNote().isEmpty() && follow) emit scrollToTail();
}

void TranscriptTabModel::setTailVisible(bool visible) { followTail_ = visible; }

// Finds the block under the player's time, or none unless the player holds this very stored
// meeting.
void TranscriptTabModel::updatePlaying() {
    std::optional<std::size_t> playing;
    auto* playback = services_.playback;
    if (stored_ && playback && playback->meeting() && playback->meeting()->id == stored_->id && playback->player()) {
        const double seconds = playback->player()->currentSeconds();
        playing = blockIndex(transcriptMs(seconds, playback->durationSeconds(), clockSpanMs_), *blocks_);
    }
    // Ticks within one block end here, so listeners are told only when the marking moves to
    // another block.
    if (playing == playing_) return;
    playing_ = playing;
    emit changed();
    // The list follows the audio only without a search or an open card, and only to a row the
    // speaker filter shows.
    if (playing_ && query_.isEmpty() && !renaming() &&
        std::find(visible_.begin(), visible_.end(), *playing_) != visible_.end())
        emit scrollToRow(*playing_, true);
}

void TranscriptTabModel::listAppeared() {
    if (!pendingScrollMs_) return;
    const double ms = static_cast<double>(*pendingScrollMs_);
    // Cleared before the lookup, so a request is used once even when no block matches its time.
    pendingScrollMs_.reset();
    const auto row = blockIndex(ms, *blocks_);
    if (!row) return;
    selected_ = row;
    emit changed();
    // The next turn, once the selected row stands in the list.
    QTimer::singleShot(0, this, [this, index = *row] {
        // Filter or blocks may have changed by the next turn, so the row is looked up again.
        if (std::find(visible_.begin(), visible_.end(), index) != visible_.end()) emit scrollToRow(index, true);
    });
}

QString TranscriptTabModel::emptyText() const {
    EmptyStateInputs in;
    in.hasBlocks = !blocks_->empty();
    if (filter_) in.filterName = speakerName(*filter_);
    in.query = query_;
    in.recordingLive = live_ && recording_;
    in.setupStage = live_ && setup_;
    in.liveTranscriptOff = liveTranscriptOff_;
    // The trim flag and the read error outlast a switch to the live page, so both are masked
    // there.
    in.linesCutByTrim = !live_ && linesCutByTrim_;
    if (!live_ && readError_) in.readError = QString::fromStdString(*readError_);
    return emptyStateText(in);
}

QString TranscriptTabModel::endNote() const {
    return listEndNote(live_ && recording_, liveTranscriptOff_, !visible_.empty());
}

QString TranscriptTabModel::dadezCount() const { return dadezCountLabel(dadezKeys().size()); }

QString TranscriptTabModel::speakerName(const std::string& key) const {
    return services_.naming->speakerName(key, roster_->ordinals);
}

QString TranscriptTabModel::rowStamp(std::size_t index) const {
    // Stamps count from the kept start: with a trim at 90 s, a block at 95,000 ms is stamped as
    // 5,000 ms. One starting before the trim is held at 0.
    const double keptStart = stored_ && stored_->trim ? stored_->trim->start * 1000 : 0;
    return blockStamp(std::max(0.0, blocks_->at(index).atMs - keptStart));
}

bool TranscriptTabModel::showsNameButton(const std::string& key) const {
    const auto names = services_.naming->assignedNames();
    std::optional<std::string> assigned;
    if (names) {
        if (const auto it = names->find(key); it != names->end()) assigned = it->second;
    }
    return transcript::showsNameButton(assigned, speakerName(key));
}

QString TranscriptTabModel::mediaButtonTitle() const {
    const bool clips = stored_ && stored_->screenClips && !stored_->screenClips->empty();
    return transcript::mediaButtonTitle(exporting_, clips);
}

QString TranscriptTabModel::transcriptText() const {
    return QString::fromStdString(workspace::transcriptText(*blocks_, services_.naming->assignedNames(),
                                                            roster_->ordinals, services_.naming->accountName()));
}

Pace TranscriptTabModel::pace() const {
    auto* playback = services_.playback;
    if (!playback || !playback->envelope()) return {};
    // readAlongPace copies the envelope into its result, so the returned function stays valid
    // after the playback drops its own.
    return readAlongPace(&*playback->envelope(), playback->durationSeconds(), clockSpanMs_);
}

std::optional<SpokenPosition> TranscriptTabModel::readAlongPosition(const panel::TranscriptBlock& block) const {
    auto* playback = services_.playback;
    std::optional<double> seconds;
    double duration = 0;
    if (playback) {
        if (playback->player()) seconds = playback->player()->currentSeconds();
        duration = playback->durationSeconds();
    }
    // Without playback the time counts as 0 and the duration as 0, so nothing is scaled and the
    // position is taken at the 0.12 s lead, 120 ms.
    return spokenPosition(block, readAlongClockMs(seconds, duration, clockSpanMs_), pace());
}

void TranscriptTabModel::clickRow(std::size_t index) {
    if (index >= blocks_->size()) return;
    if (services_.playback) services_.playback->seekToTranscriptMs((*blocks_)[index].atMs, clockSpanMs_, true);
    // A second click on the selected row clears the selection, though it still seeks.
    selected_ = selected_ == index ? std::nullopt : std::optional<std::size_t>(index);
    emit changed();
}

void TranscriptTabModel::clickCharacter(std::size_t index, std::int64_t character) {
    if (index >= blocks_->size()) return;
    if (services_.playback)
        services_.playback->seekToTranscriptMs(clockMs(character, (*blocks_)[index], pace()), clockSpanMs_, true);
    selected_ = index;
    emit changed();
}

void TranscriptTabModel::quoteInNotes(std::size_t index) {
    if (index >= blocks_->size()) return;
    if (services_.quoteIntoNotes) services_.quoteIntoNotes((*blocks_)[index]);
    selected_.reset();
    emit changed();
}

void TranscriptTabModel::rename(std::size_t index) {
    if (index >= blocks_->size()) return;
    // The anchor ties the card to this row's control: index 4 gives "row-4". The same speaker's
    // other rows have other anchors.
    services_.naming->beginRename((*blocks_)[index].speakerKey, QStringLiteral("row-") + QString::number(index));
}

void TranscriptTabModel::copyAll() {
    if (blocks_->empty()) return;
    const QString text = transcriptText();
    // "Copied" only for text the clipboard took.
    const bool took = services_.copyText ? services_.copyText(text) : copyTextToClipboard(text);
    if (!took) return;
    copied_ = true;
    emit changed();
    // Each press schedules its own reset; none is cancelled.
    QTimer::singleShot(services_.copiedFeedback, this, [this] {
        copied_ = false;
        emit changed();
    });
}

void TranscriptTabModel::saveTranscript() {
    if (blocks_->empty() || !services_.chooseTranscriptFile) return;
    const QString title = stored_ ? QString::fromStdString(stored_->title) : QString();
    const auto path = services_.chooseTranscriptFile(transcriptExportFilename(title));
    if (!path) return;
    try {
        // The bytes need a name of their own, as the view handed to the writer only points into
        // them.
        const QByteArray bytes = transcriptText().toUtf8();
        vd::paths::writeFileAtomically(*path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                       kSavedTranscriptMode);
    } catch (const std::exception& e) {
        setError(QStringLiteral("Couldn't save the transcript: ") + QString::fromStdString(e.what()));
    }
}

void TranscriptTabModel::saveMedia() {
    // One export at a time; exporting_ is set only after a file is chosen, so a cancelled dialog
    // leaves the button as it was.
    if (!stored_ || exporting_ || !services_.chooseMediaFile || !services_.exportMeeting) return;
    const auto path = services_.chooseMediaFile(*stored_);
    if (!path) return;
    exporting_ = true;
    emit changed();
    runOffUi(
        this, [run = services_.exportMeeting, meeting = stored_, path = *path] { run(*meeting, path); },
        [this, path = *path](Outcome<void> outcome) {
            // Cleared first, so the button is usable again by the time setError emits changed.
            exporting_ = false;
            if (outcome.ok()) {
                if (services_.reveal)
                    services_.reveal(path, [self = QPointer<TranscriptTabModel>(this), path](const std::string& why) {
                        if (self) self->setError(savedButNotShown(path, why));
                    });
            } else {
                if (services_.log) services_.log("VellumoxDadez: meeting export failed: " + outcome.message());
                setError(QStringLiteral("Couldn't save the meeting: ") + QString::fromStdString(outcome.message()));
            }
            emit changed();
        });
}

void TranscriptTabModel::setError(const QString& message) {
    error_ = message;
    if (services_.showError) services_.showError(message);
    emit changed();
}

}  // namespace vd::app::workspace::transcript
