/*
 * Builds a stored meeting's header bar once, then keeps it in step with the model. The model's
 * changed signal runs render(), which copies the current state into the widgets and opens a
 * confirmation card when one is asked for. Input goes back as calls on the model or on the hooks
 * given by the page. The three popups live as long as the view; the menus in two of them are built
 * anew at each opening, while the people list stays and is refilled. editing_ names the voice
 * being renamed and goes along with each refill.
 */
#include "app/MeetingWorkspace/After/view/AfterHeaderView.hpp"

#include "app/DesignSystem/Popover.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "app/DesignSystem/BarTitleField.hpp"
#include "app/DesignSystem/FieldText.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioAvatar.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioSurface.hpp"
#include "app/DesignSystem/VXVocabulary.hpp"
#include "app/core/Clipboard.hpp"
#include "app/MeetingWorkspace/After/view/MeetingMoreMenu.hpp"
#include "app/MeetingWorkspace/After/view/MeetingPeoplePopover.hpp"

namespace vd::app::workspace::after {
namespace {

// The faces of the speakers, overlapping, with "+N" for the rest.
class FacesButton : public QAbstractButton {
public:
    explicit FacesButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("faces"));
        setCursor(Qt::PointingHandCursor);
        paint::markOwnsCursor(this);
        setFixedHeight(40);
        row_ = new QHBoxLayout(this);
        row_->setContentsMargins(6, 0, 6, 0);
        row_->setSpacing(-7);
    }
    // Rebuilds the row from the model, so faces, count, tooltip and open look change together. For
    // this type it hides QWidget::show(), the call that makes a widget visible.
    void show(const AfterHeaderModel& model, bool open) {
        open_ = open;
        setProperty("open", open);
        // takeAt() gives up the layout item only; the avatar or label in it is still a child of
        // this button, so both are deleted, or old faces would stay beneath the new.
        while (QLayoutItem* item = row_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // Colours come with people(), the order with shownFaces(), so the two are joined by key. A
        // key that people() did not return gets an empty string from the map.
        std::map<std::string, QString> colors;
        for (const auto& person : model.people(AfterHeaderModel::kShownFaces))
            colors.emplace(person.key, person.colorHex);
        for (const std::string& key : model.shownFaces()) {
            auto* avatar = new StudioAvatar(QString::fromStdString(model.speakerInitials(key)),
                                            colorFromHex(colors[key]), 30, this);
            avatar->setBorder(Studio::bar);
            avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
            row_->addWidget(avatar);
        }
        overflow_ = model.faceOverflow();
        if (overflow_ > 0) {
            auto* more = new QLabel(QStringLiteral("+%1").arg(overflow_), this);
            more->setObjectName(QStringLiteral("overflow"));
            more->setAlignment(Qt::AlignCenter);
            // Set before the width is measured, since the metrics use the label's own font. A
            // count 12 wide gives 26, raised to 32; one 30 wide gives 44.
            more->setFont(Studio::font(11.5, Studio::Weight::semibold));
            // Round for a digit or two, a pill as wide as a larger count.
            more->setFixedSize(std::max(32, QFontMetrics(more->font()).horizontalAdvance(more->text()) + 14), 32);
            more->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 2px solid %3; "
                                               "border-radius: 16px; }")
                                    .arg(Studio::barInk.resolve(this).name(), Studio::barButton.resolve(this).name(),
                                         Studio::bar.resolve(this).name()));
            more->setAttribute(Qt::WA_TransparentForMouseEvents);
            row_->addWidget(more);
        }
        setToolTip(model.facesTooltip());
        setAccessibleName(model.facesAccessibleName());
        updateGeometry();
        update();
    }
    QSize sizeHint() const override { return {row_->sizeHint().width(), 40}; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!open_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paint::fillRounded(p, rect(), 12, Studio::barButton.resolve(this));
    }

private:
    QHBoxLayout* row_;
    int overflow_ = 0;
    bool open_ = false;
};

StudioButton* barIcon(const QString& symbol, const QString& tip, QWidget* parent) {
    auto* button = new StudioButton(StudioButton::Kind::barIcon, 40, {}, parent);
    button->setSymbol(symbol);
    button->setToolTip(tip);
    return button;
}

