#include "app/MeetingWorkspace/Transcript/view/SpeakerNameViews.hpp"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Popover.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/DesignSystem/VXAvatar.hpp"
#include "app/DesignSystem/VXVocabulary.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptRules.hpp"

namespace vd::app::workspace::transcript {

AdaptiveColor seededColor(const SpeakerNamingModel& naming, const std::string& key) {
    return colorFromHex(avatarColorHex(QString::fromStdString(naming.colorSeed(key))));
}

void fillRounded(QWidget& widget, AdaptiveColor color, double radius) {
    QPainter p(&widget);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color.resolve(&widget));
    p.drawRoundedRect(QRectF(widget.rect()), radius, radius);
}

namespace {

// One person to pick: avatar, name, detail, and the check of the linked one.
class CandidateRow : public PointerButton {
public:
    CandidateRow(const SpeakerPeople::Candidate& candidate, bool linked, QWidget* parent) : PointerButton(parent) {
        setFlat(true);
        setCheckable(true);
        setChecked(linked);
        setFixedHeight(30);
        setAccessibleName(QString::fromStdString(candidate.name));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 0, 8, 0);
        row->setSpacing(8);
        row->addWidget(new VXAvatar(QString::fromStdString(candidate.name), VXAvatarSize::xs, std::nullopt, this));
        row->addWidget(new TokenLabel(QString::fromStdString(candidate.name), Studio::font(12.5), Studio::ink, this));
        if (candidate.detail)
            row->addWidget(
                new TokenLabel(QString::fromStdString(*candidate.detail), Studio::font(11), Studio::muted, this));
        row->addStretch(1);
        if (linked) {
            auto* check = new QLabel(this);
            check->setPixmap(symbolPixmap(QStringLiteral("checkmark"), 10, Studio::Weight::bold,
                                          Studio::accent.resolve(this), devicePixelRatioF()));
            row->addWidget(check);
        }
        linked_ = linked;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (linked_) fillRounded(*this, Studio::accentWash, 7);
    }

private:
    bool linked_ = false;
};

