/*
 * Builds the agenda block as a card for the chosen agenda above a chooser with a create button, a
 * search field and the notes. rebuild() remakes the card and chooser when the inputs or the
 * controller change; rebuildList() remakes just the rows, and also runs when the search text
 * changes. The picker does not set the choice itself: a click reports it through onSelect, and it
 * shows once the owner passes it back with setInputs(). Notes, loading state and errors are read
 * from the controller at each redraw.
 */
#include "app/MeetingWorkspace/Info/view/AgendaDestinationPicker.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/LookBinding.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/MeetingWorkspace/Info/view/InfoViewKit.hpp"

namespace vd::app::workspace::info {

AgendaDestinationPicker::AgendaDestinationPicker(MeetingInfoController* controller, Inputs inputs, QWidget* parent)
    : QWidget(parent), controller_(controller), inputs_(std::move(inputs)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* heading = infoText("AGENDA", 10, this, nullptr, 600);
    QFont mono = heading->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily("monospace");
    heading->setFont(mono);
    column->addWidget(heading);
    top_ = new QVBoxLayout;
    top_->setSpacing(10);
    column->addLayout(top_);

    chooser_ = new QWidget(this);
    auto* chooser = new QVBoxLayout(chooser_);
    chooser->setContentsMargins(0, 0, 0, 0);
    chooser->setSpacing(10);
    search_ = new QLineEdit(chooser_);
    search_->setPlaceholderText("Search agendas or folders");
    search_->setAccessibleName("Search agendas or folders");
    // The field keeps its frame, filled and lettered in the window's look.
    followLook(search_, [](QWidget* w, Appearance look) {
        QPalette p = w->palette();
        // All three groups are set so the field keeps these colours when its window loses focus or
        // the field is disabled.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            p.setColor(group, QPalette::Base, Studio::soft.resolve(look));
            p.setColor(group, QPalette::Text, Studio::ink.resolve(look));
            p.setColor(group, QPalette::PlaceholderText, Studio::muted.resolve(look));
            p.setColor(group, QPalette::Window, Studio::surface.resolve(look));
            p.setColor(group, QPalette::Mid, Studio::hairline.resolve(look));
        }
        w->setPalette(p);
    });
    list_ = new QVBoxLayout;
    list_->setSpacing(4);
    column->addWidget(chooser_);
    // Typing remakes only the rows; a full rebuild would take the search field out of its layout
    // at each keystroke.
    connect(search_, &QLineEdit::textChanged, this, &AgendaDestinationPicker::rebuildList);
    connect(controller, &ViewModel::changed, this, &AgendaDestinationPicker::rebuild);
    rebuild();
    load();
}

// The projects are compared before inputs_ is overwritten, and load() runs after, since it reads
// the new inputs. A change of only the selection or the lock redraws without loading.
void AgendaDestinationPicker::setInputs(Inputs inputs) {
    const bool projectChanged = inputs.projectId != inputs_.projectId;
    inputs_ = std::move(inputs);
    if (projectChanged) load();
    rebuild();
}

void AgendaDestinationPicker::load() {
    // Clearing a non-empty search emits textChanged, which runs rebuildList() at once. It comes
    // before the lock check, so a locked picker drops the old search too.
    search_->clear();
    if (inputs_.locked || !controller_) return;
    controller_->loadAgendas(inputs_.projectId);
}

std::vector<AgendaNoteOption> AgendaDestinationPicker::matches() const {
    if (!controller_) return {};
    return agendaMatches(controller_->agendaNotes(), search_->text().toStdString());
}