// Qt::Popup makes the frame a window of its own that closes on a press outside, though PARENT
// still owns it. It starts hidden; placeBelow() shows it.
QFrame* popup(QWidget* parent, const QString& name) {
    auto* frame = new QFrame(parent, Qt::Popup);
    frame->setObjectName(name);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    return frame;
}

// Below ANCHOR, its right edges lined up, kept on ANCHOR's screen.
void placeBelow(QFrame* frame, QWidget* anchor) {
    // Sized first, as the position depends on the frame's width: under a button 40 wide, a frame
    // 260 wide starts 220 left of the button's left edge and 6 below its bottom.
    frame->adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() - frame->width(), anchor->height() + 6));
    frame->move(at);
    frame->show();
}

}  // namespace

// The last suffix decides, in either letter case: "Standup.MP4" goes to videos, "notes.txt" or a
// name without a suffix to documents.
QString saveFolderFor(const std::string& name) {
    // Videos beside videos, audio beside music, text with documents; a
    // folder the desktop names but that does not exist yet is made (a
    // dialog given a missing folder opens the working directory instead).
    const QString suffix = QFileInfo(QString::fromStdString(name)).suffix().toLower();
    const auto kind = suffix == QLatin1String("mp4") || suffix == QLatin1String("mov") ? QStandardPaths::MoviesLocation
                      : suffix == QLatin1String("m4a") || suffix == QLatin1String("wav")
                          ? QStandardPaths::MusicLocation
                          : QStandardPaths::DocumentsLocation;
    // mkpath() also answers true for a folder that already exists, so one call both tests and
    // makes it. An empty location, one the platform does not know, sends the loop on to the home
    // folder.
    for (const QString& folder : {QStandardPaths::writableLocation(kind), QDir::homePath()}) {
        if (!folder.isEmpty() && QDir().mkpath(folder)) return folder;
    }
    return QDir::homePath();
}

