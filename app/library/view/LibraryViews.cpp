/*
 * Draws a meeting's row in the library, the row for a record that cannot be read, and the wording
 * of the delete question. A row copies its meeting, builds its labels, thumbnail, buttons and menu
 * once in the constructor, and hands clicks, keys and menu choices to the model. Hover, focus,
 * selection and playback are looked up afresh when the row updates or paints. The thumbnail stacks
 * three layers: its own background and poster, a talk-print tile when there is no poster, and a
 * face with the play button, length and playhead.
 */
#include "app/library/view/LibraryViews.hpp"

#include <algorithm>

#include <QKeyEvent>

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioAvatar.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/VXVocabulary.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/library/view/LibraryWidgets.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::library {

namespace uni = vd::unicode;
using Studio::Weight;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Text that QColor cannot parse falls back to the default speaker colour, so a lane is still drawn
// in a visible colour.
QColor hexColor(const std::string& hex) {
    const QColor c(q(hex));
    return c.isValid() ? c : QColor(q(kDefaultSpeakerHex));
}

// What the row's check box, thumbnail and date column show.
QString keptLabel(const StoredMeeting& m) { return workspace::clockLabel(keptSeconds(m)); }

}  // namespace

// ---- Talk-print tile ----------------------------------------------------------

TalkPrintTile::TalkPrintTile(TalkPrint print, std::map<std::string, std::string> hex, QWidget* parent)
    : QWidget(parent), print_(std::move(print)), hex_(std::move(hex)) {
    // Lets clicks and hover pass through to the thumbnail beneath, which does the playing.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Shares the height among the lanes after taking off 5-point gaps, then holds each lane between 3
// and 9 points. In a tile 56 high, four lanes get (56 - 15) / 4 = 10.25, cut to 9. No lanes gives
// 0 and avoids a division by zero.
double TalkPrintTile::laneHeight(double height, int lanes) {
    if (lanes < 1) return 0;
    return std::clamp((height - 5.0 * (lanes - 1)) / lanes, 3.0, 9.0);
}

void TalkPrintTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With no lanes there is nothing to lay out, so a faint waveform symbol stands in for the
    // lanes.
    if (print_.lanes.empty()) {
        QColor c = Studio::barMuted.resolve(this);
        c.setAlphaF(0.4);
        drawSymbol(p, QRectF(rect()), QStringLiteral("waveform"), 30, Weight::light, c);
        return;
    }
    const double W = width(), H = height();
    const int n = static_cast<int>(print_.lanes.size());
    const double h = laneHeight(H, n);
    // The lanes are centred as one block. Four lanes of 9 with three gaps take 51 of 56 points, so
    // the first starts at 2.5.
    const double stack = h * n + 5.0 * (n - 1);
    double y = (H - stack) / 2;
    for (const auto& lane : print_.lanes) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, static_cast<int>(0.07 * 255)));
        p.drawRoundedRect(QRectF(0, y, W, h), h / 2, h / 2);
        const auto found = hex_.find(lane.key);
        p.setBrush(hexColor(found != hex_.end() ? found->second : kDefaultSpeakerHex));
        for (const auto& span : lane.spans) {
            // Span ends are fractions of the tile's width. The 2-point minimum keeps a very short
            // utterance visible, where its true width could be under a pixel.
            p.drawRoundedRect(QRectF(span.lower * W, y, std::max((span.upper - span.lower) * W, 2.0), h), h * 0.5,
                              h * 0.5);
        }
        y += h + 5;
    }
}

// ---- Row ----------------------------------------------------------------------

