/*
 * Builds the fixed frame of header, body and add form once, then redraws from the controller's
 * state. The controller's changed signal leads to render, which throws away the message lines and
 * attendee cards, makes new ones and ends in renderForm; edits in the form go to renderForm alone.
 * Clicks pass to the controller as load, add, remove or setRole, and the view changes no attendee
 * data itself. Its own state is the target, whether the form is open, and what the form's fields
 * hold. Until a target is set, one unavailable message stands in place of the list and the form.
 */
#include "app/MeetingWorkspace/Transcript/view/MeetingAttendeesView.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/DadezPrimaryButton.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioSurface.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace::transcript {

namespace {

QString displayName(const meetings::AgendaAttendee& a) {
    if (a.name && !a.name->empty()) return QString::fromStdString(*a.name);
    if (a.email) return QString::fromStdString(*a.email);
    return QStringLiteral("Attendee");
}

QFont systemFont(double size, QFont::Weight weight = QFont::Normal) {
    // The page's face in design sizes, as every other text of the page.
    return Studio::font(size, Studio::weightOf(int(weight)));
}

}  // namespace

// The controller is a member of the view and is destroyed with it. The order below matters:
// widgets first, then connections, then the first render, which uses nearly all of the widgets.
MeetingAttendeesView::MeetingAttendeesView(MeetingAttendeesController::Services services, QString unavailableMessage,
                                           bool scrollable, QWidget* parent)
    : QWidget(parent), controller_(std::move(services)), unavailable_(std::move(unavailableMessage)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    // The column is made without a parent because its owner depends on the mode: the scroll area
    // takes it over in setWidget, otherwise it becomes a child of this view. A resizable scroll
    // widget follows the viewport's width, which lets the wrapped labels break to it.
    if (scrollable) {
        auto* scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(column);
        outer->addWidget(scroll);
    } else {
        column->setParent(this);
        outer->addWidget(column);
    }

    auto* header = new QHBoxLayout;
    title_ = new QLabel(column);
    title_->setFont(Studio::font(14.5, Studio::Weight::semibold));
    refresh_ = new PointerButton(QStringLiteral("Refresh"), column);
    header->addWidget(title_);
    header->addStretch(1);
    header->addWidget(refresh_);
    layout->addLayout(header);

    body_ = new QWidget(column);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(12);
    layout->addWidget(body_);

    add_ = new PointerButton(QStringLiteral("Add attendee"), column);
    layout->addWidget(add_, 0, Qt::AlignLeft);

    // The add form.
    auto* formContent = new QWidget;
    auto* formColumn = new QVBoxLayout(formContent);
    formColumn->setContentsMargins(10, 10, 10, 10);
    formColumn->setSpacing(10);
    auto* fields = new QFormLayout;
    source_ = new QComboBox(formContent);
    // The second argument is the value sourceValue returns. renderForm and submit compare it as
    // text, so these three strings must match the ones there; the visible labels may change
    // freely.
    source_->addItem(QStringLiteral("Members"), QStringLiteral("member"));
    source_->addItem(QStringLiteral("Contacts"), QStringLiteral("contact"));
    source_->addItem(QStringLiteral("Email"), QStringLiteral("email"));
    nameList(source_, QStringLiteral("Add from"));
    fields->addRow(QStringLiteral("Add from"), source_);
    person_ = new QComboBox(formContent);
    nameList(person_, QStringLiteral("Person"));
    fields->addRow(QStringLiteral("Person"), person_);
    name_ = new QLineEdit(formContent);
    name_->setPlaceholderText(QStringLiteral("Name"));
    email_ = new QLineEdit(formContent);
    email_->setPlaceholderText(QStringLiteral("Email address"));
    fields->addRow(name_);
    fields->addRow(email_);
    formColumn->addLayout(fields);
    auto* formButtons = new QHBoxLayout;
    cancel_ = new PointerButton(QStringLiteral("Cancel"), formContent);
    submit_ = new DadezPrimaryButton(QStringLiteral("Add to agenda"), formContent);
    submit_->setCursor(Qt::PointingHandCursor);
    formButtons->addWidget(cancel_);
    formButtons->addStretch(1);
    formButtons->addWidget(submit_);
    formColumn->addLayout(formButtons);
    // form_ is the card around the fields, so showing, hiding or disabling it acts on the whole
    // form at once.
    form_ = dadezCard(formContent, 9, column);
    layout->addWidget(form_);
    // Takes up spare height, so the content stays at the top of a tall view.
    layout->addStretch(1);

    // Goes straight to the controller, since setTarget returns early for a target that is already
    // shown.
    connect(refresh_, &QPushButton::clicked, this, [this] { controller_.load(target_); });
    connect(add_, &QPushButton::clicked, this, [this] {
        adding_ = true;
        render();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        adding_ = false;
        render();
    });
    // Connected only after the pickers are filled and all fields exist: adding the first item to a
    // combo box already changes its index, and renderForm touches every field of the form.
    connect(source_, &QComboBox::currentIndexChanged, this, [this] { renderForm(); });
    connect(person_, &QComboBox::currentIndexChanged, this, [this] { renderForm(); });
    connect(name_, &QLineEdit::textChanged, this, [this] { renderForm(); });
    connect(email_, &QLineEdit::textChanged, this, [this] { renderForm(); });
    connect(submit_, &QAbstractButton::clicked, this, &MeetingAttendeesView::submit);
    connect(&controller_, &ViewModel::changed, this, &MeetingAttendeesView::render);
    // No target is set yet, so this first pass shows the unavailable message and hides the add
    // button and the form.
    render();
}

