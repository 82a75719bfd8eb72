/*
 * Holds what the meeting page shows in one of three stages: empty, live or stored. Live segments
 * and stored transcripts are both merged into blocks, tallied per speaker into voices_ and then
 * coloured by recolor(). A stored meeting needs two things that arrive separately, the transcript
 * from a background read and the duration from playback, so refreshStoredVoices() is run on the
 * arrival of either. Each change of stage raises storedGeneration_, which makes a read begun
 * earlier come to nothing.
 */
#include "app/MeetingWorkspace/Playback/MeetingWorkspaceModel.hpp"

#include <algorithm>

#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app::workspace {
namespace {

// Speakers in order of first appearance, each collecting ranges (ms).
struct VoiceTally {
    // Kept apart because the maps sort by key, while the order of appearance decides the colours
    // dealt out by recolor().
    std::vector<std::string> order;
    std::map<std::string, std::string> names;
    std::map<std::string, std::vector<std::pair<double, double>>> ranges;

    void add(const std::string& key, const std::string& name, double from, double to) {
        // The name given with a key's first range stays; later ones are ignored.
        if (!ranges.count(key)) {
            order.push_back(key);
            names[key] = name;
        }
        ranges[key].emplace_back(from, to);
    }

    // TO_FRACTION maps a time in ms onto the timeline.
    template <typename ToFraction>
    std::vector<timeline::Dadez> voices(ToFraction toFraction) const {
        std::vector<timeline::Dadez> out;
        for (const std::string& key : order) {
            timeline::Dadez voice{key, names.at(key), 0, {}};
            for (const auto& [from, to] : ranges.at(key)) {
                // A range that ends before it starts adds no talk time, and its segment below gets
                // zero width. Fractions 0.9 and 1.2 are drawn as 0.9 to 1.
                voice.seconds += std::max(0.0, to - from) / 1000;
                const double lower = std::min(toFraction(from), 1.0);
                voice.segments.push_back({lower, std::min(std::max(toFraction(to), lower), 1.0)});
            }
            out.push_back(std::move(voice));
        }
        return out;
    }
};

std::string nameFor(const std::map<std::string, std::string>& names, const std::string& key,
                    const std::string& fallback) {
    const auto it = names.find(key);
    return it != names.end() && !it->second.empty() ? it->second : fallback;
}

}  // namespace

MeetingWorkspaceModel::MeetingWorkspaceModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    // speakingKey() goes blank by the passing of time alone, so this timer sends the change that
    // makes views ask again.
    talkingExpiry_.setSingleShot(true);
    connect(&talkingExpiry_, &QTimer::timeout, this, &ViewModel::changed);
    if (services_.playback) {
        connect(services_.playback, &ViewModel::changed, this, [this] {
            // The voices are brought up to date before the signal, so listeners reading them in
            // response see the new scale.
            refreshStoredVoices();
            emit changed();
        });
    }
}

MeetingWorkspaceModel::~MeetingWorkspaceModel() = default;

void MeetingWorkspaceModel::showLive() {
    if (stage_ == Stage::live) return;
    stage_ = Stage::live;
    ++storedGeneration_;
    meeting_.reset();
    voices_.clear();
    // Back to zero so that the first segments of the new recording count as growth.
    segmentCount_ = 0;
    lastKey_.reset();
    if (services_.session) {
        snapshotWatch_ = services_.session->observe([this](const RecordingSnapshot& snapshot) {
            // Of the whole snapshot only the names are used here, so other changes in it cost no
            // new tally.
            if (speakerNames_ == snapshot.speakerNames) return;
            speakerNames_ = snapshot.speakerNames;
            if (services_.session) liveSegments(lastSegments_);
        });
        segmentsWatch_ = services_.session->observeSegments(
            [this](const std::vector<LiveSegment>& segments) { liveSegments(segments); });
    }
    recolor();
    emit changed();
}