namespace {

// The row's More actions button: the ellipsis on the surface colour in a
// square of radius 9 with a hairline inside its edge, as the row's other
// controls are drawn in either look, not the toolkit's raised button.
class MoreActionsButton : public QPushButton {
public:
    explicit MoreActionsButton(QWidget* parent) : QPushButton(parent) {
        setFixedSize(30, 30);
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        paint::fillRounded(p, r, 9, Studio::surface.resolve(this));
        paint::strokeInside(p, r, 9, Studio::hairline.resolve(this));
        drawSymbol(p, r, QStringLiteral("ellipsis"), 13, Weight::semibold, Studio::ink2.resolve(this));
        // The ring appears when focus came from the keyboard or from code, but not after a mouse
        // click on the button.
        if (hasFocus() && focusReason_ != Qt::MouseFocusReason) StudioButton::paintFocusRing(p, r, 9, this, false);
    }
    void focusInEvent(QFocusEvent* event) override {
        // hasFocus() does not tell how focus arrived, so the reason is kept here for the next
        // paint.
        focusReason_ = event->reason();
        QPushButton::focusInEvent(event);
    }

private:
    Qt::FocusReason focusReason_ = Qt::OtherFocusReason;
};

// The picture at the left of a row, which plays its meeting when clicked. It keeps a reference to
// the model, which must outlive it, and its own copy of the meeting. What it shows beneath the
// face, poster or talk-print, is chosen once at construction.
class Thumbnail : public QWidget {
public:
    Thumbnail(MeetingsLibraryModel& model, const StoredMeeting& meeting, const std::vector<LibraryPerson>& people,
              QWidget* parent)
        : QWidget(parent), model_(model), meeting_(meeting) {
        setFixedSize(148, 84);
        setCursor(Qt::PointingHandCursor);
        const auto poster = model.posterFrames().find(meeting.id);
        // An entry may be present and still hold no frame, so both are tested before the
        // dereference. A meeting without video gets the talk-print even if a frame is found for
        // it.
        if (poster != model.posterFrames().end() && poster->second && hasVideo(meeting)) {
            poster_ = *poster->second;
        } else {
            std::map<std::string, std::string> hex;
            // The tile knows its lanes only by speaker key, so the colours of the row's people are
            // passed along. A lane whose key is not among them is drawn in the default colour.
            for (const auto& person : people) hex.emplace(person.key, person.hex);
            auto* tile = new TalkPrintTile(model.talkPrint(meeting.id), std::move(hex), this);
            tile->setGeometry(12, 14, 148 - 24, 84 - 28);
        }
        // The play button, the length and the playhead lie over the talk-print,
        // which a child of its own would otherwise cover.
        face_ = new Face(*this);
        face_->setGeometry(rect());
        // Children stack in order of creation. Raising the face states outright that it belongs
        // above the tile.
        face_->raise();
        // Sets the first tooltip and accessible name, and links to the clock if this meeting is
        // already loaded.
        showPlayback();
    }

    // Says whether its meeting plays, and, once it is the one loaded, has
    // its progress bar follow the clock (the only part that does).
    void showPlayback() {
        // This runs again whenever playback is to be shown anew, so the connection is made unique,
        // or each call would add another repaint per tick. Qt can only recognise a duplicate for a
        // member function, so a lambda would not do here. Updating the thumbnail also repaints the
        // see-through face above it, where the progress bar is drawn.
        if (auto* player = model_.playback(); player && model_.loaded(meeting_)) {
            connect(&player->clock(), &workspace::PlaybackClock::progressChanged, this, qOverload<>(&QWidget::update),
                    Qt::UniqueConnection);
        }
        const bool playing = model_.playing(meeting_);
        const QString name = playing ? QStringLiteral("Pause") : QStringLiteral("Play");
        // The accessible name doubles as the memory of the last state shown. It is empty at first,
        // so the first call sets it, and later calls touch it only when play and pause change
        // over.
        if (accessibleName() != name) {
            setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play it here"));
            setAccessibleName(name);
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 12, 12);
        p.setClipPath(clip);
        p.fillRect(rect(), DadezTheme::adaptive(0x1E2230, 0x10131A).resolve(this));
        if (!poster_.isNull()) {
            // Scales the frame until it covers the whole thumbnail, then centres it so the excess
            // is cut evenly. A 1280 by 720 frame becomes about 149 by 84 and is drawn from x =
            // -0.5.
            const QImage scaled = poster_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            p.drawImage(QPointF((width() - scaled.width()) / 2.0, (height() - scaled.height()) / 2.0), scaled);
            // Darkens only the lower half, under the length and the progress bar.
            QLinearGradient shade(0, height() / 2.0, 0, height());
            shade.setColorAt(0, Qt::transparent);
            shade.setColorAt(1, QColor(0, 0, 0, 115));
            p.fillRect(rect(), shade);
        }
    }
    void enterEvent(QEnterEvent*) override {
        hovering_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hovering_ = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Letting go outside the thumbnail cancels the click. The same call is made whether the
        // button shows play or pause.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) model_.play(meeting_);
        // Accepted whatever the button, because an ignored release would travel up to the row,
        // which would open or select the meeting.
        event->accept();
    }
    // Taking the press makes the thumbnail receive the matching release, and keeps the press from
    // the row.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    // What lies over the picture: drawn by the thumbnail, above its children.
    class Face : public QWidget {
    public:
        explicit Face(Thumbnail& owner) : QWidget(&owner), owner_(owner) {
            // The face covers the whole thumbnail, so without this it would swallow the clicks
            // meant for it.
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            // The face has the thumbnail's size and sits at its origin, so the owner can paint in
            // its own coordinates. It is a child of the owner and does not outlive it.
            owner_.paintFace(p);
        }

