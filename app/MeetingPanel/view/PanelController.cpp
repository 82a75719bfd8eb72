/*
 * Builds the faces of the meeting panel into one floating window and keeps a second window, with
 * chips, note and transcript, attached to it. apply() takes a whole state, configures and shows or
 * hides each face, then shows the panel, fits its height and syncs the attached window. select()
 * changes the mode and ends with the same fitting and syncing. While a modal dialog is open both
 * windows are down, and show() and hide() only record whether the panel is wanted back. The
 * panel's place is saved when it goes and read when it is next shown from hidden.
 */
#include "app/MeetingPanel/view/PanelController.hpp"

#include <QEvent>
#include <algorithm>
#include <utility>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>
#include <QWindow>

#include "app/DesignSystem/DadezPanelSurface.hpp"
#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/FloatingPanel.hpp"
#include "app/MeetingPanel/view/AttachedSurfaces.hpp"
#include "app/MeetingPanel/view/ChipListView.hpp"
#include "app/MeetingPanel/view/FilingView.hpp"
#include "app/MeetingPanel/view/FolderPickerView.hpp"
#include "app/MeetingPanel/view/ModalDialogWatch.hpp"
#include "app/MeetingPanel/view/ModeBar.hpp"
#include "app/MeetingPanel/view/NoteComposerView.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"
#include "app/MeetingPanel/view/PlaybackView.hpp"
#include "app/MeetingPanel/view/PostActionsView.hpp"
#include "app/MeetingPanel/view/ProjectPickerView.hpp"
#include "app/MeetingPanel/view/PromptView.hpp"
#include "app/MeetingPanel/view/RecordingCapsuleView.hpp"
#include "app/MeetingPanel/view/TranscriptView.hpp"

namespace vd::app::panel {

namespace {

// The panel's background: a press on it (not on a control) drags the
// window, through the window manager.
class DragSurface : public DadezPanelSurface {
public:
    using DadezPanelSurface::DadezPanelSurface;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        QWindow* handle = window()->windowHandle();
        // Where the platform cannot start a system move the press is handled as an ordinary one.
        if (event->button() == Qt::LeftButton && handle && handle->startSystemMove()) return event->accept();
        DadezPanelSurface::mousePressEvent(event);
    }
};

QRect primaryScreenFrame() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

}  // namespace

PanelController::PanelController(MeetingPanelActions& actions) : PanelController(actions, Services()) {}

