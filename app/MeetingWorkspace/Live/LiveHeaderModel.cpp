#include "app/MeetingWorkspace/Live/LiveHeaderModel.hpp"

#include <algorithm>
#include <cmath>

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/core/ByteCount.hpp"

namespace vd::app::workspace::live {

using Kind = RecordingState::Kind;

LiveHeaderModel::LiveHeaderModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    tick_.setInterval(services_.tick);
    storageTick_.setInterval(services_.storageTick);
    // The clock and the talking ring only need drawing again.
    connect(&tick_, &QTimer::timeout, this, [this] {
        if (sessionRecording()) emit changed();
    });
    connect(&storageTick_, &QTimer::timeout, this, &LiveHeaderModel::refreshStorage);
    tick_.start();
    storageTick_.start();
    if (!services_.session) return;
    snapshotWatch_ = services_.session->observe([this](const RecordingSnapshot& snapshot) {
        snapshot_ = snapshot;
        refreshStorage();
        emit changed();
    });
    segmentsWatch_ = services_.session->observeSegments(
        [this](const std::vector<LiveSegment>& segments) { segmentsChanged(segments); });
    levelsWatch_ = services_.session->observeLevels([this](std::pair<float, float> levels) {
        if (levels == levels_) return;
        levels_ = levels;
        const auto [mic, call] = levels;
        const auto now = services_.now();
        if (mic >= kTalkingLevel && mic >= 2 * call) micUpAt_ = now;
        if (call >= kTalkingLevel && call >= 2 * mic) callUpAt_ = now;
        if (mic >= kQuietLevel || call >= kQuietLevel)
            quietSince_.reset();
        else if (!quietSince_)
            quietSince_ = now;
        emit changed();
    });
}

void LiveHeaderModel::segmentsChanged(const std::vector<LiveSegment>& segments) {
    // A longer transcript means new speech: its last speaker talks now.
    if (segments.size() > segmentCount_ && !segments.empty()) {
        lastKey_ = segments.back().speakerKey;
        lastAt_ = services_.now();
        for (std::size_t i = segmentCount_; i < segments.size(); ++i)
            if (segments[i].speakerKey != kMicSpeakerKey) lastCallKey_ = segments[i].speakerKey, lastCallAt_ = lastAt_;
    }
    segmentCount_ = segments.size();
    std::vector<std::string> keys;
    keys.reserve(segments.size());
    for (const auto& segment : segments) keys.push_back(segment.speakerKey);
    ordinals_ = SpeakerIdentity::ordinals(SpeakerIdentity::firstAppearance(segments));
    voices_ = dadezKeys(keys, ordinals_);
    emit changed();
}

void LiveHeaderModel::refreshStorage() {
    std::optional<QString> line, compact;
    if (sessionRecording()) {
        const ActiveMeeting& active = *snapshot_.active;
        if (active.isLocal) {
            const auto size = [this](const std::filesystem::path& file) -> std::int64_t {
                return file.empty() || !services_.fileSize ? 0 : std::max<std::int64_t>(0, services_.fileSize(file));
            };
            // What is on disk so far: both tracks and the screen clips, the
            // one being recorded included.
            std::int64_t total = size(active.micURL) + size(active.systemURL);
            for (const auto& file : snapshot_.screenFiles) total += size(file);
            compact = QString::fromStdString(formatByteCount(total));
            line = QStringLiteral("Saved on this computer · ") + *compact;
        } else {
            line = compact = QStringLiteral("Streaming to Vellumox");
        }
    }
    compactStorage_ = compact;
    assign(storage_, line);
}

bool LiveHeaderModel::sessionRecording() const {
    const Kind kind = snapshot_.state.kind;
    return snapshot_.active && (kind == Kind::warming || kind == Kind::recording || kind == Kind::paused);
}

double LiveHeaderModel::elapsedSeconds() const {
    if (!snapshot_.active || !services_.session) return 0;
    return services_.session->recordedSeconds();
}

QString LiveHeaderModel::clockText() const {
    return paused() ? QStringLiteral("PAUSED") : clockLabel(elapsedSeconds());
}

LiveHeaderModel::Transport LiveHeaderModel::transport() const {
    switch (snapshot_.state.kind) {
        case Kind::recording:
        case Kind::paused: return Transport::controls;
        case Kind::finalizing: return Transport::finishing;
        case Kind::warming: return Transport::starting;
        default: return Transport::none;
    }
}

QString LiveHeaderModel::progressText() const {
    if (snapshot_.state.kind == Kind::warming) return QStringLiteral("Starting the recording…");
    if (snapshot_.statusLine) return QString::fromStdString(*snapshot_.statusLine);
    return QStringLiteral("Finishing up…");
}

std::vector<std::string> LiveHeaderModel::shownVoices() const {
    return {voices_.begin(), voices_.begin() + static_cast<std::ptrdiff_t>(std::min(voices_.size(), kShownVoices))};
}