    private:
        Thumbnail& owner_;
    };

    void paintFace(QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 12, 12);
        p.setClipPath(clip);
        const bool loaded = model_.loaded(meeting_);
        // Hovering offers the button, and the loaded meeting keeps it even with the pointer
        // elsewhere.
        if (hovering_ || loaded) {
            const bool playing = model_.playing(meeting_);
            const QRectF circle(width() / 2.0 - 17, height() / 2.0 - 17, 34, 34);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(circle);
            // The play triangle is moved 1.5 points to the right because its weight lies to the
            // left, which makes it look off centre in the circle. The pause bars are symmetric and
            // stay put.
            drawSymbol(p, circle.translated(playing ? 0 : 1.5, 0), playing ? "pause.fill" : "play.fill", 13,
                       Weight::bold, QColor(0x10, 0x13, 0x1A));
        }
        // The kept length, bottom right.
        const QString badge = keptLabel(meeting_);
        const QFont font = Studio::mono(10.5, Weight::medium);
        p.setFont(font);
        // The box grows with the text and leaves 5 points at either side. Its right edge stays 6
        // points from the thumbnail's.
        const double w = QFontMetricsF(font).horizontalAdvance(badge) + 10;
        const QRectF box(width() - 6 - w, height() - 6 - 17, w, 17);
        p.setBrush(QColor(0, 0, 0, 140));
        p.drawRoundedRect(box, 5, 5);
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, badge);
        // The playhead of the meeting in the player.
        if (loaded) {
            const double full = width() - 12.0;
            const QRectF track(6, height() - 2 - 3, full, 3);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 64));
            p.drawRoundedRect(track, 1.5, 1.5);
            // Needs a player to exist whenever loaded() is true. Progress is clamped so the bar
            // stays on its track: with 136 points of track, 0.25 fills 34, and the very start
            // still shows 2.
            const double progress = std::clamp(model_.playback()->clock().progress(), 0.0, 1.0);
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(track.left(), track.top(), std::max(progress * full, 2.0), 3), 1.5, 1.5);
        }
        // The border is drawn without the clip, which would shave its outer edge. The half-point
        // inset keeps the one-point line inside the widget.
        p.setClipping(false);
        p.setPen(QPen(Studio::hairline.resolve(this), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }

    MeetingsLibraryModel& model_;
    StoredMeeting meeting_;
    QImage poster_;
    Face* face_ = nullptr;
    bool hovering_ = false;
};

}  // namespace