PanelController::PanelController(MeetingPanelActions& actions, Services services)
    : actions_(actions), services_(std::move(services)), panel_(new FloatingPanel(FloatingPanel::Input::companion)) {
    panel_->setObjectName("meetingPanel");
    panel_->setWindowTitle("Meeting companion");
    surface_ = new DragSurface;
    surface_->setCornerRadiusOverride(14);
    auto* stack = new QVBoxLayout(surface_);
    stack->setContentsMargins(12, 9, 12, 9);
    stack->setSpacing(8);

    prompt_ = new PromptView(actions_, surface_);
    capsule_ = new RecordingCapsuleView(actions_, services_.recordedSeconds, surface_);
    projectPicker_ = new ProjectPickerView(actions_);
    capsule_->setAccessory(projectPicker_);
    folderPicker_ = new FolderPickerView(actions_, surface_);
    playback_ = new PlaybackView(actions_, services_.playbackSink, surface_);
    postActions_ = new PostActionsView(
        actions_, [this] { select(PanelMode::transcriptHidden); }, surface_);
    filing_ = new FilingView(actions_, surface_);

    companionHeader_ = new QWidget(surface_);
    auto* header = new QHBoxLayout(companionHeader_);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    header->addWidget(
        new PanelLabel("Meeting companion", 12, Studio::Weight::semibold, labelColor(), companionHeader_));
    header->addStretch(1);
    companionStatus_ =
        new PanelLabel("RECORDING", 9, Studio::Weight::bold, darkColor(DadezStyle::accentInk), companionHeader_);
    header->addWidget(companionStatus_);

    // Before a recording the project chooser sits under the offer; once
    // recording, inside the capsule.
    offerRow_ = new QWidget(surface_);
    auto* offer = new QHBoxLayout(offerRow_);
    offer->setContentsMargins(0, 0, 0, 0);
    offer->addStretch(1);

    barRow_ = new QWidget(surface_);
    auto* bar = new QHBoxLayout(barRow_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(capsule_);

    for (QWidget* face :
         {static_cast<QWidget*>(prompt_), offerRow_, companionHeader_, barRow_, static_cast<QWidget*>(folderPicker_),
          static_cast<QWidget*>(playback_), static_cast<QWidget*>(postActions_), static_cast<QWidget*>(filing_)}) {
        // The 24 is the stack's two side margins of 12. Each face stays hidden until apply() shows
        // it.
        face->setFixedWidth(kWidth - 24);
        face->hide();
        stack->addWidget(face);
    }

    // Kept in step with the mode, never shown.
    modeBar_ = new ModeBar([this](PanelMode mode) { select(mode); }, [this] { actions_.openAgenda(); }, surface_);
    modeBar_->hide();

    chips_ = new ChipListView;
    chips_->actions = &actions_;
    note_ = new NoteComposerView([this](const std::string& text) { actions_.noteSaved(text); });
    transcript_ = new TranscriptView;
    transcript_->onHeightChange = [this] { syncSurfaces(); };
    transcript_->onHideTapped = [this] { select(PanelMode::transcriptHidden); };
    transcript_->onNoteTapped = [this] { select(PanelMode::note); };
    postActions_->heightChanged = [this] { fitHeight(); };
    folderPicker_->onHeightChange = [this] { fitHeight(); };
    surfaces_ = std::make_unique<AttachedSurfaces>(chips_, note_, transcript_);

    surface_->setFixedWidth(kWidth);
    panel_->setContent(surface_);
    panel_->setFixedWidth(kWidth);
    panel_->resize(kWidth, 92);
    // The attached window follows every move, a drag included.
    panel_->installEventFilter(this);
    // Owned by the controller through its parent, so it listens for as long as the controller
    // lives.
    new ModalDialogWatch([this](bool open) { followModalDialogs(open); }, this);
}

// The filters come off first: tearing the windows down sends events, and eventFilter() reaches
// into surfaces_, which is gone after the reset.
PanelController::~PanelController() {
    panel_->removeEventFilter(this);
    for (QObject* handle : awaitingMap_) handle->removeEventFilter(this);
    surfaces_.reset();
    delete panel_;
}

// Call it after the window is shown: one without a native handle yet is passed over.
void PanelController::keepOnAllDesktopsOnceMapped(QWidget* window) {
    if (!services_.keepOnAllDesktops) return;
    // The window manager honours the request only for a window it manages,
    // which it does by the time the window is first exposed.
    if (QWindow* handle = window->windowHandle()) {
        handle->removeEventFilter(this);
        handle->installEventFilter(this);
        awaitingMap_.insert(handle);
    }
}

bool PanelController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && awaitingMap_.count(watched)) {
        auto* handle = static_cast<QWindow*>(watched);
        // An expose event also comes when a window stops being exposed, so the state itself is
        // checked. The handle is then forgotten, which makes the request once per call.
        if (handle->isExposed()) {
            awaitingMap_.erase(watched);
            handle->removeEventFilter(this);
            for (QWidget* window : {static_cast<QWidget*>(panel_), static_cast<QWidget*>(surfaces_->window())}) {
                if (window->windowHandle() == handle) services_.keepOnAllDesktops(window);
            }
        }
    }
    // Resizes count as well as moves, because the attached window is placed from the panel's whole
    // geometry. The event is not swallowed.
    if (watched == panel_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) && surfaces_->visible())
        surfaces_->show(panel_->geometry());
    return QObject::eventFilter(watched, event);
}

// A panel fading out is still visible to Qt but heads for opacity 0, and counts as hidden here.
// That lets show() bring it back in the middle of a fade.
bool PanelController::panelVisible() const { return panel_->isVisible() && panel_->targetOpacity() > 0; }