std::optional<std::string> LiveHeaderModel::talkingKey() const {
    // A segment arrives only once its utterance has ended, so the last one
    // may be the other side's. While one track's level is clearly up and
    // the other's is not, the talker is on that track: the microphone's
    // speaker, or the call voice heard last.
    // The side whose level was up last, held through the dips of speech.
    const auto now = services_.now();
    const auto recent = [&](const std::optional<Clock::time_point>& at) { return at && now - *at < kTalkingHold; };
    const bool callRecent = recent(callUpAt_), micRecent = recent(micUpAt_);
    const bool callUp = callRecent && (!micRecent || *callUpAt_ >= *micUpAt_);
    const bool micUp = micRecent && !callUp;
    // The call voice heard last, while their last words are recent: the
    // call's level alone cannot tell them from a voice not transcribed yet,
    // who is nobody known.
    if (callUp) {
        if (lastCallKey_ && now - lastCallAt_ < kTalkingWindow) return lastCallKey_;
        return std::nullopt;
    }
    if (micUp && std::find(voices_.begin(), voices_.end(), kMicSpeakerKey) != voices_.end())
        return std::string(kMicSpeakerKey);
    // Both tracks fell quiet: whoever spoke last has stopped.
    if (quietSince_ && now - *quietSince_ >= kTalkingHold) return std::nullopt;
    if (!lastKey_ || now - lastAt_ >= kTalkingWindow) return std::nullopt;
    // The track whose level is up does not name the last speaker.
    if (callUp && *lastKey_ == kMicSpeakerKey) return std::nullopt;
    if (micUp && *lastKey_ != kMicSpeakerKey) return std::nullopt;
    // Nor does a segment that landed before the other track was heard: its
    // speaker spoke before the other side took the word. (A busy machine
    // transcribes late, and level updates stall, so the call's pauses would
    // otherwise name the microphone's speaker while the call talks.)
    const bool mic = *lastKey_ == kMicSpeakerKey;
    const auto& other = mic ? callUpAt_ : micUpAt_;
    if (other && *other > lastAt_) return std::nullopt;
    return lastKey_;
}

QString LiveHeaderModel::voicesCaption() const {
    if (const auto key = talkingKey()) return QString::fromStdString(SpeakerIdentity::talkingNow(speakerName(*key)));
    if (voices_.empty()) {
        // Nothing is transcribed without a recogniser: the caption must not
        // promise voices, as the transcript pane and the floating panel don't.
        // A screen clip being recorded is not audio only.
        if (snapshot_.liveTranscriptOff)
            return snapshot_.screenRecording ? QStringLiteral("Recording screen and audio")
                                             : QStringLiteral("Recording audio only");
        return QStringLiteral("Listening…");
    }
    if (voices_.size() == 1) return QStringLiteral("1 voice");
    return QStringLiteral("%1 voices").arg(voices_.size());
}

QString LiveHeaderModel::voicesAccessibleName() const {
    if (const auto key = talkingKey()) return QString::fromStdString(SpeakerIdentity::talkingNow(speakerName(*key)));
    // A screen reader hears the count the label shows, singular included.
    if (voices_.size() == 1) return QStringLiteral("1 voice");
    return QStringLiteral("%1 voices").arg(voices_.size());
}

std::string LiveHeaderModel::speakerName(const std::string& key) const {
    return SpeakerIdentity::displayName(key, snapshot_.speakerNames, ordinals_,
                                        services_.accountName ? services_.accountName() : std::nullopt);
}

std::string LiveHeaderModel::speakerInitials(const std::string& key) const {
    return SpeakerIdentity::initials(key, snapshot_.speakerNames, ordinals_,
                                     services_.accountName ? services_.accountName() : std::nullopt);
}

std::string LiveHeaderModel::title() const { return snapshot_.title.value_or(std::string()); }

void LiveHeaderModel::rename(const std::string& title) {
    if (services_.session) services_.session->setTitle(title);
}

void LiveHeaderModel::toggleMute() {
    if (services_.session) services_.session->setMicMuted(!snapshot_.micMuted);
}

void LiveHeaderModel::chooseSource() {
    if (services_.session) services_.session->chooseScreenSource(ScreenSourceKind::any);
}

void LiveHeaderModel::toggleScreenCapture() {
    if (services_.session) services_.session->toggleScreenCapture();
}

void LiveHeaderModel::showFloatingPanel() {
    if (services_.showFloatingPanel) services_.showFloatingPanel();
}

void LiveHeaderModel::pauseOrResume() {
    if (!services_.session) return;
    // A click that lands after the state moved on does nothing.
    const Kind kind = services_.session->state().kind;
    if (kind == Kind::paused) services_.session->resume();
    else if (kind == Kind::recording) services_.session->pause();
}

void LiveHeaderModel::stopAndSave() {
    if (services_.session) services_.session->stop([] {});
}

void LiveHeaderModel::openScreenPermission() {
    if (services_.openSettings) services_.openSettings(Permissions::Kind::systemAudio);
}

}  // namespace vd::app::workspace::live
