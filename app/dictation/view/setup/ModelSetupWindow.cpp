/*
 * Shows a speech model choice as one of two faces in the same layout: a list of models, or a
 * progress panel for the chosen one. committed_ decides which, and each switch goes through
 * rebuild(), which empties body_ and fills it again from the current model state. A choice travels
 * from select() to commit() and out through onChoose_; its progress comes back as the model's
 * changed signal, which modelChanged() weighs against what is already shown. finish() returns to
 * the list and tells the owner. Deletion runs beside this, from askToDelete() to confirmDelete()
 * or cancelDelete(), and the window class at the end hosts the view and handles the keys it
 * leaves.
 */
#include "app/dictation/view/setup/ModelSetupWindow.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezPrimaryButton.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioProgressBar.hpp"
#include "app/dictation/view/setup/SetupWidgets.hpp"
#include "app/recognition/SpeechModelStatus.hpp"

namespace vd::app {
namespace {

using namespace setupui;

// The picker's own accent, sRGB (0.29, 0.23, 1.0).
constexpr AdaptiveColor brand = fixedColor(0x4A3BFF);
// The window and control backgrounds are the design's canvas and card, so
// the picker's texts keep their contrast in both looks.
constexpr AdaptiveColor controlBackground = DadezTheme::card;
constexpr AdaptiveColor windowBackground = DadezTheme::canvas;

}  // namespace

// Percent and megabytes are rounded separately: 0.996 of 600 MB reads "598 / 600 MB (100%)", so
// 100% can show shortly before the end. The fraction is not clamped here.
QString ModelSetupView::downloadLabel(double fraction, std::optional<std::int64_t> sizeMB) {
    const long long percent = std::llround(fraction * 100.0);
    if (!sizeMB) return QStringLiteral("Downloading… %1%").arg(percent);
    const long long done = std::llround(fraction * static_cast<double>(*sizeMB));
    return QStringLiteral("Downloading… %1 / %2 MB (%3%)").arg(done).arg(*sizeMB).arg(percent);
}

// lastState_ can be read from selectedID_ in the initialiser list because selectedID_ is declared
// earlier in the class and already holds its default. Moving lastState_ above it in the header
// would read an unconstructed string. The model is kept by reference and has to outlive the view.
ModelSetupView::ModelSetupView(SpeechModelStatus& model, std::function<void(const std::string&)> onChoose,
                               std::function<void()> onFinished, QWidget* parent)
    : QWidget(parent),
      model_(model),
      shownModelName_(model.modelName()),
      onChoose_(std::move(onChoose)),
      onFinished_(std::move(onFinished)),
      lastState_(model.stateOf(selectedID_)) {
    // With the margins of 24 on each side, 460 leaves 412 pixels for the content. The width stays
    // put, so a change of face alters only the height.
    setFixedWidth(460);
    // The design system's face, which the buttons take from here.
    setFont(designFont(13));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(16);
    auto* title = new TextLabel("Choose a speech model", designFont(18, QFont::DemiBold), Studio::ink, this);
    auto* subtitle = new TextLabel(
        "Vellumox Dadez transcribes on-device — your audio never leaves this computer. Pick a model to download; "
        "you can change it anytime in Settings.",
        designFont(12), secondary, this);
    subtitle->setWordWrap(true);
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(title);
    header->addWidget(subtitle);
    outer->addLayout(header);
    // Only this inner layout is emptied by rebuild(); the title and subtitle above it stay for the
    // life of the view.
    body_ = new QVBoxLayout;
    body_->setSpacing(16);
    outer->addLayout(body_);
    outer->addStretch(1);

    connect(&model_, &SpeechModelStatus::changed, this, &ModelSetupView::modelChanged);
    rebuild();
}

void ModelSetupView::modelChanged() {
    const ModelPrepareState state = model_.stateOf(selectedID_);
    // Worked out before lastState_ is overwritten, since it needs the previous state. Going from
    // preparing to ready counts; a second report of the same ready state compares equal and does
    // not finish the choice twice.
    const bool becameReady = committed_ && state.kind == ModelPrepareState::Kind::ready && !(state == lastState_);
    lastState_ = state;
    // The name is noted even while the panel is up, though only the list shows it. The list reads
    // the model afresh when it comes back, so nothing is missed.
    if (model_.modelName() != shownModelName_) {
        shownModelName_ = model_.modelName();
        if (!committed_) rebuild();
    } else if (!committed_ && listFace() != shownListFace_) {
        rebuild();
    }
    // A download reports far more often than its label moves: a panel built
    // again for each report would be replaced before it is first shown.
    if (committed_ && panelFace() != shownPanelFace_) rebuild();
    // Only the user's own choice becoming ready closes the window; a model
    // loading at start-up leaves it alone.
    if (becameReady) finish();
}

// The list is restored before the callback runs, so the owner finds the view already out of its
// committed mode, whether it hides the window or keeps it open.
void ModelSetupView::finish() {
    committed_ = false;
    rebuild();
    if (onFinished_) onFinished_();
}

QString ModelSetupView::listFace() const {
    // The rows show the disk as the preparations leave it: the list is
    // built again when one starts, ends or stops, not at each progress step.
    return QString::number(static_cast<int>(model_.state().kind)) + u'|' +
           QString::fromStdString(model_.candidate()) + u'|' +
           QString::number(static_cast<int>(model_.candidateState().kind));
}

// Looks the button up by object name, so the names given in buildList() and buildPanel() must stay
// in step with these. A panel that is downloading or preparing has neither button; callers have to
// expect null then.
QAbstractButton* ModelSetupView::defaultButton() const {
    if (auto* footer = findChild<QAbstractButton*>(QStringLiteral("footer"))) return footer;
    return findChild<QAbstractButton*>(QStringLiteral("tryAgain"));
}

// A key not used here goes to QWidget, which ignores it, so Qt passes it on to the parent window,
// where Escape is handled.
void ModelSetupView::keyPressEvent(QKeyEvent* event) {
    if (!pressForReturn(event, this, defaultButton())) QWidget::keyPressEvent(event);
}

void ModelSetupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Reopened after a choice ended: the list, not the last panel.
    const auto kind = model_.stateOf(selectedID_).kind;
    // A choice still downloading or preparing keeps its panel across a close and reopen. With any
    // other state, such as failed, the view goes back to the list.
    if (committed_ && kind != ModelPrepareState::Kind::downloading && kind != ModelPrepareState::Kind::preparing) {
        committed_ = false;
        rebuild();
    }
    // The keyboard starts on the default button, not on a row's trash button.
    if (!isAncestorOf(QApplication::focusWidget())) {
        if (auto* button = defaultButton()) button->setFocus(Qt::OtherFocusReason);
    }
}

