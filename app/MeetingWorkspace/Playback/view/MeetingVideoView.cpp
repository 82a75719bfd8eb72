/*
 * Shows the meeting's screen video large, with a note over it where there is no picture and a
 * button that reveals the current clip's file. render() picks the clip for the playhead, and its
 * index in current_ decides both the note and the button. It runs on the controller's changes and
 * also as the clock progresses, since the playhead can enter or leave a clip while nothing else
 * changes.
 */
#include "app/MeetingWorkspace/Playback/view/MeetingVideoView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackViewRules.hpp"
#include "app/MeetingWorkspace/Playback/VideoFrameSource.hpp"
#include "app/MeetingWorkspace/Playback/view/VideoSurface.hpp"

namespace vd::app::workspace {

namespace {
constexpr double kCornerRadius = 12;
}  // namespace

// Keeps its own StoredMeeting and reads clips and trim from it; the controller is only referenced
// and must outlive the view.
MeetingVideoView::MeetingVideoView(StoredMeeting meeting, PlaybackController& playback,
                                   std::function<void(const ScreenCaptureClip&)> reveal, QWidget* parent)
    : QFrame(parent), meeting_(std::move(meeting)), playback_(playback), reveal_(std::move(reveal)) {
    // A card of its own, its picture inside the rounded corners.
    setProperty("vdClipRadius", kCornerRadius);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The picture with the note centred over it.
    auto* picture = new QWidget(this);
    auto* stack = new QStackedLayout(picture);
    // StackAll shows both widgets at once with the current one on top. The first widget added
    // becomes current, so adding note_ before surface_ is what puts the note over the picture.
    stack->setStackingMode(QStackedLayout::StackAll);
    surface_ = new VideoSurface(picture);
    note_ = new QLabel(picture);
    note_->setAlignment(Qt::AlignCenter);
    note_->setFont(Studio::font(12));
    note_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,204); background: transparent;"));
    // Lets clicks through to the surface below the note.
    note_->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(note_);
    stack->addWidget(surface_);
    picture->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    picture->setMinimumSize(160, 90);
    column->addWidget(picture, 1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->addWidget(tokenLabel(QStringLiteral("Video and meeting audio stay in sync"), Studio::font(11), Studio::muted,
                                 this));
    footer->addStretch(1);
    showFile_ = new PointerButton(QStringLiteral("Show file"), this);
    showFile_->setFlat(true);
    showFile_->setToolTip(QStringLiteral("Show this video-only clip in the file manager"));
    connect(showFile_, &QPushButton::clicked, this, [this] {
        // current_ is an index into these same clips, which aren't altered after construction, so
        // it stays valid between renders. An empty reveal_ makes the click do nothing.
        if (current_ && meeting_.screenClips && reveal_) reveal_((*meeting_.screenClips)[*current_]);
    });
    footer->addWidget(showFile_);
    column->addLayout(footer);

    // The card's edge lies over the picture.
    paint::overlayBorder(this, kCornerRadius, DadezTheme::hairline);

    connect(&playback_, &ViewModel::changed, this, &MeetingVideoView::render);
    connect(&playback_.clock(), &PlaybackClock::progressChanged, this, &MeetingVideoView::render);
    render();
}

void MeetingVideoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint::fillRounded(painter, QRectF(rect()), kCornerRadius, DadezTheme::card.resolve(this));
}

// With a trim starting at 30 s and a first clip at 35 s, a meeting paused at 30 s already shows
// that clip. Once it plays, 32 s lies in no clip and the note appears until 35 s. Without a
// player, the clip covering second 0 is taken, if there is one.
void MeetingVideoView::render() {
    const CompositionPlayer* player = playback_.player();
    const auto clips = meeting_.screenClips.value_or(std::vector<ScreenCaptureClip>{});
    const double start = meeting_.trim ? meeting_.trim->start : 0.0;
    current_ = player ? playback_rules::shownClip(clips, player->currentSeconds(), playback_.playing(), start)
                      : playback_rules::currentClip(clips, 0.0);
    auto* frames = dynamic_cast<VideoFrameSource*>(playback_.videoPlayer());
    surface_->setSource(frames);
    // A picture needs both a clip at the playhead and a player that delivers frames. The file
    // button below asks only for the clip, so a file can be revealed even when no picture can be
    // drawn.
    const bool picture = current_ && frames;
    note_->setVisible(!picture);
    note_->setText(playback_rules::noPictureText(playback_.available()));
    showFile_->setVisible(current_.has_value());
}

}  // namespace vd::app::workspace
