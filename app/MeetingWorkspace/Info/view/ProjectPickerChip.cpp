/*
 * Draws the project chip as a push button with its own painting and a row of widgets inside, and
 * runs the popup that holds the dropdown. refresh() is the centre: it runs at construction, on
 * each show, on each change of the destination model and when the dropdown opens. It rebuilds the
 * row from the model's texts, then passes fresh inputs to the dropdown if there is one. Picks come
 * back through the callbacks set there and go to the model, whose next changed signal brings the
 * chip up to date.
 */
#include "app/MeetingWorkspace/Info/view/ProjectPickerChip.hpp"

#include <algorithm>

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Popover.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/DesignSystem/TokenSymbol.hpp"
#include "app/DesignSystem/VXVocabulary.hpp"

#include "app/MeetingWorkspace/Info/view/InfoViewKit.hpp"
#include "app/MeetingWorkspace/Info/view/MeetingProjectDropdown.hpp"

namespace vd::app::workspace::info {

namespace {

// The square shown without a known project: the name's colour, or faint
// when no project is chosen.
class ChipSquare : public QWidget {
public:
    ChipSquare(std::optional<QColor> fill, int side, int radius, QWidget* parent)
        : QWidget(parent), fill_(fill), radius_(radius) {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The fallback is resolved at each paint and so follows a change of look by itself; a
        // given fill stays as it was until refresh() makes a new square.
        p.setBrush(fill_.value_or(Studio::faint.resolve(this)));
        p.drawRoundedRect(rect(), radius_, radius_);
    }

private:
    std::optional<QColor> fill_;
    int radius_;
};

// The filing state's dot of the chip after the meeting.
class StateDot : public QWidget {
public:
    StateDot(AdaptiveColor color, QWidget* parent) : QWidget(parent), color_(color) {
        setFixedSize(6, 6);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_.resolve(this));
        p.drawEllipse(rect());
    }

private:
    AdaptiveColor color_;
};

// The chip on the live header: light text on the bar's button field.
constexpr AdaptiveColor kBarChipInk = fixedColor(0xDDE1EA);

}  // namespace

// The place is fixed for the chip's life, so margins and spacing are set once here and refresh()
// only refills the row. Neither model is owned; their QPointers turn null if they are destroyed
// first.
ProjectPickerChip::ProjectPickerChip(ChipPlace place, MeetingDestinationModel* destination, MeetingInfoController* info,
                                     Inputs inputs, QWidget* parent)
    : QPushButton(parent), place_(place), destination_(destination), info_(info), inputs_(std::move(inputs)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(place == ChipPlace::live ? 8 : 14, 0, place == ChipPlace::live ? 8 : 14, 0);
    row_->setSpacing(place == ChipPlace::live ? 6 : 8);
    connect(this, &QPushButton::clicked, this, &ProjectPickerChip::toggleDropdown);
    // Named by what it is; the project it shows (or its invitation to
    // choose one) is read as its value.
    nameChoice(
        this, QStringLiteral("Project"), [this] { return value_; },
        [this] {
            // This action only opens. A plain toggle would close a dropdown that is already shown.
            if (!dropdownShown()) toggleDropdown();
        });
    connect(destination, &ViewModel::changed, this, &ProjectPickerChip::refresh);
    refresh();
}

// A closed popup may have deleted itself already; popup_ is then null.
ProjectPickerChip::~ProjectPickerChip() {
    if (popup_) popup_->deleteLater();
}

// The height is the larger of the row's and the one refresh() pins. On the set-up card a row 30
// high still gives 40.
QSize ProjectPickerChip::sizeHint() const {
    const QSize content = row_->sizeHint();
    return {content.width(), std::max(content.height(), minimumHeight())};
}

// A closed popup lives on until the event loop deletes it, so a pointer that is still set does not
// prove the dropdown is shown.
bool ProjectPickerChip::dropdownShown() const { return popup_ && popup_->isVisible(); }

QString ProjectPickerChip::labelText() const { return label_ ? label_->text() : QString(); }
// Empty on the set-up card and the live header, where refresh() builds no status label.
QString ProjectPickerChip::statusText() const { return status_ ? status_->text() : QString(); }