void MeetingWorkspaceModel::showStored(const StoredMeeting& meeting) {
    // The live watches go first, so that live segments do not overwrite the voices of the stored
    // meeting.
    segmentsWatch_.reset();
    snapshotWatch_.reset();
    stage_ = Stage::stored;
    meeting_ = meeting;
    storedBlocks_.clear();
    ++storedGeneration_;
    if (services_.transcript) {
        // The transcript is read off the UI thread; a later meeting's read
        // replaces this one's.
        const auto generation = storedGeneration_;
        // The job works on copies of the reader, the meeting and the account name, and the name is
        // asked for here, before the job starts. It touches no member of the model.
        runOffUi(
            this,
            [read = services_.transcript, meeting,
             account = services_.accountName ? services_.accountName() : std::nullopt] {
                return panel::TranscriptBlocks::merge({}, read(meeting), panel::TranscriptBlocks::kUnlimited,
                                                      panel::TranscriptBlocks::kChunkMs, account);
            },
            [this, generation](Outcome<std::vector<panel::TranscriptBlock>> outcome) {
                // If meeting A is opened at generation 5 and B at 6, A's late result is dropped
                // because 5 is not 6. Going live or to the empty stage has the same effect. A
                // failed read leaves the blocks empty.
                if (generation != storedGeneration_ || !outcome.value) return;
                storedBlocks_ = std::move(*outcome.value);
                // No real duration is negative, so this forces a new tally. Without it, a duration
                // already seen would make refreshStoredVoices() return early and the new blocks
                // would not show.
                storedDuration_ = -1;
                refreshStoredVoices();
                emit changed();
            });
    }
    // Reset before load(), since a change reported by playback leads straight into
    // refreshStoredVoices().
    storedDuration_ = -1;
    voices_.clear();
    if (services_.playback) services_.playback->load(meeting);
    refreshStoredVoices();
    // Needed although refreshStoredVoices() also recolours: that can return early, and the colours
    // of the previous meeting would then remain.
    recolor();
    emit changed();
}

void MeetingWorkspaceModel::showNothing() {
    segmentsWatch_.reset();
    snapshotWatch_.reset();
    if (stage_ == Stage::empty) return;
    stage_ = Stage::empty;
    ++storedGeneration_;
    meeting_.reset();
    voices_.clear();
    emit changed();
}

void MeetingWorkspaceModel::liveSegments(const std::vector<LiveSegment>& segments) {
    lastSegments_ = segments;
    // A longer list is taken as new speech by the speaker of its last segment. A list of the same
    // length, such as one with revised text, updates the lanes but does not extend the talking
    // window.
    if (segments.size() > segmentCount_ && !segments.empty()) {
        lastKey_ = segments.back().speakerKey;
        lastAt_ = services_.now();
        talkingExpiry_.start(std::chrono::duration_cast<std::chrono::milliseconds>(kTalkingWindow));
    }
    segmentCount_ = segments.size();
    const auto blocks = panel::TranscriptBlocks::merge({}, segments, panel::TranscriptBlocks::kUnlimited,
                                                       panel::TranscriptBlocks::kChunkMs,
                                                       services_.accountName ? services_.accountName() : std::nullopt);
    voices_ = liveVoices(blocks, speakerNames_);
    recolor();
    emit changed();
}

void MeetingWorkspaceModel::refreshStoredVoices() {
    if (stage_ != Stage::stored || !meeting_ || !services_.playback) return;
    const double duration = services_.playback->durationSeconds();
    // Playback may signal changes that leave the duration alone, and these must not tally the
    // whole transcript again.
    if (duration == storedDuration_) return;
    storedDuration_ = duration;
    // Without the audio's length the ranges have no scale yet.
    voices_ = duration > 0 ? storedVoices(storedBlocks_, *meeting_, duration,
                                          meeting_->speakerNames.value_or(StoredMeeting::Names{}))
                           : std::vector<timeline::Dadez>{};
    recolor();
}