// An unchanged state is skipped only while the panel is up; if it is hidden, the same state is
// applied again and shows it.
void PanelController::apply(const PanelState& state) {
    if (state == state_ && !state.isEmpty() && panelVisible()) return;
    // The composer is made once and outlives a recording: the next
    // recording starts with an empty box, not the last meeting's draft
    // (which its stop filed into that meeting). The panel hiding and
    // showing again during one recording keeps the draft.
    if (state.recording && noteRecordingStart_ != state.recording->startedAt) {
        note_->reset();
        noteRecordingStart_ = state.recording->startedAt;
    }
    // The faces are left as they are, so the panel fades out with its last content instead of
    // collapsing first.
    if (state.isEmpty()) {
        hide();
        state_ = state;
        return;
    }
    if (state.prompt) prompt_->configure(state.prompt->app);
    prompt_->setVisible(state.prompt.has_value());

    companionHeader_->setVisible(state.recording.has_value());
    if (state.recording) {
        companionStatus_->setFullText(state.recording->paused ? "PAUSED" : "RECORDING");
        capsule_->configure(*state.recording);
    }
    if (state.recording && state.recording->paused) {
        QColor gold = darkColor(DadezStyle::gold);
        gold.setAlphaF(0.5);
        surface_->setEdge(gold, 1.5);
    } else {
        surface_->setEdge(darkColor(DadezStyle::hair), 1.0);
    }
    capsule_->setVisible(state.recording.has_value());
    modeBar_->hide();

    // With neither a recording nor its follow-up actions there is nothing for a mode to act on, so
    // it falls back to none. The listener is told only if a mode was set.
    if (!state.recording && !state.postActions && mode_ != PanelMode::none) {
        postActions_->transcriptOpen = false;
        postActions_->refreshActive();
        mode_ = PanelMode::none;
        modeBar_->setActive(PanelMode::none);
        actions_.modeChanged(PanelMode::none);
    }
    if (state.filing) filing_->configure(*state.filing);
    filing_->setVisible(state.filing.has_value());
    if (state.playback) playback_->configure(*state.playback);
    else playback_->stopAndReset();
    playback_->setVisible(state.playback.has_value());
    if (state.postActions) postActions_->configure(*state.postActions);
    postActions_->setVisible(state.postActions.has_value());
    if (state.projectPicker) projectPicker_->configure(*state.projectPicker);
    // The picker is moved before its visibility is set, since the rows below are shown according
    // to where it now sits.
    placeProjectPicker(!state.recording && state.prompt);
    projectPicker_->setVisible(state.projectPicker && (state.recording || state.prompt));
    // isHidden() tells what was asked of the picker itself. isVisible() would be false whenever a
    // parent is not shown, and the row would never open.
    offerRow_->setVisible(pickerUnderOffer_ && !projectPicker_->isHidden());
    if (state.folderPicker) folderPicker_->configure(*state.folderPicker);
    folderPicker_->setVisible(state.folderPicker && state.prompt);
    barRow_->setVisible(!capsule_->isHidden() || (!pickerUnderOffer_ && !projectPicker_->isHidden()));
    chips_->configure(state.chips);
    transcript_->configure(state.transcript, state.transcriptWarming, state.transcriptOff, state.transcriptEnded);
    note_->configure(state.notes);
    state_ = state;
    applyMode(state);
    // The panel goes up before the attached window is synced, because syncSurfaces() takes that
    // window down when the panel is not visible.
    show();
    syncSurfaces();
}

void PanelController::placeProjectPicker(bool underOffer) {
    if (underOffer == pickerUnderOffer_) return;
    pickerUnderOffer_ = underOffer;
    // Changing a widget's parent hides it, so its visibility is noted before the move and restored
    // after.
    const bool shown = !projectPicker_->isHidden();
    if (underOffer) {
        capsule_->setAccessory(nullptr);
        static_cast<QHBoxLayout*>(offerRow_->layout())->insertWidget(0, projectPicker_);
    } else {
        offerRow_->layout()->removeWidget(projectPicker_);
        capsule_->setAccessory(projectPicker_);
    }
    projectPicker_->setVisible(shown);
}

// During a recording the transcript is always present, at most collapsed, and the note box depends
// on the mode. Afterwards the note box is gone and the transcript stays only along with the
// follow-up actions.
void PanelController::applyMode(const PanelState& state) {
    if (!state.recording) {
        note_->hide();
        transcript_->setVisible(state.postActions.has_value());
    } else {
        note_->setVisible(mode_ == PanelMode::note);
        transcript_->show();
    }
    transcript_->setCollapsed(mode_ == PanelMode::transcriptHidden);
    chips_->setVisible(state.recording && !state.chips.empty());
}

