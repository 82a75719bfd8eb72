/*
 * Builds the meeting page's widgets once, then derives what they show from the model again on each
 * render(). Changes reported by the model or its playback controller lead to render(), and clicks
 * and edits go back as calls on the model, so the widgets hold little state of their own. The slot
 * setters delete the old content, place the new one and render. Column positions are looked up
 * from neighbouring widgets at insertion time, because filling a slot shifts the rest. The
 * pointers the build functions fill must all be set before the first render().
 */
#include "app/DesignSystem/LookBinding.hpp"
#include "app/MeetingWorkspace/Page/view/MeetingWorkspaceView.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/DesignSystem/FieldText.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/VXVocabulary.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackViewInterfaces.hpp"

namespace vd::app::workspace {
namespace {

using Stage = MeetingWorkspaceModel::Stage;

// The 16px of side padding in the style below is the 32 that twoLines() takes off a label's width;
// change the two together.
QLabel* noticeLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setFont(Studio::font(13));
    // Taken again at each change of look: resolved once, a notice shown
    // across a switch would keep the other look's colours.
    tokenStyleSheet(label, [](Appearance look) {
        return QStringLiteral("color: %1; background: %2; border-radius: 14px; padding: 10px 16px;")
            .arg(Studio::warnInk.resolve(look).name(), Studio::warnSoft.resolve(look).name());
    });
    return label;
}

// TEXT cut after its second line at LABEL's width, the second line ending
// in an ellipsis when more follows.
QString twoLines(const QString& text, const QLabel* label) {
    // Works on trimmed text: REST is trimmed at the start and after each cut, so a newline can't
    // be at index 0, every pass takes at least one character and the loop ends. Blank lines
    // between paragraphs disappear the same way.
    const QFontMetrics metrics(label->font());
    // A label 432 wide leaves 400 for text. The floor of 200 keeps a label that has not been laid
    // out yet from cutting its text to a few letters.
    const int width = std::max(label->width() - 32, 200);
    QStringList lines;
    QString rest = text.trimmed();
    while (!rest.isEmpty() && lines.size() < 2) {
        int cut = rest.size();
        const int newline = rest.indexOf(QLatin1Char('\n'));
        if (newline >= 0) cut = newline;
        // Steps back one space at a time until the line fits. "aaa bbb ccc" is tried at 11, then
        // 7, then 3 characters. A word with no space before the cut loses one character per step,
        // and the cut stops at 1 even if that is still too wide.
        while (cut > 1 && metrics.horizontalAdvance(rest.left(cut)) > width) {
            const int space = rest.lastIndexOf(QLatin1Char(' '), cut - 1);
            cut = space > 0 ? space : cut - 1;
        }
        lines << rest.left(cut).trimmed();
        rest = rest.mid(cut).trimmed();
    }
    // Text is left over only when two lines were taken, so back() exists. The ellipsis goes on
    // before eliding: a second line that still fits with it stays whole, and a longer one is
    // shortened until it does.
    if (!rest.isEmpty()) lines.back() = metrics.elidedText(lines.back() + QChar(0x2026), Qt::ElideRight, width);
    return lines.join(QLatin1Char('\n'));
}

// Return or Enter anywhere in a dialog accepts it.
class ReturnAccepts : public QObject {
public:
    using QObject::QObject;
    // Returning false lets the event go on to the dialog as usual; true ends it here. Installed on
    // the dialog itself, the filter sees a child's key press once that child has left it
    // unaccepted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        // The parent is cast unchecked, so this object must be constructed with the dialog it
        // serves as its parent.
        static_cast<QDialog*>(parent())->accept();
        return true;
    }
};

}  // namespace