QString ModelSetupView::footerLabel() const {
    return ModelCatalog::isDownloaded(selectedID_) ? QStringLiteral("Continue") : QStringLiteral("Download & Continue");
}

// Null when no row carries that id, as for an id outside the catalogue.
setupui::ModelRow* ModelSetupView::row(const std::string& id) const {
    return findChild<setupui::ModelRow*>(rowName(id));
}

void ModelSetupView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), windowBackground.resolve(this));
}

// Collects the labels named "panel", in the order they were created. A new text in buildPanel()
// needs that name to appear here, and its place follows from when it is made.
QStringList ModelSetupView::panelTexts() const {
    QStringList out;
    if (!committed_) return out;
    for (auto* label : findChildren<QLabel*>(QStringLiteral("panel"))) out << label->text();
    return out;
}

// The message is part of the string, so two failures with different reasons count as different
// panels.
QString ModelSetupView::panelFace() const {
    const ModelPrepareState state = model_.stateOf(selectedID_);
    QString face = QString::number(static_cast<int>(state.kind)) + u'|' + QString::fromStdString(state.message);
    if (state.kind == ModelPrepareState::Kind::downloading) {
        const auto entry = ModelCatalog::entry(selectedID_);
        // Uses the label's own text, so the rounding sets the pace. With 600 MB, going from 0.2500
        // to 0.2505 still gives 150 MB and 25%, and nothing is rebuilt; 0.2510 gives 151 MB and
        // does. The progress bar therefore moves in the same steps as the label.
        face += u'|' + downloadLabel(state.progress,
                                     entry ? std::optional<std::int64_t>(entry->approxSizeMB) : std::nullopt);
    }
    return face;
}

void ModelSetupView::rebuild() {
    // Both faces are recorded at each rebuild, whoever asked for it, so modelChanged() compares
    // with what is really on screen.
    shownPanelFace_ = committed_ ? panelFace() : QString();
    shownListFace_ = listFace();
    // Has to be asked before the layout is cleared: afterwards the focused row is gone and the
    // answer is lost.
    const bool onRow = focusOnModelRow(this);
    clearLayout(body_);
    if (committed_) {
        buildPanel();
    } else {
        buildList();
        // A keyboard user on the list stays on the selected row.
        if (onRow) {
            if (auto* selected = row(selectedID_)) {
                selected->show();  // new children of a shown view appear only later
                selected->setFocus(Qt::OtherFocusReason);
            }
        }
    }
    // The list and the panel differ in height, so the view takes its new size here.
    adjustSize();
}

