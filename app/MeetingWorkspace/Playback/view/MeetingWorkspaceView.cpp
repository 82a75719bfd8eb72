/*
 * Builds the page's widgets once, then shows, hides and fills them again in render(), which runs
 * on every change of the model or its playback controller. The model holds the state; the widgets
 * get values and callbacks that lead back into it, so a click changes the model and the page
 * follows through the signal. Two parts come and go: the clips' panel, which render() makes and
 * deletes with the shown meeting, and the sheet, which openRecording() makes on the first click.
 * The live head is given from outside through setLiveTop().
 */
#include "app/MeetingWorkspace/Playback/view/MeetingWorkspaceView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/VXVocabulary.hpp"
#include "app/MeetingWorkspace/Playback/MeetingWorkspaceModel.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Playback/view/MeetingLiveLanes.hpp"
#include "app/MeetingWorkspace/Playback/view/MeetingTimelineCard.hpp"
#include "app/MeetingWorkspace/Playback/view/MeetingVideoView.hpp"
#include "app/MeetingWorkspace/Playback/view/ScreenRecordingSheet.hpp"

namespace vd::app::workspace {

MeetingWorkspaceView::MeetingWorkspaceView(MeetingWorkspaceModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    // This vertical layout is the one that setLiveTop() and render() later fetch with layout() and
    // cast to QVBoxLayout, so the page's top layout must stay of that type.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);
    title_ = new QLabel(this);
    title_->setFont(Studio::font(18, Studio::Weight::semibold));
    auto* header = new QHBoxLayout;
    header->addWidget(title_, 1);
    recording_ = new StudioButton(StudioButton::Kind::outline, 26, QStringLiteral("Screen recording"), this);
    connect(recording_, &QAbstractButton::clicked, this, &MeetingWorkspaceView::openRecording);
    header->addWidget(recording_);
    trim_ = new StudioButton(StudioButton::Kind::outline, 26, QStringLiteral("Trim…"), this);
    connect(trim_, &QAbstractButton::clicked, this, [this] { model_.trimRecording(); });
    header->addWidget(trim_);
    column->addLayout(header);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setFont(Studio::font(12.5));
    message_->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 8px 12px;")
                                .arg(Studio::warnInk.resolve(this).name(), Studio::warnSoft.resolve(this).name()));
    column->addWidget(message_);
    empty_ = new QLabel(this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setFont(Studio::font(13));
    empty_->setStyleSheet(QStringLiteral("color: %1;").arg(Studio::muted.resolve(this).name()));
    column->addWidget(empty_, 1);
    live_ = new MeetingLiveLanes(this);
    column->addWidget(live_);
    // The controller is asked for once, here. Without one card_ stays null for the page's whole
    // life, which is why render() tests it before use.
    if (PlaybackController* playback = model_.playback()) {
        card_ = new MeetingTimelineCard(*playback, this);
        column->addWidget(card_);
        connect(playback, &ViewModel::changed, this, &MeetingWorkspaceView::render);
    }
    column->addStretch(0);
    connect(&model_, &ViewModel::changed, this, &MeetingWorkspaceView::render);
    render();
}

void MeetingWorkspaceView::setLiveTop(QWidget* top) {
    // The page owns the head: the old one is deleted before the new one goes in at the top, so the
    // widget already shown must not be passed again. Null just removes the head, and the page's
    // own title can then return in the live stage.
    delete liveTop_;
    liveTop_ = top;
    if (top) static_cast<QVBoxLayout*>(layout())->insertWidget(0, top);
    render();
}

// A sheet already open on the same file is kept and only shown again. For another file the old one
// is closed first, which hides it and so closes its playback, and is then left to the event loop
// to delete.
void MeetingWorkspaceView::openRecording() {
    const auto file = model_.screenRecording();
    if (!file) return;
    // One sheet at a time; another file replaces it.
    if (sheet_ && sheet_->playback().file() != *file) {
        sheet_->close();
        sheet_->deleteLater();
        sheet_ = nullptr;
    }
    if (!sheet_)
        sheet_ = new ScreenRecordingSheet(
            *file, model_.recordingOpener(), [this](const std::filesystem::path& f) { model_.reveal(f); }, this);
    sheet_->open();
}

void MeetingWorkspaceView::render() {
    using Stage = MeetingWorkspaceModel::Stage;
    const Stage stage = model_.stage();
    // Both callbacks are kept by the lanes and the card after this call returns, so they capture
    // the page alone and nothing local to render().
    auto color = [this](const std::string& key) { return colorFromHex(model_.colorHex(key)).resolve(this); };
    auto focus = [this](const std::optional<std::string>& key) { model_.setFocus(key); };

    // The live page's own head carries its title.
    if (liveTop_) liveTop_->setVisible(stage == Stage::live);
    title_->setVisible(stage == Stage::stored || (stage == Stage::live && !liveTop_));
    title_->setText(stage == Stage::live ? QStringLiteral("Recording")
                    : model_.meeting()   ? QString::fromStdString(model_.meeting()->title)
                                         : QString());
    recording_->setVisible(model_.screenRecording().has_value());
    trim_->setVisible(model_.canTrim());
    const auto error = model_.error();
    message_->setVisible(error.has_value());
    message_->setText(error.value_or(QString()));

    // The lanes and the note exclude each other in the live stage: until the first voice arrives
    // the note stands in for the lanes.
    const bool liveLanes = stage == Stage::live && !model_.voices().empty();
    empty_->setVisible(stage == Stage::empty || (stage == Stage::live && !liveLanes));
    empty_->setText(stage == Stage::live ? QStringLiteral("The speakers appear here as they talk.")
                                         : QStringLiteral("Open a meeting to play it here."));
    live_->setVisible(liveLanes);
    if (liveLanes) live_->setInputs({model_.voices(), color, model_.speakingKey(), model_.focusedKey(), focus});

    // The clips' panel belongs to one meeting: a new meeting gets a new one.
    const std::string shownId = stage == Stage::stored && model_.meeting() ? model_.meeting()->id : std::string();
    const bool clips = stage == Stage::stored && model_.hasVideo() && model_.playback();
    // Deleting comes before making, because the step below only builds a panel when video_ is
    // null. Going from meeting A to meeting B thus deletes A's panel and builds B's in one pass,
    // while a change within A keeps its panel.
    if (video_ && (!clips || videoFor_ != shownId)) {
        delete video_;
        video_ = nullptr;
    }
    if (clips && !video_) {
        video_ = new MeetingVideoView(
            *model_.meeting(), *model_.playback(), [this](const ScreenCaptureClip& clip) { model_.revealClip(clip); },
            this);
        // The place is counted from the live lanes, because a head put in by setLiveTop() shifts
        // every index: the lanes are item 3 without a head, so the panel becomes item 4, and with
        // a head it becomes item 5. Either way it lands just above the timeline card.
        static_cast<QVBoxLayout*>(layout())->insertWidget(layout()->indexOf(live_) + 1, video_, 3);
        videoFor_ = shownId;
    }
    // Shown large, the clips take the page's height; otherwise they sit
    // above the timeline at a modest size.
    if (video_) video_->setMinimumHeight(model_.videoExpanded() ? 420 : 240);
    if (card_) {
        card_->setVisible(stage == Stage::stored);
        // The card gets a complete set of inputs each time, so a field added to Inputs must be
        // filled here too or it falls back to its default at the next change.
        if (stage == Stage::stored) {
            MeetingTimelineCard::Inputs inputs;
            inputs.voices = model_.voices();
            inputs.color = color;
            inputs.hasVideo = model_.hasVideo();
            inputs.videoExpanded = model_.videoExpanded();
            inputs.onToggleVideo = [this] { model_.toggleVideo(); };
            inputs.topics = model_.topics();
            inputs.pins = model_.pins();
            inputs.focusedKey = model_.focusedKey();
            inputs.onFocus = focus;
            card_->setInputs(std::move(inputs));
        }
    }
}

}  // namespace vd::app::workspace