LibraryMeetingRow::LibraryMeetingRow(MeetingsLibraryModel& model, const StoredMeeting& meeting, QWidget* parent)
    : QWidget(parent), model_(model), meeting_(meeting) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // A screen reader presses the row as a click does: it opens the meeting
    // (or, while some are selected, selects it). Given before the name, which
    // is the first thing said about the row.
    setAccessibleFace(this, {QAccessible::Button, [this] { activate(); }, {}});
    setAccessibleName(q(shownTitle(meeting)) + QStringLiteral(", ") + keptLabel(meeting));
    // Read once for the check box's icon, tooltip and name, which therefore stay as built. The
    // row's background asks the model again at each paint.
    const bool selected = model.selection().contains(meeting.id);
    const auto people = model.people(meeting);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(18);

    // Date column, and the check box over it.
    auto* date = new QWidget(this);
    date->setFixedWidth(44);
    auto* dateStack = new QGridLayout(date);
    dateStack->setContentsMargins(0, 0, 0, 0);
    // The date and the check box share one grid cell, and updateHover shows one of them at a time.
    // The fixed width around them keeps the rest of the row from shifting when they swap.
    dateColumn_ = new QWidget(date);
    auto* dateLines = new QVBoxLayout(dateColumn_);
    dateLines->setContentsMargins(0, 0, 0, 0);
    dateLines->setSpacing(1);
    auto* weekday = libraryLabel(q(uni::uppercased(uni::formatSkeleton(meeting.startedAt, "EEE", model.zone()))), 11,
                                 Weight::semibold, Studio::muted, this);
    auto* day =
        libraryLabel(q(uni::formatSkeleton(meeting.startedAt, "d", model.zone())), 24, Weight::bold, Studio::ink, this);
    weekday->setAlignment(Qt::AlignHCenter);
    day->setAlignment(Qt::AlignHCenter);
    // Adding a label to this layout moves it from the row to dateColumn_, so hiding that one
    // widget hides both lines.
    dateLines->addWidget(weekday);
    dateLines->addWidget(day);
    dateStack->addWidget(dateColumn_, 0, 0);
    auto* check = new QPushButton(date);
    check->setFixedSize(32, 32);
    check->setFlat(true);
    check->setIcon(symbolPixmap(selected ? "checkmark.square.fill" : "square", 16, Weight::regular,
                                (selected ? Studio::accent : Studio::muted).resolve(this)));
    check->setToolTip(selected ? QStringLiteral("Deselect") : QStringLiteral("Select — to delete several at once"));
    check->setAccessibleName((selected ? QStringLiteral("Deselect ") : QStringLiteral("Select ")) +
                             q(shownTitle(meeting)));
    // Toggles even when nothing is selected yet, which is how a selection starts. From then on a
    // click on a row selects too.
    connect(check, &QPushButton::clicked, this, [this] { model_.toggleSelection(meeting_.id); });
    checkBox_ = check;
    dateStack->addWidget(check, 0, 0, Qt::AlignCenter);
    row->addWidget(date);

    thumbnail_ = new Thumbnail(model, meeting, people, this);
    row->addWidget(thumbnail_);

    // Title row, meta line, quote line.
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    // The title and the quote (a meeting's longest line, often a minute of
    // speech) each take one line and give up their room first: cut with an
    // ellipsis, never widening the list sideways.
    auto* title = tokenLabel(q(shownTitle(meeting)), Studio::font(16, Weight::semibold), Studio::ink, this);
    title->setElided(true);
    titleRow->addWidget(title);
    const bool filed = meeting.state == StoredMeeting::State::inVellumox;
    auto* state =
        new StudioPill(q(statePill(meeting)), filed ? StudioPill::Tone::success : StudioPill::Tone::warn, this);
    state->setSize(11.5);
    titleRow->addWidget(state);
    if (auto pill = followUpPill(meeting)) {
        auto* follow = new StudioPill(q(*pill), StudioPill::Tone::accent, this);
        follow->setSize(11.5);
        titleRow->addWidget(follow);
    }
    titleRow->addStretch();
    column->addLayout(titleRow);

    auto* meta = new QHBoxLayout;
    meta->setSpacing(8);
    meta->addWidget(
        libraryLabel(q(timeLabel(meeting.startedAt, model.zone())), 12.5, Weight::regular, Studio::muted, this));
    if (!people.empty()) {
        meta->addWidget(libraryLabel(QStringLiteral("·"), 12.5, Weight::regular, Studio::faint, this));
        auto* avatars = new QHBoxLayout;
        // Negative spacing lets the avatars overlap by 5 points, and the border in the surface
        // colour keeps them apart to the eye.
        avatars->setSpacing(-5);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < people.size(); ++i) {
            // Only four avatars are drawn, but every name is collected for the line after them.
            // With six people the row shows four avatars, and three names followed by +3.
            if (i < 4) {
                auto* avatar = new StudioAvatar(q(people[i].initials), colorFromHex(q(people[i].hex)), 20, this);
                avatar->setBorder(Studio::surface);
                avatar->setAccessibleName(q(people[i].name));
                avatars->addWidget(avatar);
            }
            names.push_back(people[i].name);
        }
        meta->addLayout(avatars);
        // The total comes from the record, since the people listed here may be only the first of a
        // longer list. With nobody to list no label is made, and metaNames tests for that.
        names_ = libraryLabel(q(namesLine(names, peopleCount(meeting, people.size()))), 12.5, Weight::regular,
                              Studio::muted, this);
        meta->addWidget(names_);
    }
    if (hasVideo(meeting)) {
        meta->addWidget(libraryLabel(QStringLiteral("·"), 12.5, Weight::regular, Studio::faint, this));
        meta->addWidget(libraryLabel(QStringLiteral("Video"), 12.5, Weight::regular, Studio::muted, this));
    }
    meta->addStretch();
    column->addLayout(meta);
    auto* quote = tokenLabel(q(quoteLine(meeting)), Studio::font(13.5, Weight::regular), Studio::ink2, this);
    quote->setElided(true);
    quote_ = quote;
    column->addWidget(quote_);
    // The stretch factor gives the text column all spare width, so the actions stay at the right
    // edge.
    row->addLayout(column, 1);

    // Trailing actions: shown while the pointer is over the row.
    menu_ = new QMenu(this);
    menu_->addAction(QStringLiteral("Open"), this, [this] { model_.open(meeting_); });
    if (model.canOpenInVellumox(meeting)) {
        menu_->addAction(QStringLiteral("Open in Vellumox"), this, [this] { model_.openInVellumox(meeting_); });
    }
    menu_->addAction(QString::fromUtf8(kRevealItem), this, [this] { model_.reveal(meeting_); });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Delete…"), this, [this] { model_.requestDelete(meeting_); });

    trailing_ = new QWidget(this);
    auto* actions = new QHBoxLayout(trailing_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    if (model.canOpenInVellumox(meeting)) {
        auto* open = new StudioButton(StudioButton::Kind::outline, 30, QStringLiteral("Vellumox"), trailing_);
        open->setSymbol(QStringLiteral("arrow.up.right"));
        open->setToolTip(QStringLiteral("Open this meeting in Vellumox"));
        open->setAccessibleName(QStringLiteral("Open this meeting in Vellumox"));
        connect(open, &QAbstractButton::clicked, this, [this] { model_.openInVellumox(meeting_); });
        vellumoxButton_ = open;
        actions->addWidget(open);
    }
    auto* more = new MoreActionsButton(trailing_);
    more->setToolTip(QStringLiteral("More actions"));
    more->setAccessibleName(QStringLiteral("More actions"));
    connect(more, &QPushButton::clicked, this,
            [this, more] { menu_->popup(more->mapToGlobal(QPoint(0, more->height()))); });
    actions->addWidget(more);
    auto* chevron = new QLabel(trailing_);
    chevron->setFixedWidth(16);
    chevron->setPixmap(
        symbolPixmap(QStringLiteral("chevron.right"), 12, Weight::semibold, Studio::muted.resolve(this)));
    actions->addWidget(chevron);
    QSizePolicy keep = trailing_->sizePolicy();
    // A hidden widget normally gives up its place in the layout. Keeping it stops the title and
    // quote from changing width each time the pointer enters or leaves.
    keep.setRetainSizeWhenHidden(true);
    trailing_->setSizePolicy(keep);
    row->addWidget(trailing_);
    // Sets the resting state, and comes last because it needs the check box, the date column and
    // the trailing actions to exist.
    updateHover();
}