std::optional<std::filesystem::path> chooseSaveFileWithDialog(QWidget* parent, const std::string& name) {
    const QString proposed = QDir(saveFolderFor(name)).filePath(QString::fromStdString(name));
    // No type filter: the name says what the file is.
    const QString chosen = QFileDialog::getSaveFileName(parent, QString(), proposed);
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

bool copyToClipboard(const std::string& text) { return copyTextToClipboard(QString::fromStdString(text)); }

// Keeps a reference to MODEL, which must outlive the view. HOOKS is moved from in the initialiser
// list, so the body reads hooks_.
AfterHeaderView::AfterHeaderView(AfterHeaderModel& model, Hooks hooks, QWidget* parent)
    : QWidget(parent), model_(model), hooks_(std::move(hooks)) {
    if (!hooks_.mail)
        hooks_.mail = [](const QString& subject, const QString& body) {
            QUrl url(QStringLiteral("mailto:"));
            QUrlQuery query;
            // QUrlQuery takes values that are already percent-encoded, so a '%' or '&' of the text
            // itself is encoded first: "Q&A" goes in as "Q%26A" and stays one value.
            query.addQueryItem(QStringLiteral("subject"), QString::fromUtf8(QUrl::toPercentEncoding(subject)));
            query.addQueryItem(QStringLiteral("body"), QString::fromUtf8(QUrl::toPercentEncoding(body)));
            url.setQuery(query);
            QDesktopServices::openUrl(url);
        };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    content->setFixedHeight(80);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(12);
    outer->addWidget(studioBar(content, 18, this));

    auto* back = barIcon(QStringLiteral("chevron.left"), QStringLiteral("Back to meetings"), content);
    back->setObjectName(QStringLiteral("back"));
    back->setAccessibleName(QStringLiteral("Back"));
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (hooks_.back) hooks_.back();
    });
    row->addWidget(back);

    auto* titleColumn = new QWidget(content);
    titleColumn->setMinimumWidth(180);
    auto* titleLayout = new QVBoxLayout(titleColumn);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(3);
    title_ = barTitleField(24, titleColumn);
    // textEdited comes from the user's typing and not from setText(), so a title set by the
    // program does not come back as a rename.
    connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (hooks_.rename) hooks_.rename(text.toStdString());
    });
    titleLayout->addWidget(title_);
    subline_ = new QLabel(titleColumn);
    subline_->setObjectName(QStringLiteral("subline"));
    subline_->setFont(Studio::font(12.5));
    subline_->setStyleSheet(QStringLiteral("color: %1;").arg(Studio::barMuted.resolve(this).name()));
    titleLayout->addWidget(subline_);
    row->addWidget(titleColumn, 1);

    auto* faces = new FacesButton(content);
    // Held as QAbstractButton because FacesButton is local to this file; the static_casts back to
    // it rely on nothing else being stored here.
    faces_ = faces;
    connect(faces_, &QAbstractButton::clicked, this, &AfterHeaderView::togglePeople);
    row->addWidget(faces_);

    auto* rule = new QWidget(content);
    rule->setFixedSize(1, 34);
    rule->setAutoFillBackground(true);
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(Studio::barHair.resolve(this).name()));
    auto* ruleBox = new QHBoxLayout;
    ruleBox->setContentsMargins(2, 0, 2, 0);
    ruleBox->addWidget(rule);
    row->addLayout(ruleBox);

    chipSlot_ = new QHBoxLayout;
    chipSlot_->setContentsMargins(0, 0, 0, 0);
    row->addLayout(chipSlot_);

    savingSpinner_ = new Spinner(content, 14);
    savingSpinner_->setColor(Studio::barSoft);
    savingSpinner_->hide();
    row->addWidget(savingSpinner_);
    service_ = new StudioButton(StudioButton::Kind::onBarLight, 40, {}, content);
    service_->setObjectName(QStringLiteral("service"));
    // The model is asked at the moment of the press, so the one button saves or opens by the
    // current state, not by the one last drawn.
    connect(service_, &QAbstractButton::clicked, this, [this] {
        if (model_.serviceButton() == AfterHeaderModel::ServiceButton::open) model_.openInVellumox();
        else model_.save();
    });
    row->addWidget(service_);

    share_ = barIcon(QStringLiteral("square.and.arrow.up"),
                     QStringLiteral("Share a recap: summary, decisions and action items"), content);
    share_->setObjectName(QStringLiteral("share"));
    share_->setAccessibleName(QStringLiteral("Share recap"));
    // No system share menu here: the recap is copied or mailed, from a menu
    // drawn as the More menu is.
    connect(share_, &QAbstractButton::clicked, this, &AfterHeaderView::openShare);
    row->addWidget(share_);

    more_ = barIcon(QStringLiteral("ellipsis"), QStringLiteral("Trim, copy, export"), content);
    more_->setObjectName(QStringLiteral("more"));
    more_->setAccessibleName(QStringLiteral("More actions"));
    connect(more_, &QAbstractButton::clicked, this, &AfterHeaderView::openMore);
    row->addWidget(more_);

    morePopup_ = popup(this, QStringLiteral("morePopup"));
    sharePopup_ = popup(this, QStringLiteral("sharePopup"));
    peoplePopup_ = popup(this, QStringLiteral("peoplePopup"));
    // The callbacks share editing_: the first starts a rename, the second supplies its card, the
    // third ends it. editing_ changes before renderPeople(), which hands it to the list; the other
    // way round the list would get the old value.
    people_ = new MeetingPeoplePopover({[this](const std::string& key) {
                                            model_.beginRename(key);
                                            editing_ = key;
                                            renderPeople();
                                        },
                                        [this](const std::string& key, QWidget* parent) -> QWidget* {
                                            if (!hooks_.renameCard) return nullptr;
                                            return hooks_.renameCard(
                                                key,
                                                [this] {
                                                    editing_.reset();
                                                    renderPeople();
                                                },
                                                parent);
                                        },
                                        [this] {
                                            editing_.reset();
                                            renderPeople();
                                        }},
                                       peoplePopup_);
    peoplePopup_->layout()->addWidget(people_);
    // The popup is as large as what it holds, whenever that is laid out
    // again: a voice's card wraps its lines once it is polished, after the
    // popup was sized, and the popup kept the smaller size, cutting the
    // card short with its explanation squeezed to one clipped line.
    peoplePopup_->layout()->setSizeConstraint(QLayout::SetFixedSize);
    peoplePopup_->installEventFilter(this);
    // The people list is a popover: a click elsewhere in the window closes
    // it and does what it lands on. More and Share are menus, whose outside
    // click only closes them.
    Popover::passPressesOutside(peoplePopup_, faces_);

    // Connected first, then run once by hand, because the signal does not report the state the
    // model already has.
    connect(&model_, &ViewModel::changed, this, &AfterHeaderView::render);
    render();
}