// MODEL is kept by reference and must outlive the page. Widgets join the column from top to
// bottom, and the slots filled later find their place relative to header_ and live_.
MeetingWorkspaceView::MeetingWorkspaceView(MeetingWorkspaceModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(24, 20, 24, 20);
    column_->setSpacing(12);
    column_->addWidget(buildHeader());
    column_->addWidget(buildBanner());
    notice_ = noticeLabel(this);
    notice_->setObjectName(QStringLiteral("pageNotice"));
    column_->addWidget(notice_);
    message_ = noticeLabel(this);
    column_->addWidget(message_);
    empty_ = new QLabel(this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setFont(Studio::font(13));
    tokenStyleSheet(empty_,
                    [](Appearance look) { return QStringLiteral("color: %1;").arg(Studio::muted.resolve(look).name()); });
    column_->addWidget(empty_, 1);
    live_ = new MeetingLiveLanes(this);
    column_->addWidget(live_);
    // The timeline card is made here or not at all: a page built while the model has no playback
    // controller keeps card_ null, which render() checks for.
    if (PlaybackController* playback = model_.playback()) {
        card_ = new MeetingTimelineCard(*playback, this);
        column_->addWidget(card_);
        connect(playback, &ViewModel::changed, this, &MeetingWorkspaceView::render);
    }
    // Stretch 4 here against 3 for the clips' panel: with both shown, 700 spare pixels split into
    // about 400 and 300. Hidden widgets such as empty_ take no share.
    column_->addWidget(buildMainRow(), 4);
    connect(&model_, &ViewModel::changed, this, &MeetingWorkspaceView::render);
    // Comes last because it uses the header, banner, labels, lanes, panel and rail without null
    // checks.
    render();
}

QWidget* MeetingWorkspaceView::buildHeader() {
    header_ = new QWidget(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // makeBackButton() returns a button without a parent, so the header takes it over here.
    auto* back = makeBackButton(false);
    back->setParent(header_);
    back_ = back;
    row->addWidget(back_);
    titleField_ = new QLineEdit(header_);
    showStartWhenLeft(titleField_);
    titleField_->setPlaceholderText(QStringLiteral("Untitled meeting"));
    titleField_->setAccessibleName(QStringLiteral("Meeting title"));
    titleField_->setFont(Studio::font(24, Studio::Weight::bold));
    plainField(titleField_, Studio::ink, Studio::muted);
    // Escape ends title editing; the text is already committed.
    leaveOnEscape(titleField_);
    // textEdited fires for the user's typing and not for text set by code, so a title written by
    // render() doesn't come back as an edit.
    connect(titleField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.editTitle(text.toStdString()); });
    connect(titleField_, &QLineEdit::returnPressed, this, [this] {
        // Commits before giving up the focus: once the field is unfocused, render() may replace
        // its text with the model's title.
        model_.commitTitle();
        titleField_->clearFocus();
    });
    row->addWidget(titleField_, 1);
    recording_ = new StudioButton(StudioButton::Kind::outline, 26, QStringLiteral("Screen recording"), header_);
    connect(recording_, &QAbstractButton::clicked, this, &MeetingWorkspaceView::openRecording);
    row->addWidget(recording_);
    trim_ = new StudioButton(StudioButton::Kind::outline, 26, QStringLiteral("Trim…"), header_);
    connect(trim_, &QAbstractButton::clicked, this, [this] { model_.trimRecording(); });
    row->addWidget(trim_);
    return header_;
}

// The new button has no parent, so the caller owns it until it is placed in a widget. The click is
// tied to this page and does nothing once the page is gone.
StudioButton* MeetingWorkspaceView::makeBackButton(bool onBar) {
    auto* back = new StudioButton(onBar ? StudioButton::Kind::barIcon : StudioButton::Kind::outline, 36, {});
    back->setSymbol(QStringLiteral("chevron.left"));
    back->setToolTip(QStringLiteral("All meetings"));
    back->setAccessibleName(QStringLiteral("Back to all meetings"));
    connect(back, &QAbstractButton::clicked, this, [this] { model_.back(); });
    return back;
}

QWidget* MeetingWorkspaceView::buildBanner() {
    banner_ = new QWidget(this);
    banner_->setObjectName(QStringLiteral("recordingErrorBanner"));
    banner_->setAttribute(Qt::WA_StyledBackground);
    tokenStyleSheet(banner_, [](Appearance look) {
        // The selector names the banner alone, so the labels and buttons inside it don't pick up
        // its background and rounded corners.
        return QStringLiteral("#recordingErrorBanner { background: %1; border-radius: 18px; }")
            .arg(Studio::surface.resolve(look).name());
    });
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(12);
    auto* icon = new QLabel(banner_);
    icon->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 16, Studio::Weight::regular,
                                 Studio::record.resolve(this), devicePixelRatioF()));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Recording didn't start"), banner_);
    title->setFont(Studio::font(14, Studio::Weight::semibold));
    tintText(title, Studio::ink);
    texts->addWidget(title);
    bannerMessage_ = new QLabel(banner_);
    bannerMessage_->setWordWrap(true);
    bannerMessage_->setFont(Studio::font(12.5));
    tintText(bannerMessage_, Studio::muted);
    texts->addWidget(bannerMessage_);
    row->addLayout(texts, 1);
    micSettings_ = new StudioButton(StudioButton::Kind::outline, 34, QStringLiteral("Open mic settings"), banner_);
    connect(micSettings_, &QAbstractButton::clicked, this, [this] { model_.openMicrophoneSettings(); });
    row->addWidget(micSettings_);
    tryAgain_ = new StudioButton(StudioButton::Kind::accent, 34, QStringLiteral("Try again"), banner_);
    connect(tryAgain_, &QAbstractButton::clicked, this, [this] { model_.tryAgain(); });
    row->addWidget(tryAgain_);
    bannerBack_ = new StudioButton(StudioButton::Kind::outline, 34, QStringLiteral("Back"), banner_);
    // Calls leave(), where the header's back button calls back().
    connect(bannerBack_, &QAbstractButton::clicked, this, [this] { model_.leave(); });
    row->addWidget(bannerBack_);
    return banner_;
}