// started_ lets the first call through even when it passes no target. target_ starts out empty
// too, so the comparison alone would take that call for a repeat and never tell the controller.
void MeetingAttendeesView::setTarget(const std::optional<Target>& target) {
    if (started_ && target == target_) return;
    started_ = true;
    target_ = target;
    adding_ = false;
    person_->setCurrentIndex(0);
    controller_.load(target_);
    // Closing the form is the view's own change, so it is drawn here and does not rely on a signal
    // from the controller.
    render();
}

std::string MeetingAttendeesView::sourceValue() const { return source_->currentData().toString().toStdString(); }

// Reads the labels of the latest render, in the order they were added; "No attendees yet." is
// added after the others.
std::vector<QString> MeetingAttendeesView::messages() const {
    std::vector<QString> out;
    for (auto* label : messages_) out.push_back(label->text());
    return out;
}

// Can run at any time and as often as needed, as it derives everything from the current state. The
// form lies outside the rebuilt body, so text typed there survives a redraw caused by loading or
// by a change to another attendee.
void MeetingAttendeesView::render() {
    const auto& c = controller_;
    title_->setText(QStringLiteral("Attendees (") + QString::number(c.attendees().size()) + u')');
    refresh_->setVisible(target_.has_value());
    refresh_->setEnabled(!c.busy() && !c.loading());

    // A layout item does not own its widget, so both are deleted. messages_ and cards_ hold plain
    // pointers to these widgets and must be emptied in the same step; pointers got earlier from
    // cards() end here as well.
    while (auto* item = bodyLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    messages_.clear();
    cards_.clear();
    // With a color the line becomes a TokenLabel in that color, used for errors; without one it is
    // a plain label in the palette's placeholder tone.
    const auto line = [&](const QString& text, std::optional<AdaptiveColor> color, double size) {
        QLabel* label = color ? new TokenLabel(text, systemFont(size), *color, body_) : new QLabel(text, body_);
        if (!color) {
            label->setFont(systemFont(size));
            label->setForegroundRole(QPalette::PlaceholderText);
        }
        label->setWordWrap(true);
        bodyLayout_->addWidget(label);
        messages_.push_back(label);
    };
    if (!target_) {
        line(unavailable_, std::nullopt, 13);
        add_->hide();
        form_->hide();
        return;
    }
    line(QStringLiteral("These are the agenda's attendees in Vellumox. Changes apply there immediately."), std::nullopt,
         11);
    if (c.loading()) line(QStringLiteral("Loading attendees…"), std::nullopt, 11);
    if (c.error()) line(*c.error(), DadezTheme::amber, 11);
    if (c.referenceError()) line(*c.referenceError(), DadezTheme::amber, 11);
    for (const auto& attendee : c.attendees()) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(6);
        auto* top = new QHBoxLayout;
        auto* names = new QVBoxLayout;
        names->setSpacing(3);
        Card card;
        card.name = new QLabel(displayName(attendee), content);
        card.name->setFont(systemFont(12, QFont::DemiBold));
        names->addWidget(card.name);
        if (attendee.email) {
            card.email = new QLabel(QString::fromStdString(*attendee.email), content);
            card.email->setFont(systemFont(11));
            card.email->setForegroundRole(QPalette::PlaceholderText);
            names->addWidget(card.email);
        }
        top->addLayout(names);
        top->addStretch(1);
        card.remove = new PointerButton(content);
        // Tries two theme icon names in turn. Where the theme has neither, the icon is null and
        // the button shows a word instead of staying blank.
        card.remove->setIcon(
            QIcon::fromTheme(QStringLiteral("user-trash-symbolic"), QIcon::fromTheme(QStringLiteral("edit-delete"))));
        if (card.remove->icon().isNull()) card.remove->setText(QStringLiteral("Remove"));
        card.remove->setFlat(true);
        card.remove->setAccessibleName(QStringLiteral("Remove ") + displayName(attendee) +
                                       QStringLiteral(" from agenda"));
        // The id is copied into the handler, because the loop's attendee reference is gone by the
        // time of a click.
        connect(card.remove, &QPushButton::clicked, this, [this, id = attendee.id] { controller_.remove(id); });
        top->addWidget(card.remove);
        column->addLayout(top);
        card.role = new QToolButton(content);
        card.role->setText(c.roleLabel(attendee.role));
        card.role->setPopupMode(QToolButton::InstantPopup);
        nameChoice(card.role, QStringLiteral("Role of ") + displayName(attendee));
        // setMenu does not take ownership, so the button is made the menu's parent and the menu
        // goes with it at the next rebuild.
        auto* menu = new QMenu(card.role);
        for (const auto& role : c.roles()) {
            menu->addAction(QString::fromStdString(role.name), this,
                            [this, roleId = role.id, id = attendee.id] { controller_.setRole(roleId, id); });
        }
        card.role->setMenu(menu);
        card.role->setEnabled(!c.roles().empty());
        column->addWidget(card.role, 0, Qt::AlignLeft);
        auto* surface = dadezCard(content, 9, body_);
        // Disabling the card also disables the role and remove buttons inside, whatever their own
        // setting, so no second change can start from a card while one is running.
        surface->setEnabled(!c.busy() && !c.loading());
        bodyLayout_->addWidget(surface);
        cards_.push_back(card);
    }
    // While loading or after an error an empty list does not mean that there are no attendees, so
    // the line is held back.
    if (c.attendees().empty() && !c.loading() && !c.error())
        line(QStringLiteral("No attendees yet."), std::nullopt, 13);

    add_->setVisible(!adding_);
    add_->setEnabled(!c.loading() && !c.busy());
    form_->setVisible(adding_);
    renderForm();
}