// Takes the same path as Ctrl+Enter, so a blank draft files nothing.
void PanelController::fileDraftNote() { note_->save(); }

// Choosing the active mode again turns it off: select(note) while note is open gives none.
void PanelController::select(PanelMode mode) {
    mode_ = mode == mode_ ? PanelMode::none : mode;
    modeBar_->setActive(mode_);
    postActions_->transcriptOpen = mode_ != PanelMode::transcriptHidden;
    postActions_->refreshActive();
    applyMode(state_);
    actions_.modeChanged(mode_);
    // The attached window takes typing only while the note composer is open.
    FloatingPanel* attached = surfaces_->window();
    attached->setAttribute(Qt::WA_ShowWithoutActivating, mode_ != PanelMode::note);
    // Before the window has a native handle only the attribute can be set.
    if (QWindow* handle = attached->windowHandle())
        handle->setFlag(Qt::WindowDoesNotAcceptFocus, mode_ != PanelMode::note);
    if (mode_ == PanelMode::note) {
        // The attached window has to be up before it can take the keyboard, so this sync cannot
        // wait for the one at the end.
        syncSurfaces();
        attached->makeKey();
        note_->field()->setFocus();
    }
    fitHeight();
    syncSurfaces();
}

void PanelController::fitHeight() {
    // Faces may just have been shown or hidden; activating the layout brings its size hint up to
    // date before it is read.
    surface_->layout()->activate();
    const int height = surface_->layout()->sizeHint().height();
    if (height <= 0) return;
    // The top edge stays put; the panel grows or shrinks downwards, but
    // never past the edges of its screen.
    panel_->setFixedHeight(height);
    panel_->setGeometry(
        keptOnScreen(QRect(panel_->x(), panel_->y(), kWidth, height), screenAreaFor(panel_->geometry())));
}

// Moves the frame without resizing it. In an area 1040 high from 0, a frame 200 high at y 1000
// moves to 840. A frame larger than the area is aligned to its top or left edge; the max() keeps
// the clamp's upper bound from falling below its lower one. An empty area leaves the frame where
// it is.
QRect PanelController::keptOnScreen(const QRect& frame, const QRect& available) {
    if (available.isEmpty()) return frame;
    const int x =
        std::clamp(frame.x(), available.left(), std::max(available.left(), available.right() + 1 - frame.width()));
    const int y =
        std::clamp(frame.y(), available.top(), std::max(available.top(), available.bottom() + 1 - frame.height()));
    return {x, y, frame.width(), frame.height()};
}

// The screen under the frame's centre decides, then the primary one. With no screen the result is
// empty, which keptOnScreen() takes as no limit.
QRect PanelController::screenAreaFor(const QRect& frame) {
    if (QScreen* screen = QGuiApplication::screenAt(frame.center())) return screen->availableGeometry();
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
    return {};
}

void PanelController::followModalDialogs(bool aside) {
    asideForDialog_ = aside;
    if (aside) {
        // A panel already fading out is not wanted back, but it is still on screen and is hidden
        // below all the same.
        wantedMeanwhile_ = panelVisible();
        if (!panel_->isVisible()) return;
        surfaces_->takeDown();
        rememberOrigin();
        // Hidden at once, without a fade, so that it does not linger over the dialog.
        panel_->hide();
        return;
    }
    // The wish may have changed while the dialog was open, through show() or hide(). It is cleared
    // as it is read, so it serves one return only.
    if (!std::exchange(wantedMeanwhile_, false)) return;
    panel_->orderFront();
    keepOnAllDesktopsOnceMapped(panel_);
    panel_->fadeTo(1.0, kFadeInMs);
    fitHeight();
    syncSurfaces();
}

// A panel already up is only refitted. One caught fading out keeps its place and fades back in;
// one fully hidden is positioned first.
void PanelController::show() {
    if (asideForDialog_) {
        wantedMeanwhile_ = true;
        return;
    }
    if (!panelVisible()) {
        const bool wasShown = panel_->isVisible();
        if (!wasShown) positionForFirstShow();
        panel_->orderFront();
        if (!wasShown) keepOnAllDesktopsOnceMapped(panel_);
        panel_->fadeTo(1.0, kFadeInMs);
    }
    fitHeight();
}