// The row's thumbnail is always the Thumbnail made in its constructor.
void LibraryMeetingRow::showPlayback() { static_cast<Thumbnail*>(thumbnail_)->showPlayback(); }

QString LibraryMeetingRow::quoteText() const { return quote_->text(); }
QString LibraryMeetingRow::metaNames() const { return names_ ? names_->text() : QString(); }

void LibraryMeetingRow::updateHover() {
    // While any meeting is selected, the rows show check boxes in place of dates even without the
    // pointer over them. The trailing actions still need the pointer.
    const bool selecting = !model_.selection().empty();
    checkBox_->setVisible(hovering_ || selecting);
    dateColumn_->setVisible(!(hovering_ || selecting));
    trailing_->setVisible(hovering_);
    update();
}

void LibraryMeetingRow::paintEvent(QPaintEvent*) {
    const bool selected = model_.selection().contains(meeting_.id);
    const bool focused = hasFocus();
    if (!selected && !hovering_ && !focused) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Focus adds an outline and leaves the choice of fill to selection and hover. The 2-point pen
    // reaches one point beyond the rectangle, which the inset below makes room for.
    p.setPen(focused ? QPen(Studio::accent.resolve(this), 2) : QPen(Qt::NoPen));
    p.setBrush((selected ? Studio::selectedRow : Studio::soft).resolve(this));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 16, 16);
}