// The outgoing chip is hidden, not deleted, so a pointer the page holds to it stays valid. Null
// just empties the slot.
void AfterHeaderView::setProjectChip(QWidget* chip) {
    while (QLayoutItem* item = chipSlot_->takeAt(0)) {
        if (item->widget()) item->widget()->hide();
        delete item;
    }
    if (chip) chipSlot_->addWidget(chip);
}

// Goes by the popup and not by the pointer alone: after closing, the old menu lives on until the
// next opening deletes it.
MeetingMoreMenu* AfterHeaderView::moreMenu() const { return morePopup_->isVisible() ? moreMenu_.data() : nullptr; }

MeetingPeoplePopover* AfterHeaderView::peoplePopover() const { return peoplePopup_->isVisible() ? people_ : nullptr; }

void AfterHeaderView::openMore() {
    if (morePopup_->isVisible()) {
        morePopup_->hide();
        return;
    }
    // Each opening starts afresh: no hover, no "Copied".
    delete moreMenu_.data();
    // The menu may call its dismiss from a timer after the header is gone. Capturing the frame
    // through a QPointer, and not the view, makes such a late call do nothing.
    QPointer<QFrame> frame(morePopup_);
    moreMenu_ = new MeetingMoreMenu(model_.moreSections(), [frame] {
        if (frame) frame->hide();
    });
    // The layout makes the popup the menu's parent and so its owner. This comes before
    // placeBelow(), which sizes the popup by its content.
    morePopup_->layout()->addWidget(moreMenu_);
    placeBelow(morePopup_, more_);
}

MeetingMoreMenu* AfterHeaderView::shareMenu() const { return sharePopup_->isVisible() ? shareMenu_.data() : nullptr; }

void AfterHeaderView::openShare() {
    if (sharePopup_->isVisible()) {
        sharePopup_->hide();
        return;
    }
    delete shareMenu_.data();
    using Item = MoreMenu::Item;
    // Fields go by position and must follow the order in MoreMenu::Item; the two trues are enabled
    // and confirms. With confirms set and copy given, a press in the menu runs the last function
    // and leaves the action aside.
    Item copy{"share-copy",
              "doc.plaintext",
              "Copy recap",
              "Summary, decisions, action items",
              Item::Role::normal,
              true,
              true,
              [this] { model_.copyRecap(); },
              [this](std::function<void(bool)> answer) { model_.copyRecap(std::move(answer)); }};
    Item mail{"share-mail",
              "square.and.arrow.up",
              "E-mail recap\u2026",
              std::nullopt,
              Item::Role::normal,
              true,
              false,
              [this] {
                  if (!hooks_.mail) return;
                  // The hook and the title are copied into the callback, so a recap that arrives
                  // later needs nothing from this view, and the subject is the title at the time
                  // of the press.
                  model_.composeRecap([mail = hooks_.mail, subject = QString::fromStdString(model_.title())](
                                          const std::string& recap) { mail(subject, QString::fromStdString(recap)); });
              }};
    QPointer<QFrame> frame(sharePopup_);
    shareMenu_ = new MeetingMoreMenu({{"share", std::nullopt, {std::move(copy), std::move(mail)}}}, [frame] {
        if (frame) frame->hide();
    });
    sharePopup_->layout()->addWidget(shareMenu_);
    placeBelow(sharePopup_, share_);
}

// Ends a rename on opening and closing alike, so no card is left over from last time. The list is
// filled before it is placed, as the place depends on its size. Closing need not touch the faces:
// eventFilter() sees the popup hide.
void AfterHeaderView::togglePeople() {
    editing_.reset();
    if (peoplePopup_->isVisible()) {
        peoplePopup_->hide();
        return;
    }
    renderPeople();
    placeBelow(peoplePopup_, faces_);
    static_cast<FacesButton*>(faces_)->show(model_, true);
}