QWidget* MeetingWorkspaceView::buildMainRow() {
    mainRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(mainRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // An empty layout that holds the notes pane's place left of the panel; its stretch of 1 gives
    // the notes the width that the fixed panel and the rail leave over.
    notesHolder_ = new QVBoxLayout;
    notesHolder_->setContentsMargins(0, 0, 0, 0);
    row->addLayout(notesHolder_, 1);

    panel_ = new QWidget(mainRow_);
    panel_->setFixedWidth(400);
    auto* panelColumn = new QVBoxLayout(panel_);
    panelColumn->setContentsMargins(0, 0, 0, 0);
    auto* titleRow = new QHBoxLayout;
    panelTitle_ = new QLabel(panel_);
    panelTitle_->setFont(Studio::font(15, Studio::Weight::semibold));
    titleRow->addWidget(panelTitle_, 1);
    auto* close = new StudioButton(StudioButton::Kind::quiet, 28, {}, panel_);
    close->setSymbol(QStringLiteral("xmark"));
    close->setAccessibleName(QStringLiteral("Close panel"));
    connect(close, &QAbstractButton::clicked, this, [this] { model_.closeRail(); });
    titleRow->addWidget(close);
    panelColumn->addLayout(titleRow);
    // Holds the contents of both tabs_ and afterTabs_; renderRail() picks the page to show, so the
    // order in which they are added doesn't matter.
    panelStack_ = new QStackedWidget(panel_);
    panelColumn->addWidget(panelStack_, 1);
    row->addWidget(panel_);

    rail_ = new QWidget(mainRow_);
    auto* railColumn = new QVBoxLayout(rail_);
    railColumn->setContentsMargins(0, 0, 0, 0);
    railColumn->setSpacing(6);
    // The order must follow the RailTab values, since the loop below turns the index into the tab.
    // A new tab also needs the sizes of railButtons_, tabs_, afterTabs_ and badges_ raised.
    const std::array<QString, 3> symbols{QStringLiteral("sparkles"), QStringLiteral("text.alignleft"),
                                         QStringLiteral("checklist")};
    for (std::size_t i = 0; i < railButtons_.size(); ++i) {
        auto* button = new StudioButton(StudioButton::Kind::quiet, 44, {}, rail_);
        button->setSymbol(symbols[i]);
        // Qt flips a checkable button at the click itself; renderRail() then sets the check from
        // the model's selected tab.
        button->setCheckable(true);
        const auto tab = static_cast<RailTab>(i);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { model_.selectRailTab(tab); });
        railButtons_[i] = button;
        railColumn->addWidget(button);
    }
    railColumn->addStretch(1);
    row->addWidget(rail_);
    return mainRow_;
}

// Receives the presses that no child widget accepted. Taking the focus off the title also lets
// render() write the model's title into the field again.
void MeetingWorkspaceView::mousePressEvent(QMouseEvent* event) {
    titleField_->clearFocus();
    QWidget::mousePressEvent(event);
}

// Deletes the old content first, so TOP must be a new widget or null, not the one already in the
// slot. The same holds for the other slot setters. Deleting a widget also takes it out of its
// layout.
void MeetingWorkspaceView::setLiveTop(QWidget* top) {
    delete liveTop_;
    liveTop_ = top;
    if (top) column_->insertWidget(0, top);
    render();
}

void MeetingWorkspaceView::setAfterHeader(QWidget* header) {
    delete afterHeader_;
    afterHeader_ = header;
    // Looks the header's index up afresh: it is 0 without a live top and 1 with one, which puts
    // the new header at 1 or 2.
    if (header) column_->insertWidget(column_->indexOf(header_) + 1, header);
    render();
}