void AgendaDestinationPicker::rebuild() {
    if (!controller_) return;
    clearLayout(top_);
    // The chooser's own layout keeps the search field; everything else in
    // it is made anew.
    auto* chooser = static_cast<QVBoxLayout*>(chooser_->layout());
    // clearLayout() deletes the widgets it finds, so the search field is taken out first to keep
    // its text and its connection.
    chooser->removeWidget(search_);
    clearLayout(chooser);
    // The row layout was deleted with the chooser's other items. Null makes rebuildList() return
    // early if the search text changes while no chooser is built.
    list_ = nullptr;

    // Drawn before the early returns below, so the card also shows when the picker is locked or
    // has no project.
    if (const auto& agenda = inputs_.selected) {
        auto* card = infoCard(this);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(12, 12, 12, 12);
        row->addWidget(infoText(QString::fromUtf8("\U0001F4CB"), 13, card, &DadezTheme::brand), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* title = infoText(qs(agenda->title), 13, card, &Studio::ink, 600);
        texts->addWidget(title);
        texts->addWidget(
            infoText("The recording will be added here. The agenda stays in its current folder.", 11, card));
        const std::string origin = inputs_.webOrigin ? *inputs_.webOrigin : inputs_.webBase;
        // Without a link the card simply has no such line. The href needs the address escaped for
        // HTML; the "address" property holds it unescaped.
        if (const auto link = agendaWebLink(origin, agenda->noteId)) {
            auto* open =
                new QLabel(QString("<a href=\"%1\">Open agenda in Vellumox</a>").arg(qs(*link).toHtmlEscaped()), card);
            open->setTextFormat(Qt::RichText);
            open->setOpenExternalLinks(true);
            open->setAccessibleName("Open agenda in Vellumox");
            open->setObjectName("agendaLink");
            open->setProperty("address", qs(*link));
            texts->addWidget(open);
        }
        row->addLayout(texts, 1);
        top_->addWidget(card);
    }

    const auto& c = *controller_;
    chooser_->setVisible(false);
    if (!inputs_.projectId) {
        top_->addWidget(infoText("Choose a project first.", 11, this));
        return;
    }
    if (inputs_.locked) {
        if (!inputs_.selected) top_->addWidget(infoText("This recording's agenda is already assigned.", 11, this));
        return;
    }
    chooser_->setVisible(true);
    // While the controller is busy or a clicked note is still being checked, no second choice can
    // be started.
    const bool blocked = c.busy() || c.resolvingAgenda();
    // The filled circle marks this entry as the current choice when no agenda is selected; the
    // hollow one means a note is chosen instead.
    auto* create = infoButton(QString::fromUtf8(inputs_.selected ? "\u25CB  " : "\u25C9  ") + "Create a new agenda",
                              chooser_, "text-align: left;");
    create->setAccessibleName("Create a new agenda");
    create->setEnabled(!blocked);
    connect(create, &QPushButton::clicked, this, [this] {
        if (inputs_.onSelect) inputs_.onSelect(std::nullopt);
    });
    chooser->addWidget(create);
    chooser->addWidget(infoText("Or add this recording to an existing agenda:", 11, chooser_));
    chooser->addWidget(search_);
    search_->show();
    list_ = new QVBoxLayout;
    list_->setSpacing(4);
    chooser->addLayout(list_);
    if (c.resolvingAgenda()) chooser->addWidget(spinnerRow("Checking agenda\u2026", chooser_));
    rebuildList();
}

void AgendaDestinationPicker::rebuildList() {
    if (!controller_ || !list_) return;
    clearLayout(list_);
    const auto& c = *controller_;
    // The states are tested in order and each returns: loading hides an earlier error, and an
    // error hides the rows.
    if (c.agendasLoading()) {
        list_->addWidget(spinnerRow("Loading agendas\u2026", chooser_));
        return;
    }
    if (const auto& error = c.agendasError()) {
        list_->addWidget(infoText(qs(*error), 11, chooser_, &DadezTheme::amber));
        auto* reload = infoButton("Reload agendas", chooser_);
        reload->setEnabled(!c.resolvingAgenda());
        // The project is read at the click, so a reload uses the inputs in force then.
        connect(reload, &QPushButton::clicked, this, [this] {
            if (controller_) controller_->loadAgendas(inputs_.projectId);
        });
        list_->addWidget(reload, 0, Qt::AlignLeft);
        return;
    }
    const auto shown = matches();
    if (shown.empty()) {
        // With 3 notes loaded and a search that fits none, this says "No matching agendas."; with
        // 0 notes loaded, the project itself is reported as having none.
        list_->addWidget(infoText(
            c.agendaNotes().empty() ? "No agenda notes in this project yet." : "No matching agendas.", 11, chooser_));
        return;
    }
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    const bool blocked = c.busy() || c.resolvingAgenda();
    for (const auto& note : shown) {
        const bool chosen = inputs_.selected && inputs_.selected->noteId == note.id;
        QString label = QString::fromUtf8(chosen ? "\u2714  " : "\U0001F4C4  ") + qs(note.title);
        if (!note.folderPath.empty()) label += "\n" + qs(note.folderPath);
        auto* row = infoButton(label, content, "text-align: left; padding: 8px;");
        row->setFlat(true);
        row->setAccessibleName(qs(note.title));
        row->setEnabled(!blocked);
        // The id is copied into the handler because the list of matches ends with this function.
        connect(row, &QPushButton::clicked, this, [this, id = note.id] {
            if (!controller_) return;
            // The callback may outlive the picker, hence the QPointer. An empty destination leaves
            // the current choice as it was.
            controller_->resolveAgenda(id, [self = QPointer(this)](std::optional<AgendaDestination> destination) {
                if (self && destination && self->inputs_.onSelect) self->inputs_.onSelect(destination);
            });
        });
        rows->addWidget(row);
    }
    rows->addStretch();
    // The scroll area takes ownership of the rows. Past a height of 210 they scroll here instead
    // of stretching the tab.
    auto* scroll = new QScrollArea(chooser_);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(210);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->addWidget(scroll);
}

}  // namespace vd::app::workspace::info