// The one action behind a click, the keys and a screen reader's press. With a selection it adds or
// removes this meeting, and once the last one is removed the next press opens again.
void LibraryMeetingRow::activate() {
    if (!model_.selection().empty()) {
        model_.toggleSelection(meeting_.id);
    } else {
        model_.open(meeting_);
    }
}

void LibraryMeetingRow::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the row cancels the click, as it does for a button.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    activate();
}

void LibraryMeetingRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space: activate(); return;
        case Qt::Key_Up:
        case Qt::Key_Down: {
            // The neighbouring row in the list, across day sections.
            QWidget* list = window();
            // The search starts at the window because neighbouring rows may have different
            // parents, one for each day section. It returns them in the order of the widget tree,
            // not as they appear.
            const auto rows = list->findChildren<LibraryMeetingRow*>();
            std::vector<LibraryMeetingRow*> shown;
            // Drops rows that are hidden themselves or lie in a hidden part of the window, so
            // focus cannot jump to something unseen. Rows merely scrolled out of view still count.
            for (auto* row : rows)
                if (row->isVisibleTo(list)) shown.push_back(row);
            // Positions are mapped to the window, since a y within different parents cannot be
            // compared.
            std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) {
                return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
            });
            const auto at = std::find(shown.begin(), shown.end(), this);
            if (at == shown.end()) break;
            // At the first row Up moves nothing, as Down does at the last, but the key still
            // counts as handled and focus does not wrap around.
            if (event->key() == Qt::Key_Up && at != shown.begin()) (*(at - 1))->setFocus(Qt::TabFocusReason);
            if (event->key() == Qt::Key_Down && at + 1 != shown.end()) (*(at + 1))->setFocus(Qt::TabFocusReason);
            return;
        }
        default: break;
    }
    // Other keys go to the base class, which ignores them so that a parent can use them.
    QWidget::keyPressEvent(event);
}

void LibraryMeetingRow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void LibraryMeetingRow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void LibraryMeetingRow::enterEvent(QEnterEvent*) {
    hovering_ = true;
    updateHover();
}