void MeetingWorkspaceView::setNotesPane(QWidget* pane) {
    delete notesPane_;
    notesPane_ = pane;
    if (pane) notesHolder_->addWidget(pane);
    render();
}

// Null empties the tab, and renderRail() then hides its button unless the after stage has content
// of its own for it.
void MeetingWorkspaceView::setRailTab(RailTab tab, QWidget* content) {
    delete tabs_[index(tab)];
    tabs_[index(tab)] = content;
    if (content) panelStack_->addWidget(content);
    render();
}

void MeetingWorkspaceView::setAfterRailTab(RailTab tab, QWidget* content) {
    delete afterTabs_[index(tab)];
    afterTabs_[index(tab)] = content;
    if (content) panelStack_->addWidget(content);
    render();
}

void MeetingWorkspaceView::setChatDock(QWidget* dock) {
    delete chatDock_;
    chatDock_ = dock;
    // Appended at the column's end, which puts it below the main row.
    if (dock) column_->addWidget(dock);
    render();
}

void MeetingWorkspaceView::setAgendaProgress(const std::optional<QString>& label) {
    agendaProgress_ = label;
    render();
}

void MeetingWorkspaceView::setRailBadge(RailTab tab, std::optional<int> count) {
    // An unchanged count, including none again, skips the full render.
    if (badges_[index(tab)] == count) return;
    badges_[index(tab)] = count;
    render();
}

QWidget* MeetingWorkspaceView::tabContent(RailTab tab) const {
    // Content for the after stage wins there; a tab without any falls back to the content shared
    // by all stages. The result is null when neither is set.
    if (model_.stage() == Stage::after && afterTabs_[index(tab)]) return afterTabs_[index(tab)];
    return tabs_[index(tab)];
}

void MeetingWorkspaceView::openRecording() {
    const auto file = model_.screenRecording();
    // The file is asked for at the click, since the model may no longer have the one it had when
    // the button was shown.
    if (!file) return;
    // One sheet at a time; another file replaces it.
    if (sheet_ && sheet_->playback().file() != *file) {
        // deleteLater() keeps the old sheet alive until control is back in the event loop, so
        // anything still running in it can finish. Clearing sheet_ makes the next step build a new
        // one.
        sheet_->close();
        sheet_->deleteLater();
        sheet_ = nullptr;
    }
    // A closed sheet is kept, so opening the same file again reuses it.
    if (!sheet_)
        sheet_ = new ScreenRecordingSheet(
            *file, model_.recordingOpener(), [this](const std::filesystem::path& f) { model_.reveal(f); }, this);
    sheet_->open();
}

void MeetingWorkspaceView::renderRail() {
    const Stage stage = model_.stage();
    bool anyTab = false;
    for (std::size_t i = 0; i < railButtons_.size(); ++i) {
        const auto tab = static_cast<RailTab>(i);
        QAbstractButton* button = railButtons_[i];
        const bool has = tabContent(tab) != nullptr;
        anyTab = anyTab || has;
        button->setVisible(has);
        QString label = model_.railLabel(tab);
        // The transcript's item counts the lines its tab lists while another
        // tab shows: of a stored meeting, those its tab lists (a trimmed
        // one's wholly inside the kept range), live, every line so far.
        const bool selected = model_.railOpen() && model_.railTab() == tab;
        // In the after stage listedBlocks() is dereferenced unchecked, so the model must return a
        // list there, even an empty one.
        const std::size_t lines = stage == Stage::after ? model_.listedBlocks()->size() : model_.blocks().size();
        // The line count goes before the badge. With 42 lines and a badge of 3, the transcript's
        // button ends in "· 42" while unselected and "· 3" while its tab is open.
        if (tab == RailTab::transcript && !selected && lines > 0) label += QStringLiteral(" · %1").arg(lines);
        else if (badges_[i]) label += QStringLiteral(" · %1").arg(*badges_[i]);
        button->setText(label);
        // The accessible name leaves the count out, so it stays the same as lines arrive.
        button->setAccessibleName(model_.railLabel(tab));
        button->setChecked(selected);
    }
    const bool panelShown = stage != Stage::empty && anyTab;
    rail_->setVisible(panelShown);
    QWidget* content = tabContent(model_.railTab());
    // The review of a stored meeting gets a little more room than the live
    // tabs.
    panel_->setFixedWidth(stage == Stage::after ? 420 : 400);
    // An open rail whose selected tab has no content shows the buttons without the panel.
    panel_->setVisible(panelShown && model_.railOpen() && content);
    panelTitle_->setText(model_.railTitle(model_.railTab(), agendaProgress_));
    // Without content the stack keeps its previous page, which stays unseen because the panel is
    // hidden.
    if (content) panelStack_->setCurrentWidget(content);
}