// Runs on each edit in the form as well as at the end of render, so it must leave the picker alone
// when nothing in its list has changed.
void MeetingAttendeesView::renderForm() {
    const auto& c = controller_;
    form_->setEnabled(!c.busy() && !c.loading());
    const std::string source = sourceValue();
    const bool email = source == "email";
    name_->setVisible(email);
    email_->setVisible(email);
    person_->setVisible(!email);

    // The person list of the chosen source; a new source starts at "Choose a person".
    std::vector<std::pair<QString, QString>> choices{{QStringLiteral("Choose a person"), QString()}};
    if (source == "member") {
        for (const auto& m : c.members())
            choices.emplace_back(QString::fromStdString(m.name), QString::fromStdString(m.userId));
    } else {
        // The email source also lands here and fills the picker with contacts, but the picker is
        // hidden then.
        for (const auto& k : c.contacts())
            choices.emplace_back(QString::fromStdString(k.label()), QString::fromStdString(k.id));
    }
    // Compares count, source and each entry with what the picker holds. The source is kept as a
    // property on the picker, since two sources could give equal lists, for example when both are
    // empty.
    bool same = person_->count() == static_cast<int>(choices.size()) &&
                person_->property("source").toString() == QString::fromStdString(source);
    for (int i = 0; same && i < person_->count(); ++i)
        same = person_->itemText(i) == choices[i].first && person_->itemData(i).toString() == choices[i].second;
    if (!same) {
        // Clearing and refilling changes the current index several times; unblocked, each change
        // would call renderForm again in the middle of the rebuild.
        const QSignalBlocker block(person_);
        const bool sourceChanged = person_->property("source").toString() != QString::fromStdString(source);
        const QString kept = sourceChanged ? QString() : person_->currentData().toString();
        person_->clear();
        for (const auto& [label, value] : choices) person_->addItem(label, value);
        person_->setProperty("source", QString::fromStdString(source));
        // The choice is found again by its id, not its position: a contact at index 2 is still
        // chosen at index 3 after another is listed before it. If the id is gone or the source
        // changed, the picker returns to index 0.
        const int at = person_->findData(kept);
        person_->setCurrentIndex(at < 0 ? 0 : at);
    }
    // The first picker entry carries an empty value, so it never counts as a choice. For an email
    // the address needs an "@", while the name may stay empty.
    const bool ready = email ? email_->text().contains(u'@') : !person_->currentData().toString().isEmpty();
    submit_->setEnabled(ready);
}

// Sends one set of keys per source: email and name, user_id, or contact_id. Both typed fields are
// trimmed, and name is sent even when it is empty.
void MeetingAttendeesView::submit() {
    MeetingAttendeesController::Body body;
    const std::string source = sourceValue();
    if (source == "email") {
        body["email"] = vd::unicode::trimWhitespace(email_->text().toStdString());
        body["name"] = vd::unicode::trimWhitespace(name_->text().toStdString());
    } else if (source == "member") {
        body["user_id"] = person_->currentData().toString().toStdString();
    } else {
        body["contact_id"] = person_->currentData().toString().toStdString();
    }
    // The guarded pointer turns null when the view is destroyed, so an answer that comes after
    // that is dropped.
    QPointer<MeetingAttendeesView> self(this);
    controller_.add(body, [self](bool ok) {
        // After a failure the form stays open with its input, ready for another try.
        if (!self || !ok) return;
        self->adding_ = false;
        self->person_->setCurrentIndex(0);
        self->name_->clear();
        self->email_->clear();
        self->render();
    });
}

}  // namespace vd::app::workspace::transcript
