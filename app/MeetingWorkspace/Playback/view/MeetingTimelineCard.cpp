/*
 * Lays out a thumbnail, transport buttons and timeline lanes, and keeps them in step with the
 * playback controller. Clicks and drags go straight to the controller or to the page's callbacks.
 * The widgets are then brought up to date by render(), which runs on the controller's changed
 * signal, on new inputs and on a change of the fold state. It reads everything from playback_,
 * inputs_ and expanded_, and keeps the lanes it made so that frequent updates don't compute them
 * again.
 */
#include "app/MeetingWorkspace/Playback/view/MeetingTimelineCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/LookBinding.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackViewRules.hpp"
#include "app/MeetingWorkspace/Playback/VideoFrameSource.hpp"
#include "app/MeetingWorkspace/Playback/view/PlaybackTimeLabel.hpp"
#include "app/MeetingWorkspace/Playback/view/TimelineLanes.hpp"
#include "app/MeetingWorkspace/Playback/view/VideoSurface.hpp"

namespace vd::app::workspace {

namespace rules = playback_rules;

// The controller is held by reference and must outlive the card. The order in which widgets are
// created and added matters in two places: for what covers what in the thumbnail, and for the
// place of the lanes in the column.
MeetingTimelineCard::MeetingTimelineCard(PlaybackController& playback, QWidget* parent)
    : QFrame(parent), playback_(playback) {
    setObjectName(QStringLiteral("MeetingTimelineCard"));
    // Taken again in the look of the window the card ends up in: it is
    // made before it is placed, when only the application's look is known.
    tokenStyleSheet(this, [](Appearance look) {
        return QStringLiteral("#MeetingTimelineCard { background: %1; border: 1px solid %2; border-radius: 18px; }")
            .arg(Studio::surface.resolve(look).name(), Studio::surfaceEdge.resolve(look).name());
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 14, 18, 14);
    row->setSpacing(18);

    // The thumbnail: the playing picture, or a note while it shows large.
    thumbnail_ = new QWidget(this);
    thumbnail_->setFixedSize(196, 110);
    // The thumbnail's children overlap without a layout, and later siblings lie on top: the
    // surface first, then the note, then the button, which thus stays clickable over both.
    thumbSurface_ = new VideoSurface(thumbnail_);
    thumbSurface_->setGeometry(0, 0, 196, 110);
    thumbSurface_->setCornerRadius(12);
    auto* large = new QLabel(QStringLiteral("Showing large"), thumbnail_);
    // render() finds the label by this name and uses the result without a null check, so both
    // places must change together.
    large->setObjectName(QStringLiteral("showingLarge"));
    large->setAlignment(Qt::AlignCenter);
    large->setGeometry(0, 0, 196, 110);
    large->setFont(Studio::font(11.5));
    large->setStyleSheet(QStringLiteral("color: %1; background: #10131A; border-radius: 12px;").arg(Studio::barMuted.resolve(this).name()));
    videoToggle_ = new PointerButton(thumbnail_);
    // Lower right corner with a margin of 6: x is 196 − 6 − 26 = 164 and y is 110 − 6 − 26 = 78.
    videoToggle_->setGeometry(196 - 6 - 26, 110 - 6 - 26, 26, 26);
    videoToggle_->setStyleSheet(QStringLiteral("QPushButton { background: rgba(16,19,26,191); color: %1; border: none; "
                                               "border-radius: 7px; font-weight: 600; }")
                                    .arg(Studio::barInk.resolve(this).name()));
    connect(videoToggle_, &QPushButton::clicked, this, [this] {
        if (inputs_.onToggleVideo) inputs_.onToggleVideo();
    });
    row->addWidget(thumbnail_, 0, Qt::AlignTop);

    // Kept in column_ as well, because render() puts the lanes back into this layout.
    auto* column = column_ = new QVBoxLayout;
    column->setSpacing(8);
    auto* transport = new QHBoxLayout;
    transport->setSpacing(10);
    play_ = new PointerButton(this);
    play_->setFixedSize(30, 30);
    tokenStyleSheet(play_, [](Appearance look) {
        return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 15px; }")
            .arg(Studio::ink.resolve(look).name(), Studio::surface.resolve(look).name());
    });
    // The button doesn't touch its own symbol; render() sets it from the controller's state.
    connect(play_, &QPushButton::clicked, &playback_, &PlaybackController::toggle);
    transport->addWidget(play_);
    time_ = new PlaybackTimeLabel(playback_, this);
    transport->addWidget(time_);
    transport->addStretch(1);
    back_ = new StudioButton(StudioButton::Kind::outline, 26, QStringLiteral("\u221210s"), this);
    back_->setFont(Studio::mono(11.5));
    back_->setAccessibleName(QStringLiteral("Back 10 seconds"));
    // Passing the current playing state keeps a paused meeting paused after the jump. From 42 s it
    // goes to 32 s, from 4 s to 0.
    connect(back_, &QAbstractButton::clicked, this,
            [this] { playback_.seekToSeconds(rules::backTenSeconds(playback_), playback_.playing()); });
    transport->addWidget(back_);
    speed_ = new StudioButton(StudioButton::Kind::outline, 26, {}, this);
    speed_->setFont(Studio::mono(11.5));
    speed_->setToolTip(QStringLiteral("Playback speed"));
    connect(speed_, &QAbstractButton::clicked, &playback_, &PlaybackController::cycleRate);
    transport->addWidget(speed_);
    column->addLayout(transport);

    lanes_ = new TimelineLanes(TimelineLanes::Look{}, this);
    lanes_->setClock(&playback_.clock());
    lanes_->setSeekHandler([this](double fraction) { playback_.seekToFraction(fraction); });
    lanes_->setLabelHandler([this](const timeline::Lane& lane) { laneClicked(lane); });
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(132);
    lanesScroll_ = scroll;
    // The transport is item 0 of the column, the lanes item 1 and the scroll area item 2. render()
    // relies on index 1 when it takes the lanes out of the scroll area.
    column->addWidget(lanes_);
    column->addWidget(scroll);
    fold_ = makeFoldButton(this);
    connect(fold_, &QPushButton::clicked, this, [this] {
        expanded_ = !expanded_;
        render();
    });
    column->addWidget(fold_, 0, Qt::AlignLeft);
    column->addStretch(1);
    row->addLayout(column, 1);

    connect(&playback_, &ViewModel::changed, this, &MeetingTimelineCard::render);
    // Dereferences nearly every widget made above, so it can't run earlier.
    render();
}

void MeetingTimelineCard::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    render();
}