void MeetingWorkspaceView::renderLeaveConfirm() {
    if (!model_.showLeaveConfirm()) {
        // hide() emits neither accepted nor rejected, so a card closed by the model's state
        // doesn't call stay() or confirmLeave() in turn.
        if (leaveConfirm_ && leaveConfirm_->isVisible()) leaveConfirm_->hide();
        return;
    }
    // Built at the first request and kept for later ones, so the signals are connected once.
    if (!leaveConfirm_) {
        leaveConfirm_ = new QDialog(this);
        leaveConfirm_->setModal(true);
        leaveConfirm_->setFixedWidth(440);
        leaveConfirm_->setWindowTitle(QStringLiteral("Recording continues"));
        auto* column = new QVBoxLayout(leaveConfirm_);
        column->setContentsMargins(22, 22, 22, 22);
        column->setSpacing(14);
        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        auto* dot = new QLabel(leaveConfirm_);
        dot->setFixedSize(10, 10);
        dot->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 5px;").arg(Studio::live.resolve(this).name()));
        top->addWidget(dot);
        auto* title = new QLabel(QStringLiteral("Recording continues"), leaveConfirm_);
        title->setFont(Studio::font(17, Studio::Weight::semibold));
        top->addWidget(title, 1);
        column->addLayout(top);
        auto* body = new QLabel(QStringLiteral("Leaving this page doesn't stop the recording — the pill in the top bar "
                                               "keeps the transport, and this workspace picks up where you left it."),
                                leaveConfirm_);
        body->setWordWrap(true);
        body->setFont(Studio::font(13.5));
        body->setStyleSheet(QStringLiteral("color: %1;").arg(Studio::ink2.resolve(this).name()));
        column->addWidget(body);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addStretch(1);
        auto* stay = new StudioButton(StudioButton::Kind::outline, 36, QStringLiteral("Stay"), leaveConfirm_);
        auto* leave =
            new StudioButton(StudioButton::Kind::accent, 36, QStringLiteral("Back to all meetings"), leaveConfirm_);
        leave->setObjectName(QStringLiteral("leaveButton"));
        stay->setObjectName(QStringLiteral("stayButton"));
        buttons->addWidget(stay);
        buttons->addWidget(leave);
        column->addLayout(buttons);
        connect(stay, &QAbstractButton::clicked, leaveConfirm_, &QDialog::reject);
        connect(leave, &QAbstractButton::clicked, leaveConfirm_, &QDialog::accept);
        // Return leaves; Escape stays (the dialog's own reject).
        leaveConfirm_->installEventFilter(new ReturnAccepts(leaveConfirm_));
        connect(leaveConfirm_, &QDialog::rejected, this, [this] { model_.stay(); });
        // Leaving may take this page (and the card inside it) away: only
        // once the card's click has returned.
        connect(leaveConfirm_, &QDialog::accepted, this, [this] {
            // The queued call is bound to this page: if the page is destroyed first, Qt drops it.
            QMetaObject::invokeMethod(
                this, [this] { model_.confirmLeave(); }, Qt::QueuedConnection);
        });
    }
    // render() can run many times while the card is up, hence the check. open() returns at once,
    // so the rest of the page keeps updating.
    if (!leaveConfirm_->isVisible()) leaveConfirm_->open();
}