void PanelController::hide() {
    // Without this, closing a dialog would bring back a panel that was hidden in the meantime.
    wantedMeanwhile_ = false;
    surfaces_->takeDown();
    if (!panelVisible()) return;
    // Saved before the fade, while the geometry is still the one the user left.
    rememberOrigin();
    panel_->fadeTo(0.0, kFadeOutMs, [panel = panel_] { panel->hide(); });
}

// The attached window is up only while the panel is and at least one of its three parts is shown.
// Call it after a change to any of them.
void PanelController::syncSurfaces() {
    if (!panelVisible() || (transcript_->isHidden() && chips_->isHidden() && note_->isHidden())) {
        surfaces_->takeDown();
        return;
    }
    const bool wasShown = surfaces_->window()->isVisible();
    surfaces_->show(panel_->geometry());
    if (!wasShown && surfaces_->window()->isVisible()) {
        keepOnAllDesktopsOnceMapped(surfaces_->window());
        // Below the panel, as a child window would be.
        panel_->raise();
    }
}

void PanelController::positionForFirstShow() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const int height = panel_->height();
    // The height is needed because only the bottom edge is stored, and the top is worked out from
    // it.
    if (const auto saved = savedTopLeft(height)) {
        // The remembered place is its bottom edge: a taller panel than the
        // one remembered would rise past the top of the screen.
        panel_->move(
            keptOnScreen(QRect(*saved, QSize(kWidth, height)), screenAreaFor(QRect(*saved, QSize(kWidth, height))))
                .topLeft());
        return;
    }
    const QRect visible = screen->availableGeometry();
    // center() of an area 1920 wide from 0 is 959, so adding 1 gives the true middle, 960.
    panel_->move(visible.center().x() + 1 - kWidth / 2, visible.y() + 16);
}

void PanelController::rememberOrigin() {
    const QPointF origin = storedOrigin(panel_->geometry(), primaryScreenFrame());
    QSettings().setValue(kOriginKey, QVariantList{origin.x(), origin.y()});
}

// Stores the left edge and how far the bottom edge lies above the bottom of the primary screen. On
// a screen 1080 high, a frame at (100, 16) and 92 high ends at 108, which is stored as (100, 972).
QPointF PanelController::storedOrigin(const QRect& frame, const QRect& primaryScreen) {
    const int primaryBottom = primaryScreen.y() + primaryScreen.height();
    return {double(frame.x()), double(primaryBottom - (frame.y() + frame.height()))};
}

// Reverses storedOrigin() for the height the panel has now. From (100, 972) on a screen 1080 high,
// a height of 92 gives top 16 again, while 200 gives -92, which the caller then moves back on
// screen.
QPoint PanelController::topLeftFor(const QPointF& origin, int height, const QRect& primaryScreen) {
    const int primaryBottom = primaryScreen.y() + primaryScreen.height();
    return {qRound(origin.x()), qRound(primaryBottom - origin.y()) - height};
}

// Tests the panel's bottom left corner, turned back into screen coordinates. A place on a screen
// no longer connected fails. QRectF counts its edges as inside, so a panel resting exactly on the
// bottom edge still passes.
bool PanelController::isOnAnyScreen(const QPointF& origin) {
    const QRect primary = primaryScreenFrame();
    const QPointF point(origin.x(), primary.y() + primary.height() - origin.y());
    for (QScreen* screen : QGuiApplication::screens()) {
        if (QRectF(screen->geometry()).contains(point)) return true;
    }
    return false;
}

// A missing or malformed entry, or a place on no current screen, gives nothing, and the caller
// falls back to the top centre. The result may still reach past a screen edge; the caller clamps
// it.
std::optional<QPoint> PanelController::savedTopLeft(int height) {
    const QVariant stored = QSettings().value(kOriginKey);
    if (!stored.canConvert<QVariantList>()) return std::nullopt;
    const QVariantList items = stored.toList();
    if (items.size() != 2) return std::nullopt;
    double numbers[2];
    for (int i = 0; i < 2; ++i) {
        bool ok = false;
        numbers[i] = items[i].toDouble(&ok);
        if (!ok) return std::nullopt;
    }
    const QPointF origin(numbers[0], numbers[1]);
    if (!isOnAnyScreen(origin)) return std::nullopt;
    return topLeftFor(origin, height, primaryScreenFrame());
}

}  // namespace vd::app::panel