void LibraryMeetingRow::leaveEvent(QEvent*) {
    hovering_ = false;
    updateHover();
}

// Opens at the pointer and concerns this row's meeting alone, even while others are selected.
void LibraryMeetingRow::contextMenuEvent(QContextMenuEvent* event) { menu_->popup(event->globalPos()); }

// ---- A meeting that could not be read -----------------------------------------------

UnreadableMeetingRow::UnreadableMeetingRow(MeetingsLibraryModel& model, const UnreadableRecord& record, QWidget* parent)
    : QWidget(parent), record_(record) {
    const QString title = QString::fromUtf8(kUnreadableMeetingTitle);
    const QString when = q(unreadableSubtitle(record, model.now(), model.zone()));
    setAccessibleName(title + QStringLiteral(", ") + when);
    auto* row = new QHBoxLayout(this);
    // Margins, spacing and the 44-point date column match the readable row's, so that both kinds
    // line up in one list.
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(18);

    auto* date = new QWidget(this);
    date->setFixedWidth(44);
    auto* dateLines = new QVBoxLayout(date);
    dateLines->setContentsMargins(0, 0, 0, 0);
    dateLines->setSpacing(1);
    // Without the time of its last writing the record has no date to show, so a warning mark fills
    // the column.
    if (record.written) {
        auto* weekday = libraryLabel(q(uni::uppercased(uni::formatSkeleton(*record.written, "EEE", model.zone()))), 11,
                                     Weight::semibold, Studio::muted, date);
        auto* day = libraryLabel(q(uni::formatSkeleton(*record.written, "d", model.zone())), 24, Weight::bold,
                                 Studio::ink, date);
        weekday->setAlignment(Qt::AlignHCenter);
        day->setAlignment(Qt::AlignHCenter);
        dateLines->addWidget(weekday);
        dateLines->addWidget(day);
    } else {
        auto* mark = new QLabel(date);
        mark->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 16, Weight::regular,
                                     Studio::warnDot.resolve(this)));
        mark->setAlignment(Qt::AlignHCenter);
        dateLines->addWidget(mark);
    }
    row->addWidget(date);

    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(libraryLabel(title, 16, Weight::semibold, Studio::ink, this));
    titleRow->addStretch();
    column->addLayout(titleRow);
    column->addWidget(libraryLabel(when, 12.5, Weight::regular, Studio::muted, this));
    auto* detail = libraryLabel(q(unreadableDetail(model.remains(record))), 13.5, Weight::regular, Studio::ink2, this);
    // This text wraps over several lines, where a readable row cuts its quote to one, so that the
    // whole explanation can be read.
    detail->setWordWrap(true);
    column->addWidget(detail);
    row->addLayout(column, 1);

    auto* reveal = new StudioButton(StudioButton::Kind::outline, 30, QString::fromUtf8(kRevealItem), this);
    reveal->setSymbol(QStringLiteral("folder"));
    reveal->setAccessibleName(QString::fromUtf8(kRevealItem));
    // Uses the row's own copy of the record. The row is the connection's context, so the link ends
    // with it, but the model is held by reference and must outlive the row.
    connect(reveal, &QAbstractButton::clicked, this, [&model, this] { model.reveal(record_); });
    reveal_ = reveal;
    row->addWidget(reveal);
}

// ---- Delete confirmation ------------------------------------------------------------

ConfirmCard::Question deleteQuestion(const std::vector<StoredMeeting>& meetings) {
    const auto copy = deleteCopy(meetings);
    ConfirmCard::Question question;
    question.title = q(copy.title);
    question.message = q(copy.message);
    question.action = q(deleteButtonText(meetings.size()));
    // Names the meeting only when there is exactly one. For several the count in the texts has to
    // do, and the button reads, say, Delete 3. The size test also keeps front() away from an empty
    // list.
    if (meetings.size() == 1) question.subject = q(shownTitle(meetings.front()));
    question.kind = ConfirmCard::Action::primary;
    return question;
}

}  // namespace vd::app::library