void MeetingWorkspaceView::render() {
    const Stage stage = model_.stage();
    // While the setup starts its recording the whole page ignores input.
    setEnabled(!model_.startingSetup());
    // Both lambdas capture the page and are handed to the lanes and the card, which are its
    // children. Colours are resolved at call time, in the look then in use.
    auto color = [this](const std::string& key) { return colorFromHex(model_.colorHex(key)).resolve(this); };
    auto focus = [this](const std::optional<std::string>& key) { model_.setFocus(key); };

    // The live page's own head carries the title (and, on the setup card,
    // its way back); the live header has no back button of its own.
    const bool liveHead = (stage == Stage::prepared || stage == Stage::live) && liveTop_;
    if (liveTop_) liveTop_->setVisible(stage == Stage::prepared || stage == Stage::live);
    // The after-meeting header carries the back button and the title itself:
    // the page's own pair shows only where no such header is placed.
    const bool afterHead = stage == Stage::after && afterHeader_;
    // The page's own row (back, title, the recording's buttons) shows only
    // where no header of the stage is placed: otherwise its back button
    // stood alone in the page, or its Trim… above the header.
    header_->setVisible((stage == Stage::after && !afterHead) || (stage == Stage::live && !liveHead));
    // These flags count only while header_ itself shows, as a child of a hidden widget stays
    // hidden whatever its own setting. The same goes for the recording and trim buttons below.
    back_->setVisible(!afterHead);
    titleField_->setVisible(!liveHead && !afterHead);
    if (afterHeader_) afterHeader_->setVisible(stage == Stage::after);
    // A focused field is left alone, or the render caused by a keystroke could disturb the cursor.
    // Equal text isn't written again either.
    if (!titleField_->hasFocus() && titleField_->text() != QString::fromStdString(model_.title()))
        showFromStart(titleField_, QString::fromStdString(model_.title()));
    recording_->setVisible(model_.screenRecording().has_value());
    trim_->setVisible(model_.canTrim());

    const auto failure = model_.recordingError();
    banner_->setVisible(failure.has_value());
    if (failure) {
        bannerMessage_->setText(twoLines(QString::fromStdString(*failure), bannerMessage_));
        micSettings_->setVisible(MeetingWorkspaceModel::isMicrophoneProblem(*failure));
    }
    const auto& pageNotice = model_.pushError();
    // The page's notice and the player's error have separate labels, so both can show at once.
    notice_->setVisible(pageNotice.has_value());
    notice_->setText(pageNotice ? twoLines(*pageNotice, notice_) : QString());
    const auto playerError = model_.error();
    message_->setVisible(playerError.has_value());
    message_->setText(playerError ? twoLines(*playerError, message_) : QString());

    const bool liveLanes = stage == Stage::live && !model_.voices().empty();
    empty_->setVisible(stage == Stage::empty);
    empty_->setText(QStringLiteral("Open a meeting to play it here."));
    live_->setVisible(liveLanes);
    if (liveLanes) live_->setInputs({model_.voices(), color, model_.speakingKey(), model_.focusedKey(), focus});

    // The clips' panel belongs to one meeting: a new meeting gets a new one.
    const std::string shownId = stage == Stage::after && model_.stored() ? model_.stored()->id : std::string();
    // The panel is built from *stored() and *playback(). The playback is checked here; for the
    // record this relies on hasVideo() being true only when one is stored.
    const bool clips = stage == Stage::after && model_.hasVideo() && model_.playback();
    // Going from meeting "a" to "b" deletes the panel here and the next step builds one for "b";
    // further renders of "b" keep it.
    if (video_ && (!clips || videoFor_ != shownId)) {
        delete video_;
        video_ = nullptr;
    }
    if (clips && !video_) {
        video_ = new MeetingVideoView(
            *model_.stored(), *model_.playback(), [this](const ScreenCaptureClip& clip) { model_.revealClip(clip); },
            this);
        // Placed straight after the live lanes, which is directly above the timeline card.
        column_->insertWidget(column_->indexOf(live_) + 1, video_, 3);
        videoFor_ = shownId;
    }
    // The clips sit above the timeline while the notes show; once the
    // recording takes the notes' place they show there instead.
    if (video_) video_->setVisible(!model_.videoExpanded());
    if (card_) {
        card_->setVisible(stage == Stage::after);
        if (stage == Stage::after) {
            MeetingTimelineCard::Inputs inputs;
            // The list of voices is fetched again only when its revision moves, so the renders
            // that playback triggers reuse the shared one. The null check covers the first pass,
            // when a model revision of 0 would equal the initial 0.
            if (!cardVoices_ || cardVoicesRevision_ != model_.voicesRevision()) {
                cardVoices_ = model_.sharedVoices();
                cardVoicesRevision_ = model_.voicesRevision();
            }
            inputs.voices = cardVoices_;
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
    if (notesPane_) notesPane_->setVisible(stage != Stage::empty);
    // Must run before the next line, which reads the visibility it gives rail_.
    renderRail();
    // isVisibleTo() asks whether the rail would show if the row did. isVisible() would be false
    // whenever the row is hidden, and a row without notes could then never come back.
    mainRow_->setVisible(stage != Stage::empty && (notesPane_ || rail_->isVisibleTo(mainRow_)));
    if (chatDock_) chatDock_->setVisible(stage == Stage::after);
    renderLeaveConfirm();
}

}  // namespace vd::app::workspace