bool AfterHeaderView::eventFilter(QObject* watched, QEvent* event) {
    // However the list closes (a press outside, the faces again), the faces
    // lose their open look.
    if (watched == peoplePopup_ && event->type() == QEvent::Hide)
        static_cast<FacesButton*>(faces_)->show(model_, false);
    return QWidget::eventFilter(watched, event);
}

std::vector<QString> AfterHeaderView::faceColors() const {
    std::vector<QString> colors;
    for (const auto& person : model_.people(AfterHeaderModel::kShownFaces)) colors.push_back(person.colorHex);
    return colors;
}

// Redraws the faces without changing their open look, and remembers the colours just drawn for
// followColors() to compare.
void AfterHeaderView::showFaces() {
    static_cast<FacesButton*>(faces_)->show(model_, peoplePopup_->isVisible());
    faceColors_ = faceColors();
}

// Rebuilds the avatars when a colour, their number or their order differs: drawn in "#112233" and
// "#445566", they are drawn again once the second turns "#778899".
void AfterHeaderView::followColors() {
    if (model_.meeting() && faceColors() != faceColors_) showFaces();
}

void AfterHeaderView::renderPeople() {
    people_->show(model_.people(), model_.peopleCount(), editing_);
    peoplePopup_->adjustSize();
}

// Runs on each change of the model and can be repeated, as it sets state and adds no widgets but
// the guarded cards at its end. Without a meeting the bar hides and the rest is skipped.
void AfterHeaderView::render() {
    const auto& meeting = model_.meeting();
    setVisible(meeting != nullptr);
    if (!meeting) return;
    // A title being typed is left alone, and an equal one is not set again; either would disturb
    // the field under the user.
    if (!title_->hasFocus() && title_->text().toStdString() != model_.title())
        showFromStart(title_, QString::fromStdString(model_.title()));
    subline_->setText(model_.subline());
    showFaces();
    faces_->setVisible(model_.wide());

    const auto kind = model_.serviceButton();
    service_->setVisible(kind != AfterHeaderModel::ServiceButton::none);
    service_->setText(model_.serviceButtonLabel());
    // Hidden first so that the open case ends without it. The other branch, which also takes none,
    // sets it from saving().
    savingSpinner_->hide();
    if (kind == AfterHeaderModel::ServiceButton::open) {
        service_->setSymbol(QStringLiteral("arrow.up.right"));
        service_->setEnabled(true);
        service_->setToolTip(QString());
    } else {
        service_->setSymbol(model_.saving() ? QString() : QStringLiteral("arrow.up.circle.fill"));
        savingSpinner_->setVisible(model_.saving());
        service_->setEnabled(model_.saveEnabled());
        service_->setToolTip(model_.saveTooltip());
    }
    if (peoplePopup_->isVisible()) renderPeople();

    // confirmation_ turns null when the card deletes itself on closing, so changes that arrive
    // while one is up open no second. confirm() sets it at once, which also keeps the next line
    // from putting a delete card over a video card.
    if (!confirmation_ && model_.confirmingRemoveVideo()) confirm(true);
    if (!confirmation_ && model_.confirmingDelete()) confirm(false);
}

void AfterHeaderView::confirm(bool removeVideo) {
    ConfirmCard::Question question;
    question.title =
        removeVideo ? QStringLiteral("Remove this meeting's video?") : QStringLiteral("Delete this meeting?");
    question.message = removeVideo ? QStringLiteral("The screen recording is deleted from this computer. The audio, "
                                                    "transcript, notes and summary stay.")
                                   : model_.deleteMessage();
    question.action = removeVideo ? QStringLiteral("Remove video") : QStringLiteral("Delete from this computer");
    auto* box = new ConfirmCard(question, window());
    box->setObjectName(removeVideo ? QStringLiteral("confirmRemoveVideo") : QStringLiteral("confirmDelete"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_ = box;
    // finished comes for accepting and rejecting alike, so the model is told no as well as yes.
    connect(box, &QDialog::finished, this, [this, removeVideo](int result) {
        const bool confirmed = result == QDialog::Accepted;
        if (removeVideo) model_.answerRemoveVideo(confirmed);
        else model_.answerDelete(confirmed);
    });
    // open() returns at once and does not hold up render(); the answer arrives later through the
    // signal above.
    box->open();
}

}  // namespace vd::app::workspace::after