void ModelSetupView::buildList() {
    auto* list = new QVBoxLayout;
    list->setSpacing(8);
    for (const auto& entry : ModelCatalog::all()) {
        ModelRow::Look look;
        look.selected = entry.id == selectedID_;
        look.downloaded = ModelCatalog::isDownloaded(entry.id);
        look.inUse = entry.id == model_.modelName();
        look.offersDeletion = true;
        // The bytes on disk are looked up only for an unfinished download; a complete or absent
        // model leaves the field at its default.
        if (!look.downloaded && ModelCatalog::isPartlyDownloaded(entry.id))
            look.partialBytes = ModelCatalog::bytesOnDisk(entry.id);
        look.busy = preparing(entry.id);
        look.designFace = true;
        look.accent = brand;
        look.idleFill = controlBackground;
        look.idleStroke = fixedColor(0x000000).withAlpha(0.08);
        // The callbacks hold their own copies, since they run long after this loop and its
        // reference to the entry have ended.
        const std::string id = entry.id;
        list->addWidget(new ModelRow(
            entry, look, [this, id] { select(id); }, [this, entry] { askToDelete(entry); }, this));
    }
    body_->addLayout(list);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    // Qt reads a single & in a button's text as the mark of a keyboard shortcut, and "Download &
    // Continue" has one to show.
    auto* button = new DadezPrimaryButton(literalAmpersands(footerLabel()), this);
    button->setObjectName("footer");
    button->setMinimumWidth(140);
    connect(button, &QAbstractButton::clicked, this, [this] { commit(); });
    footer->addWidget(button);
    body_->addLayout(footer);
}

void ModelSetupView::buildPanel() {
    // An id the catalogue doesn't know gives no entry: the title falls back to the id itself, and
    // the download label leaves out the megabytes.
    const auto entry = ModelCatalog::entry(selectedID_);
    auto* panel = new QVBoxLayout;
    panel->setSpacing(14);
    auto* title = new TextLabel(QString::fromStdString(entry ? entry->name : selectedID_),
                                designFont(13, QFont::Medium), Studio::ink, this);
    title->setObjectName("panel");
    panel->addWidget(title);
    const ModelPrepareState state = model_.stateOf(selectedID_);
    switch (state.kind) {
        case ModelPrepareState::Kind::downloading: {
            auto* box = new QVBoxLayout;
            box->setSpacing(6);
            auto* bar = new StudioProgressBar(this);
            bar->setObjectName("progress");
            bar->setFraction(state.progress);
            box->addWidget(bar);
            std::optional<std::int64_t> size;
            if (entry) size = entry->approxSizeMB;
            auto* label = new TextLabel(downloadLabel(state.progress, size), designFont(11), secondary, this);
            label->setObjectName("panel");
            box->addWidget(label);
            panel->addLayout(box);
            break;
        }
        case ModelPrepareState::Kind::failed: {
            auto* box = new QVBoxLayout;
            box->setSpacing(10);
            // Filled in by symbolText(), so the message label can be named for panelTexts() and
            // given the design font.
            TextLabel* text = nullptr;
            box->addWidget(symbolText("exclamationmark.triangle.fill", QString::fromStdString(state.message), 12,
                                      QFont::Normal, orange, this, &text));
            text->setObjectName("panel");
            text->setFont(designFont(12));
            auto* buttons = new QHBoxLayout;
            buttons->addStretch(1);
            auto* again = new DadezPrimaryButton("Try Again", this);
            again->setObjectName("tryAgain");
            connect(again, &QAbstractButton::clicked, this, [this] { tryAgain(); });
            // The bordered button beside the filled one, drawn in the look.
            auto* another =
                new StudioButton(StudioButton::Kind::outline, again->sizeHint().height(), "Choose Another", this);
            another->setObjectName("chooseAnother");
            connect(another, &QAbstractButton::clicked, this, [this] { chooseAnother(); });
            buttons->addWidget(again);
            buttons->addWidget(another);
            box->addLayout(buttons);
            panel->addLayout(box);
            break;
        }
        // Takes each state that is neither downloading nor failed. Just after commit() that can
        // still be the state from before the choice, which reads as preparing until the model
        // reports. Ready shows here when a model that was already ready is chosen.
        default: {
            auto* rowLayout = new QHBoxLayout;
            rowLayout->setSpacing(8);
            rowLayout->addWidget(spinner(this));
            auto* label = new TextLabel(state.kind == ModelPrepareState::Kind::ready
                                            ? QStringLiteral("Ready.")
                                            : QStringLiteral("Preparing to run on the CPU…"),
                                        designFont(12), secondary, this);
            label->setObjectName("panel");
            rowLayout->addWidget(label);
            rowLayout->addStretch(1);
            panel->addLayout(rowLayout);
            break;
        }
    }
    body_->addLayout(panel);
}