void MeetingWorkspaceModel::recolor() {
    std::vector<speaker_palette::Speaker> speakers;
    // The colour is derived from the name where there is one, so naming a speaker can change their
    // colour.
    for (const auto& voice : voices_) speakers.push_back({voice.key, voice.name.empty() ? voice.key : voice.name});
    colors_ = speaker_palette::assign(speakers);
}

std::optional<std::string> MeetingWorkspaceModel::speakingKey() const {
    if (stage_ != Stage::live || !lastKey_) return std::nullopt;
    // The time is checked on each call, so the answer is right even if the timer has not fired
    // yet.
    if (services_.now() - lastAt_ >= kTalkingWindow) return std::nullopt;
    return lastKey_;
}

QString MeetingWorkspaceModel::colorHex(const std::string& key) const {
    const auto it = colors_.find(key);
    return QString::fromLatin1(it != colors_.end() ? it->second.c_str() : speaker_palette::kHexes[0]);
}

void MeetingWorkspaceModel::setFocus(const std::optional<std::string>& key) { assign(focusedKey_, key); }

bool MeetingWorkspaceModel::hasVideo() const {
    return meeting_ && meeting_->screenClips && !meeting_->screenClips->empty();
}

void MeetingWorkspaceModel::toggleVideo() { assign(videoExpanded_, !videoExpanded_); }

std::optional<QString> MeetingWorkspaceModel::error() const {
    if (stage_ != Stage::stored || !services_.playback) return std::nullopt;
    return services_.playback->error();
}

void MeetingWorkspaceModel::revealClip(const ScreenCaptureClip& clip) const { reveal(services_.directory / clip.file); }

void MeetingWorkspaceModel::reveal(const std::filesystem::path& file) const {
    if (services_.reveal) services_.reveal(file);
}

std::optional<std::filesystem::path> MeetingWorkspaceModel::screenRecording() const {
    // Without a way to open the recording no path is given, even when the meeting has a file.
    if (stage_ != Stage::stored || !meeting_ || !meeting_->screenFile || !services_.openRecording) return std::nullopt;
    return services_.directory / *meeting_->screenFile;
}

std::vector<timeline::Dadez> MeetingWorkspaceModel::liveVoices(const std::vector<panel::TranscriptBlock>& blocks,
                                                               const std::map<std::string, std::string>& names) {
    VoiceTally tally;
    // Starting at 1 ms avoids dividing by zero when the only block begins at 0.
    double span = 1;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& block = blocks[i];
        const std::string name = nameFor(names, block.speakerKey, block.speaker);
        if (block.spans.empty()) {
            // A block without spans is taken to last until the next block begins, or 3 seconds
            // when it is the last.
            const double to = i + 1 < blocks.size() ? blocks[i + 1].atMs : block.atMs + 3000;
            tally.add(block.speakerKey, name, block.atMs, to);
            span = std::max(span, block.atMs);
        } else {
            for (const auto& s : block.spans) tally.add(block.speakerKey, name, s.startMs, s.endMs);
            span = std::max(span, block.spans.back().endMs);
        }
    }
    return tally.voices([span](double ms) { return ms / span; });
}

std::vector<timeline::Dadez> MeetingWorkspaceModel::storedVoices(const std::vector<panel::TranscriptBlock>& blocks,
                                                                 const StoredMeeting& meeting, double durationSeconds,
                                                                 const std::map<std::string, std::string>& names) {
    VoiceTally tally;
    for (const auto& block : blocks)
        for (const auto& s : block.spans)
            tally.add(block.speakerKey, nameFor(names, block.speakerKey, block.speaker), s.startMs, s.endMs);
    const RecordingTrim* trim = meeting.trim ? &*meeting.trim : nullptr;
    // Times come in milliseconds while the trim and the duration are in seconds. Without a trim a
    // null pointer is passed.
    return tally.voices([&](double ms) { return RecordingTrim::keptFraction(ms / 1000, trim, durationSeconds); });
}

}  // namespace vd::app::workspace