TokenLabel* wrapped(const QString& text, QFont font, AdaptiveColor color, QWidget* parent) {
    auto* label = new TokenLabel(text, std::move(font), color, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

SpeakerRenameCard::SpeakerRenameCard(SpeakerNamingModel& naming, QWidget* parent) : QFrame(parent), naming_(naming) {
    setFixedWidth(300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    title_ = new TokenLabel(QString(), Studio::font(13, Studio::Weight::semibold), Studio::ink, this);
    explanation_ = wrapped(QString(), Studio::font(11.5), Studio::muted, this);
    field_ = new QLineEdit(this);
    field_->setFont(Studio::font(12.5));
    field_->setAccessibleName(QStringLiteral("Speaker name"));
    // Whoever gives the card the focus means its name field.
    setFocusProxy(field_);
    list_ = new QWidget(this);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(1);
    scroll_ = new QScrollArea(this);
    scroll_->setWidget(list_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The list lies on the card's own ground.
    scroll_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    linked_ =
        new TokenLabel(QStringLiteral("Linked"), Studio::font(11.5, Studio::Weight::medium), Studio::successInk, this);
    auto* linkIcon = new QLabel(this);
    linkIcon->setPixmap(symbolPixmap(QStringLiteral("link"), 11.5, Studio::Weight::medium,
                                     Studio::successInk.resolve(this), devicePixelRatioF()));
    linkIcon_ = linkIcon;
    cancel_ = new StudioButton(StudioButton::Kind::quiet, 28, QStringLiteral("Cancel"), this);
    save_ = new StudioButton(StudioButton::Kind::accent, 28, QStringLiteral("Save"), this);
    buttons->addWidget(linkIcon);
    buttons->addWidget(linked_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);

    column->addWidget(title_);
    column->addWidget(explanation_);
    column->addWidget(field_);
    column->addWidget(scroll_);
    column->addLayout(buttons);

    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { naming_.setDraft(text); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { naming_.commit(); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { naming_.cancel(); });
    connect(save_, &QAbstractButton::clicked, this, [this] { naming_.commit(); });
    connect(&naming_, &ViewModel::changed, this, &SpeakerRenameCard::render);
    render();
}

void SpeakerRenameCard::paintEvent(QPaintEvent* event) {
    // Its ground in the look its texts are drawn in, resolved as it paints:
    // a colour taken once would keep the look the card was opened in.
    QPainter(this).fillRect(rect(), Studio::surface.resolve(this));
    QFrame::paintEvent(event);
}

void SpeakerRenameCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        naming_.cancel();
        return;
    }
    QFrame::keyPressEvent(event);
}

void SpeakerRenameCard::render() {
    const SpeakerPeople people = naming_.people();
    const auto& card = naming_.cardPeople();
    const QString project =
        card.projectName ? QString::fromStdString(*card.projectName) : QStringLiteral("the project");
    if (people.hasProject) {
        title_->setText(QStringLiteral("Who is this?"));
        explanation_->setText(
            QStringLiteral("Every line from this voice updates. Pick someone from ") + project +
            QStringLiteral(" and Vellumox knows who spoke — they’re added to the meeting’s attendees."));
        field_->setPlaceholderText(QStringLiteral("Name, or search the project"));
    } else {
        title_->setText(QStringLiteral("Rename speaker"));
        explanation_->setText(QStringLiteral(
            "Every line from this voice updates. Choose the meeting’s project to link someone from it."));
        field_->setPlaceholderText(QStringLiteral("Name"));
    }
    if (field_->text() != naming_.draft()) field_->setText(naming_.draft());
    linked_->setVisible(naming_.person().has_value());
    linkIcon_->setVisible(naming_.person().has_value());
    save_->setEnabled(!naming_.draft().trimmed().isEmpty());
    scroll_->setVisible(people.hasProject);
    if (people.hasProject) renderPeople(people, project);
    // The card grows as the project's people arrive and a person is linked:
    // the window it stands in grows with it, so its buttons never lie over
    // the list, and a popover is placed again so that it still fits.
    if (QWidget* holder = window(); holder != this && holder->isWindow() && layout()) {
        layout()->activate();
        if (auto* outer = holder->layout()) outer->activate();
        if (holder->height() < holder->sizeHint().height() || holder->width() < holder->sizeHint().width()) {
            holder->adjustSize();
            if (auto* popover = qobject_cast<Popover*>(holder)) popover->place();
        }
    }
}

void SpeakerRenameCard::renderPeople(const SpeakerPeople& people, const QString& project) {
    while (auto* item = listLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    rows_.clear();
    note_ = nullptr;
    retry_ = nullptr;
    const auto& card = naming_.cardPeople();
    const auto noteLine = [&](const QString& text, AdaptiveColor color) {
        note_ = wrapped(text, Studio::font(11.5), color, list_);
        listLayout_->addWidget(note_);
    };
    if (card.loading && people.empty()) {
        auto* row = new QWidget(list_);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        h->addWidget(new Spinner(row, 12));
        note_ = new TokenLabel(QStringLiteral("Loading ") + project + QStringLiteral("’s people…"), Studio::font(11.5),
                               Studio::muted, row);
        h->addWidget(note_, 1);
        listLayout_->addWidget(row);
        scroll_->setFixedHeight(24);
        return;
    }
    if (card.error && people.empty()) {
        noteLine(QString::fromStdString(*card.error), Studio::warnInk);
        retry_ = new StudioButton(StudioButton::Kind::quiet, 26, QStringLiteral("Try again"), list_);
        connect(retry_, &QAbstractButton::clicked, this, [this] { naming_.retryPeople(); });
        listLayout_->addWidget(retry_, 0, Qt::AlignLeft);
        scroll_->setFixedHeight(list_->sizeHint().height());
        return;
    }
    const auto linkedName = people.name(naming_.person());
    const auto sections = people.sections(naming_.draft().toStdString(), linkedName);
    if (sections.empty()) {
        noteLine(people.empty() ? project + QStringLiteral(" has no members or contacts to link yet.")
                                : QStringLiteral("No one in ") + project +
                                      QStringLiteral(" by that name — Save keeps it as a name only."),
                 Studio::muted);
        scroll_->setFixedHeight(list_->sizeHint().height());
        return;
    }
    bool first = true;
    for (const auto& section : sections) {
        auto* header = new TokenLabel(QString::fromStdString(section.title).toUpper(),
                                      Studio::font(10.5, Studio::Weight::semibold), Studio::muted, list_);
        header->setContentsMargins(8, first ? 0 : 8, 8, 3);
        header->setAccessibleName(QString::fromStdString(section.title));
        listLayout_->addWidget(header);
        first = false;
        for (const auto& candidate : section.people) {
            auto* row = new CandidateRow(candidate, naming_.person() == candidate.link, list_);
            connect(row, &QAbstractButton::clicked, this, [this, candidate] { naming_.pick(candidate); });
            listLayout_->addWidget(row);
            rows_.push_back(row);
        }
    }
    scroll_->setFixedHeight(static_cast<int>(peopleListMaxHeight(sections)));
}

SpeakerNameControl::SpeakerNameControl(SpeakerNamingModel& naming, std::string key, QString anchor, QWidget* parent)
    : QAbstractButton(parent),
      naming_(naming),
      key_(std::move(key)),
      anchor_(std::move(anchor)),
      color_(Studio::muted) {
    setCursor(Qt::PointingHandCursor);
    // A long name gives way to what stands beside it in its row (a voice's
    // line count and Rename button): it is cut short with an ellipsis
    // rather than pushing them out of the panel.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    connect(this, &QAbstractButton::clicked, this, [this] { naming_.beginRename(key_, anchor_); });
    connect(&naming_, &ViewModel::changed, this, &SpeakerNameControl::sync);
    // A control made while its card is open (its row laid out again, as a
    // new voice does to the list) opens the card again, with the name typed
    // so far, once it stands where it will show.
    if (naming_.renamingAnchor() == anchor_)
        QMetaObject::invokeMethod(this, &SpeakerNameControl::sync, Qt::QueuedConnection);
}

SpeakerNameControl::~SpeakerNameControl() {
    // The card may be closing from inside its own field's key press (Return
    // saves, the rows are laid out again, this control goes): its widgets
    // must outlive that event, so the popup leaves this control and goes
    // once the event loop is back.
    if (popup_) closePopup();
}



void SpeakerNameControl::setSpeaker(const QString& name, AdaptiveColor color) {
    color_ = color;
    setText(name);
    setAccessibleName(QStringLiteral("Rename ") + name);
    setToolTip(speakerNameTooltip(name, naming_.speakerPerson(key_).has_value()));
    updateGeometry();
    update();
}

bool SpeakerNameControl::retarget(std::string key, QString anchor) {
    if (popup_) return false;
    key_ = std::move(key);
    anchor_ = std::move(anchor);
    return true;
}

SpeakerRenameCard* SpeakerNameControl::card() const {
    return popup_ ? popup_->findChild<SpeakerRenameCard*>() : nullptr;
}

QSize SpeakerNameControl::sizeHint() const {
    const QFontMetrics metrics(Studio::font(12.5, Studio::Weight::semibold));
    return {8 + 6 + metrics.horizontalAdvance(text()) + 2, std::max(18, metrics.height())};
}

QSize SpeakerNameControl::minimumSizeHint() const {
    // The dot and the first letters of the name before its ellipsis.
    const QFontMetrics metrics(Studio::font(12.5, Studio::Weight::semibold));
    const int shortest = 8 + 6 + metrics.horizontalAdvance(text().left(3) + QChar(0x2026)) + 2;
    return {std::min(sizeHint().width(), shortest), sizeHint().height()};
}

void SpeakerNameControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double mid = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(color_.resolve(this));
    p.drawEllipse(QRectF(0, mid - 4, 8, 8));
    QFont font = Studio::font(12.5, Studio::Weight::semibold);
    font.setUnderline(naming_.renamingAnchor() == anchor_);
    p.setFont(font);
    p.setPen(Studio::ink.resolve(this));
    const QRectF room(14, 0, std::max(0, width() - 14), height());
    p.drawText(room, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font).elidedText(text(), Qt::ElideRight, static_cast<int>(room.width())));
}

namespace {

// The card's popup: closing it by any means tells the model, which keeps
// another control's card open. It opens under its control, or above it, or
// moved up, wherever it fits inside the window: a name near the window's
// foot (the last voice of a long list) must not open its card off the edge.
class RenamePopup : public Popover {
public:
    RenamePopup(SpeakerNamingModel& naming, QString anchor, QWidget* parent)
        : Popover(parent), naming_(naming), anchor_(std::move(anchor)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SpeakerRenameCard(naming, this));
    }

    // Closed by its control, which the model has closed or which is going:
    // hidden without word to the model, and deleted once the event loop is
    // back, so a key press of its own field that closed it ends first.
    void closeFromControl() {
        closing_ = true;
        hide();
        setParent(nullptr);
        deleteLater();
    }

protected:
    void hideEvent(QHideEvent* event) override {
        Popover::hideEvent(event);
        if (!closing_) naming_.dismissed(anchor_);
    }

private:
    SpeakerNamingModel& naming_;
    QString anchor_;
    bool closing_ = false;
};

}  // namespace

void SpeakerNameControl::closePopup() {
    auto* closing = static_cast<RenamePopup*>(popup_.data());
    popup_ = nullptr;
    closing->closeFromControl();
}

void SpeakerNameControl::sync() {
    update();
    const bool open = naming_.renamingAnchor() == anchor_;
    if (open && !popup_) {
        auto* popup = new RenamePopup(naming_, anchor_, this);
        popup_ = popup;
        popup->open(Popover::Align::leading, 4);
        if (auto* c = card()) c->nameField()->setFocus();
    } else if (!open && popup_) {
        closePopup();
    }
}

}  // namespace vd::app::workspace::transcript