void ModelSetupView::select(const std::string& id) {
    // Copied before the rebuild, because the id may be a string held by the clicked row's
    // callback, and the rebuild clears that row. It must not be used after that.
    selectedID_ = id;
    rebuild();
}

void ModelSetupView::commit() {
    committed_ = true;
    // select() leaves lastState_ alone, so it may still describe another model. Taking it afresh
    // here gives modelChanged() the right starting point: a model already ready at this moment
    // does not count as having just become so.
    lastState_ = model_.stateOf(selectedID_);
    rebuild();
    // The callback may change the model at once and so run modelChanged() and finish() before it
    // returns. The test of committed_ below keeps finish() from running a second time.
    if (onChoose_) onChoose_(selectedID_);
    // Choosing the model already in use and ready changes nothing to wait for.
    if (committed_ && model_.candidate().empty() && selectedID_ == model_.modelName() &&
        model_.state().kind == ModelPrepareState::Kind::ready)
        finish();
}

// Stays committed: the failure panel is replaced when the model reports a new state, and a later
// ready still finishes the choice.
void ModelSetupView::tryAgain() {
    if (onChoose_) onChoose_(selectedID_);
}

// Calls neither callback. With committed_ off, a preparation that becomes ready later no longer
// finishes anything here.
void ModelSetupView::chooseAnother() {
    committed_ = false;
    rebuild();
}

bool ModelSetupView::preparing(const std::string& id) const {
    const auto kind = model_.stateOf(id).kind;
    return kind == ModelPrepareState::Kind::downloading || kind == ModelPrepareState::Kind::preparing;
}

void ModelSetupView::askToDelete(const ModelCatalog::Entry& entry) {
    // Kept as a copy, since the dialog is answered after this call has returned.
    pendingDelete_ = entry;
    QPushButton* remove = nullptr;
    dialog_ = removalDialog(entry, this, &remove);
    // Each way of ending the dialog other than the remove button counts as a cancel. The box is
    // captured by itself because both handlers set dialog_ to null.
    connect(dialog_, &QMessageBox::finished, this, [this, remove, box = dialog_] {
        if (box->clickedButton() == remove) {
            confirmDelete();
        } else {
            cancelDelete();
        }
    });
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once without waiting for the answer, which arrives through the connection above.
    dialog_->open();
}

// Works both from the dialog's answer and when called directly while the dialog is open.
void ModelSetupView::confirmDelete() {
    if (dialog_) {
        auto* box = dialog_;
        dialog_ = nullptr;
        // Disconnected before closing, because close() emits finished. On a direct call no button
        // was clicked, so that signal would run cancelDelete() and empty pendingDelete_ before the
        // removal below reads it.
        box->disconnect(this);
        box->close();
    }
    // The model in use and any running preparation are read now, not when the dialog opened, since
    // either can change while it waits.
    if (pendingDelete_) removeModelFiles(pendingDelete_->id, model_.modelName(), preparing(pendingDelete_->id));
    pendingDelete_.reset();
    ++diskVersion_;
    // Needed here because listFace() says nothing of the files on disk, so a deletion alone would
    // not make modelChanged() renew the rows or the footer's label.
    rebuild();
}

// Closes the dialog in the same order as confirmDelete(). Nothing on disk has changed, so the list
// is left as it stands.
void ModelSetupView::cancelDelete() {
    if (dialog_) {
        auto* box = dialog_;
        dialog_ = nullptr;
        box->disconnect(this);
        box->close();
    }
    pendingDelete_.reset();
}

void ModelSetupWindowController::keyPressEvent(QKeyEvent* event) {
    // Escape closes the window, as its close button does: a download goes
    // on, and the window shows it again when opened.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    // Return is offered to the view's default button from here too, for when the focus is on the
    // window itself and not inside the view.
    if (!pressForReturn(event, view_, view_->defaultButton())) QWidget::keyPressEvent(event);
}

ModelSetupWindowController::ModelSetupWindowController(SpeechModelStatus& model,
                                                       std::function<void(const std::string&)> onChoose,
                                                       std::function<void()> onFinished, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    // A screen reader meets a dialog, not a bare pane.
    setAccessibleFace(this, {QAccessible::Dialog});
    // Its own title: it is opened long after the welcome, to change a model.
    setWindowTitle("Speech Models");
    DadezAppearance::setAppearance(this, DadezAppearance::current());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the window to the layout's size hint: it grows and shrinks as the view swaps its list
    // for the panel, and the user can't resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    view_ = new ModelSetupView(model, std::move(onChoose), std::move(onFinished), this);
    layout->addWidget(view_);
    resize(460, 400);
}

}  // namespace vd::app