void ProjectPickerChip::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    // Forgetting the folder makes the refresh below ask for a chosen folder's label again on each
    // show. The refresh in the constructor cannot do that, as the chip is not visible yet.
    folderWatched_.reset();
    // A meeting opened from the library is already filed under a project:
    // the chip names it, so the project list is fetched now rather than
    // when the person first opens a list.
    if (info_ && destination_ && destination_->destinationProjectId() && inputs_.signedIn && inputs_.signedIn())
        info_->loadProjectsIfNeeded();
    refresh();
}

// Rebuilds the whole row instead of patching it, so no widget from the last pass may be kept. With
// the model gone, the chip stays as it last looked.
void ProjectPickerChip::refresh() {
    if (!destination_) return;
    const double width = inputs_.pageWidth ? inputs_.pageWidth() : kWidePageWidth;
    const ChipTexts texts = destination_->chipTexts(place_, width);
    const auto project = destination_->chipProject();
    const auto destinationId = destination_->destinationProjectId();

    clearLayout(row_);
    const bool live = place_ == ChipPlace::live;
    // Used while the project itself is not known. With a destination id the colour is worked out
    // from the label; without one the fill stays empty and the square is painted faint.
    const auto square = [&] {
        std::optional<QColor> fill;
        if (destinationId) fill = colorFromHex(avatarColorHex(qs(texts.label))).resolve(this);
        return new ChipSquare(fill, live ? 12 : 14, live ? 3 : 4, this);
    };
    QWidget* tile = nullptr;
    if (project)
        tile = new InfoProjectTile(*project, place_ == ChipPlace::after ? 26 : (live ? 14 : 18), inputs_.tiles, this);
    else tile = square();
    // The row's widgets lie over the button; this leaves clicks and hovering to the button itself.
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    row_->addWidget(tile);
    // The label's look by place: light text on the bar's button field (the
    // live header), bar text on the dark header after the meeting, the
    // window's ink on the set-up card.
    const QFont labelFont = live ? Studio::font(12) : Studio::font(13.5, Studio::Weight::semibold);
    const AdaptiveColor ink = live ? kBarChipInk : place_ == ChipPlace::after ? Studio::barInk : Studio::ink;
    label_ = tokenLabel(qs(texts.label), labelFont, ink, this);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The old status label belonged to the row just emptied. Only the chip after the meeting gets
    // a new one.
    status_ = nullptr;
    if (place_ == ChipPlace::after) {
        auto* column = new QVBoxLayout;
        column->setSpacing(1);
        column->addWidget(label_);
        // The dot hangs on this exact text: any other status gives the warning colour. If the
        // model's wording changes, this comparison has to change with it.
        const bool inService = texts.afterStatus == "Saved in Vellumox";
        auto* state = new QHBoxLayout;
        state->setSpacing(5);
        state->addWidget(new StateDot(inService ? Studio::successDot : Studio::warnDot, this), 0, Qt::AlignVCenter);
        status_ = tokenLabel(qs(texts.afterStatus), Studio::font(11.5), Studio::barMuted, this);
        status_->setAttribute(Qt::WA_TransparentForMouseEvents);
        state->addWidget(status_);
        column->addLayout(state);
        row_->addLayout(column);
    } else {
        row_->addWidget(label_);
        // Both are tested, so a chip that should show its folder simply leaves it out while no
        // name is there.
        if (texts.showFolderOnChip && texts.folderLabel) {
            auto* folder = tokenLabel(qs(*texts.folderLabel), labelFont, Studio::muted, this);
            folder->setAttribute(Qt::WA_TransparentForMouseEvents);
            row_->addWidget(folder);
        }
    }
    auto* chevron = new TokenSymbol(QStringLiteral("chevron.down"), live ? 8 : 9, ink, this, Studio::Weight::bold);
    if (place_ == ChipPlace::after) {
        // The chevron takes ownership of the effect, so the two go together when the row is next
        // emptied.
        auto* faded = new QGraphicsOpacityEffect(chevron);
        faded->setOpacity(0.6);
        chevron->setGraphicsEffect(faded);
    }
    row_->addWidget(chevron, 0, Qt::AlignVCenter);
    setToolTip(qs(texts.help));
    // The project's whole name, which the label may cut; without one, what
    // the label says when it says more than the name ("Choose a project").
    if (project && !project->name.empty()) value_ = qs(project->name);
    else if (qs(texts.label) != accessibleName()) value_ = qs(texts.label);
    else value_.clear();
    setAccessibleDescription(qs(texts.help));
    // Equal minimum and maximum pin the height: 40 on the set-up card, 22 on the live header, 46
    // after the meeting. paintEvent() gives the same 40 and 46 to the frame, so they have to
    // change together.
    setMinimumHeight(place_ == ChipPlace::setup ? 40 : (live ? 22 : 46));
    setMaximumHeight(minimumHeight());
    // New texts change the size hint, and the layout around the chip has to be told to ask for it
    // again.
    updateGeometry();

    // The chosen folder's name, loaded once per folder the mode carries.
    const auto folder = modeFolder(destination_->infoMode());
    if (isVisible() && folderWatched_ != std::optional(folder)) {
        folderWatched_ = folder;
        destination_->loadFolderLabel(inputs_.signedIn && inputs_.signedIn());
    }

    // The dropdown gets a full new set of inputs at every refresh, so its selection, lock and
    // sign-in state follow the model while it is open.
    if (dropdown_) {
        const InfoMode mode = destination_->infoMode();
        MeetingProjectDropdown::Inputs in;
        in.signedIn = inputs_.signedIn && inputs_.signedIn();
        in.selectedId = destinationId;
        in.locked = destination_->destinationLocked();
        in.allowsFolders = allowsFolders(mode);
        in.selectedFolderId = modeFolder(mode);
        in.onPick = [this](const ProjectSummary& p) {
            // The model's answer decides: true closes the popup, false leaves it open, so the
            // dropdown can go on to the project's folders.
            if (destination_ && destination_->chipPickedProject(p)) closeDropdown();
        };
        in.onFolderPick = [this](const ProjectSummary& p, const FolderOption& f) {
            if (destination_) destination_->chipPickedFolder(p, f);
            // A folder is the last step of choosing, so unlike a project pick this closes without
            // asking the model.
            closeDropdown();
        };
        in.onSignIn = [this] {
            // Closed first, so the popup is not left open over what onSignIn shows.
            closeDropdown();
            if (inputs_.onSignIn) inputs_.onSignIn();
        };
        dropdown_->setInputs(std::move(in));
    }
}