// The folded lane stands for several voices and can't be focused, so a click on it only unfolds.
// For other lanes, an empty focusedKey never equals an id, so the first click focuses and a second
// one on the same lane clears.
void MeetingTimelineCard::laneClicked(const timeline::Lane& lane) {
    if (rules::isFolded(lane)) {
        if (!expanded_) {
            expanded_ = true;
            render();
        }
        return;
    }
    if (!inputs_.onFocus) return;
    if (inputs_.focusedKey == lane.id) inputs_.onFocus(std::nullopt);
    else inputs_.onFocus(lane.id);
}

void MeetingTimelineCard::render() {
    // Disables the whole card, child buttons included, while there is nothing to play.
    setEnabled(playback_.available());

    thumbnail_->setVisible(inputs_.hasVideo);
    thumbSurface_->setVisible(!inputs_.videoExpanded);
    // The small surface has no source while the video shows large. The cast also gives null when
    // there is no video player or when it offers no frames.
    thumbSurface_->setSource(inputs_.videoExpanded ? nullptr
                                                   : dynamic_cast<VideoFrameSource*>(playback_.videoPlayer()));
    thumbnail_->findChild<QLabel*>(QStringLiteral("showingLarge"))->setVisible(inputs_.videoExpanded);
    videoToggle_->setText(inputs_.videoExpanded ? QStringLiteral("\u2198") : QStringLiteral("\u2196"));
    videoToggle_->setToolTip(inputs_.videoExpanded ? QStringLiteral("Back to the meeting page")
                                                   : QStringLiteral("Show the video large"));
    videoToggle_->setAccessibleName(inputs_.videoExpanded ? QStringLiteral("Shrink video")
                                                          : QStringLiteral("Enlarge video"));

    const bool playing = playback_.playing();
    play_->setText(playing ? QStringLiteral("\u275A\u275A") : QStringLiteral("\u25B6"));
    play_->setAccessibleName(playing ? QStringLiteral("Pause playback") : QStringLiteral("Play recording"));
    speed_->setText(rules::speedText(playback_.rate()));
    speed_->setAccessibleName(rules::speedAccessibleName(playback_.rate()));

    TimelineLanes::Content content;
    // Gives the reference below something lasting to bind to when no list was passed, without
    // copying the voices.
    static const std::vector<timeline::Dadez> nobody;
    const std::vector<timeline::Dadez>& voices = inputs_.voices ? *inputs_.voices : nobody;
    // The lists are compared by pointer, not by content, so changed voices must arrive as a new
    // list. The empty test covers the first run, when a null list would otherwise look already
    // handled.
    if (lanesFor_ != inputs_.voices || lanesExpanded_ != expanded_ || lanesMade_.empty()) {
        lanesMade_ = timeline::lanes(voices, expanded_);
        lanesFor_ = inputs_.voices;
        lanesExpanded_ = expanded_;
    }
    content.lanes = lanesMade_;
    content.topics = inputs_.topics;
    content.pins = inputs_.pins;
    content.color = inputs_.color;
    content.focusedKey = inputs_.focusedKey;
    // Counted before content is moved away in the next statement. Unfolded, six lanes still stand
    // in the column and seven go into the scroll area; folded lanes never scroll.
    const bool scrolls = expanded_ && content.lanes.size() > 6;
    lanes_->setContent(std::move(content));
    // The lanes move into the scroll area only while it is needed.
    auto* scroll = static_cast<QScrollArea*>(lanesScroll_);
    if (scrolls && scroll->widget() != lanes_) {
        scroll->setWidget(lanes_);
    } else if (!scrolls && scroll->widget() == lanes_) {
        // takeWidget() hands ownership back without deleting the lanes and leaves them without a
        // parent; inserting them into the layout gives them one again.
        scroll->takeWidget();
        column_->insertWidget(1, lanes_);
    }
    lanesScroll_->setVisible(scrolls);
    // Changing a widget's parent hides it, so the lanes are shown again after either move.
    lanes_->show();
    fold_->setVisible(rules::showsFoldButton(voices.size()));
    fold_->setText(rules::foldTitle(voices.size(), expanded_));
}

}  // namespace vd::app::workspace