// Replaces the button's own drawing; the row's widgets are children and paint themselves on top.
void ProjectPickerChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    switch (place_) {
        case ChipPlace::setup: StudioButton::paintFrame(p, r, StudioButton::Kind::outline, 40, this, isDown()); break;
        case ChipPlace::after: StudioButton::paintFrame(p, r, StudioButton::Kind::onBar, 46, this, isDown()); break;
        case ChipPlace::live: {
            QColor field = Studio::barButton.resolve(this);
            // Pressed, the field lets a little of the bar through. The other two places pass
            // isDown() to paintFrame() instead.
            if (isDown()) field.setAlphaF(0.82);
            paint::fillRounded(p, r, 6, field);
            break;
        }
    }
    // The focus ring has a radius of 6 on the live header, the same as the field under it, and 10
    // elsewhere.
    if (hasFocus()) paint::strokeInside(p, r, place_ == ChipPlace::live ? 6 : 10, Studio::accent.resolve(this), 1.5);
}

void ProjectPickerChip::toggleDropdown() {
    if (dropdownShown()) return closeDropdown();
    if (popup_) popup_->deleteLater();
    popup_ = new Popover(this);
    // Closing also destroys the dropdown inside, so it is built only for as long as it is needed.
    popup_->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popup_);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created anew each time: an empty search and no browsed project.
    dropdown_ = new MeetingProjectDropdown(info_, {}, inputs_.tiles, popup_);
    connect(popup_, &QObject::destroyed, this, [this] { dropdown_ = nullptr; });
    layout->addWidget(dropdown_);
    // Has to come before open(): the dropdown was made with empty inputs, and its showEvent()
    // loads the projects only if signedIn is already set.
    refresh();
    popup_->open(Popover::Align::leading);
}

// The delete on close waits for the event loop, so a dropdown handler that ends up here can still
// return before its card is destroyed.
void ProjectPickerChip::closeDropdown() {
    if (popup_) popup_->close();
}

}  // namespace vd::app::workspace::info
