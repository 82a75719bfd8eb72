/*
 * Builds the destination card once, with a title, a search field, a scrolled project list and an
 * empty face, then refills it whenever the controller emits changed or new inputs arrive.
 * rebuild() decides what shows: the list with its search field, or the face with a sign-in,
 * locked, folder, loading or error state. Besides the search text, folderProject_ is the only
 * browsing state kept here; the folders, the current level and the errors are read from the
 * controller on each pass. Clicks go out through the callbacks in inputs_ or to the controller.
 */
#include "app/MeetingWorkspace/Info/view/MeetingProjectDropdown.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezPrimaryButton.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/TokenSymbol.hpp"
#include "app/MeetingWorkspace/Info/view/InfoViewKit.hpp"

namespace vd::app::workspace::info {

namespace {

// The scroll area takes ownership of content. Being resizable, it lets the content follow the
// viewport's width, so rows fill the card instead of keeping their own hint.
QScrollArea* scrollOf(QWidget* content, int height, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedHeight(height);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return scroll;
}

}  // namespace

// The controller is not owned. If it is destroyed first, the QPointer turns null and rebuild()
// leaves the card as it last stood.
MeetingProjectDropdown::MeetingProjectDropdown(MeetingInfoController* controller, Inputs inputs, TileSource tiles,
                                               QWidget* parent)
    : QFrame(parent), controller_(controller), inputs_(std::move(inputs)), tiles_(std::move(tiles)) {
    setFixedWidth(340);
    // The card ground is its popover's (or its host's), resolved as that
    // paints: a colour taken here would keep the look of this moment.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    title_ = infoText({}, 14, this, &Studio::ink, 600);
    column->addWidget(title_);

    search_ = new QLineEdit(this);
    search_->setPlaceholderText("Search projects");
    search_->setAccessibleName("Search projects");
    search_->setClearButtonEnabled(true);
    column->addWidget(search_);
    auto* rows = new QWidget(this);
    projectRows_ = new QVBoxLayout(rows);
    projectRows_->setContentsMargins(0, 0, 0, 0);
    projectRows_->setSpacing(3);
    projectScroll_ = scrollOf(rows, 280, this);
    column->addWidget(projectScroll_);

    face_ = new QWidget(this);
    faceLayout_ = new QVBoxLayout(face_);
    faceLayout_->setContentsMargins(0, 0, 0, 0);
    faceLayout_->setSpacing(10);
    column->addWidget(face_);
    column->addStretch();

    // Typing refills only the rows, as the search text has no bearing on which face shows.
    connect(search_, &QLineEdit::textChanged, this, &MeetingProjectDropdown::rebuildProjectRows);
    connect(controller, &ViewModel::changed, this, &MeetingProjectDropdown::rebuild);
    // Comes last because rebuild() uses the title, search field, rows and face made above, and
    // settles which of them are visible before the first show.
    rebuild();
}

// Replaces the whole set, callbacks included, so a caller has to fill in each field again. The
// search text and folderProject_ are left alone: a user who is browsing folders stays there when
// the selection changes.
void MeetingProjectDropdown::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    rebuild();
}

// Projects are asked for when the card shows, not when it is built, so the inputs have to say
// signedIn before that.
void MeetingProjectDropdown::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    if (inputs_.signedIn && controller_) controller_->loadProjectsIfNeeded();
}

// An empty result can mean that nothing matches, that no project is loaded, or that the controller
// is gone.
std::vector<ProjectSummary> MeetingProjectDropdown::matches() const {
    if (!controller_) return {};
    return projectMatches(controller_->projects(), search_->text().toStdString());
}

// The selected folder belongs to the selected project only. With selectedId p1 and
// selectedFolderId f3, project p1 gives f3 and project p2 gives nothing.
std::optional<std::string> MeetingProjectDropdown::selectedFolderFor(const ProjectSummary& project) const {
    return inputs_.selectedId == project.id ? inputs_.selectedFolderId : std::nullopt;
}

void MeetingProjectDropdown::chooseProject(const ProjectSummary& project) {
    // The click chooses the project; where folders may be chosen too, its
    // folders then show, so the click is never only a way in.
    QPointer<MeetingProjectDropdown> self(this);
    if (inputs_.onPick) inputs_.onPick(project);
    // The callback may destroy this card, so self is tested before another member is read.
    // allowsFolders is read only now, so inputs that the callback set through setInputs() already
    // count.
    if (!self || !inputs_.allowsFolders) return;
    folderProject_ = project;
    rebuild();
    controller_->openFolders(project.id, selectedFolderFor(project));
}

// The order of the tests is the order of precedence: signed out or expired, locked, browsing a
// project, projects loading, projects failed, and last the list. A browsed project is thus hidden
// while the session is expired and shows again afterwards, since folderProject_ is not cleared
// here.
void MeetingProjectDropdown::rebuild() {
    if (!controller_) return;
    const auto& c = *controller_;
    title_->setText(folderProject_ ? "Choose save location" : "Choose a project");
    clearLayout(faceLayout_);
    bool listFace = false;
    if (!inputs_.signedIn || c.authExpired()) {
        faceLayout_->addWidget(infoText("Sign in to choose where this recording is saved.", 11, face_));
        auto* signIn = new DadezPrimaryButton("Sign in", face_);
        connect(signIn, &QAbstractButton::clicked, this, [this] {
            if (inputs_.onSignIn) inputs_.onSignIn();
        });
        faceLayout_->addWidget(signIn, 0, Qt::AlignLeft);
    } else if (inputs_.locked) {
        faceLayout_->addWidget(
            infoText("This recording is linked to an agenda. Its destination cannot be changed here.", 11, face_));
    } else if (folderProject_) {
        // A copy, since Back empties folderProject_ while the handlers below still need the
        // project they were built for.
        const ProjectSummary project = *folderProject_;
        auto* back = infoButton(QString::fromUtf8("\u2039 ") + qs(project.name), face_);
        back->setFlat(true);
        back->setAccessibleName(qs(project.name));
        connect(back, &QPushButton::clicked, this, [this] {
            folderProject_.reset();
            // A leftover search would narrow the list the user comes back to.
            search_->clear();
            rebuild();
        });
        faceLayout_->addWidget(back, 0, Qt::AlignLeft);
        faceLayout_->addWidget(infoText("Choose where to save in this project.", 11, face_));
        if (c.foldersLoading()) {
            faceLayout_->addWidget(spinnerRow("Loading folders\u2026", face_));
        } else if (const auto& error = c.foldersError()) {
            faceLayout_->addWidget(infoText(qs(*error), 11, face_, &DadezTheme::amber));
            auto* again = infoButton("Try again", face_);
            // Repeats the request chooseProject() makes, with the folder selection as it stands at
            // the click.
            connect(again, &QPushButton::clicked, this, [this, project] {
                if (controller_) controller_->openFolders(project.id, selectedFolderFor(project));
            });
            faceLayout_->addWidget(again, 0, Qt::AlignLeft);
        } else {
            // One step up is found by looking up the current folder among the loaded ones and
            // taking its parentId: from folder b with parentId a, the browser goes to a. A folder
            // that is not found leaves parent empty, and without a browse parent this button is
            // not built.
            if (c.browseParentId()) {
                auto* up = infoButton("Back to parent folder", face_);
                up->setFlat(true);
                connect(up, &QPushButton::clicked, this, [this] {
                    std::optional<std::string> parent;
                    if (const auto& picker = controller_->folderPicker())
                        for (const auto& f : picker->folders)
                            if (f.id == controller_->browseParentId()) {
                                parent = f.parentId;
                                break;
                            }
                    controller_->setBrowseParentId(parent);
                });
                faceLayout_->addWidget(up, 0, Qt::AlignLeft);
            }
            // Has no parent yet; scrollOf() hands it to the scroll area, which then owns it and
            // its rows.
            auto* content = new QWidget;
            auto* rows = new QVBoxLayout(content);
            rows->setContentsMargins(0, 0, 0, 0);
            rows->setSpacing(4);
            const auto level = c.browseLevel();
            if (level.empty()) rows->addWidget(infoText("No folders here", 11, content));
            for (const auto& folder : level) {
                auto* row = new QHBoxLayout;
                row->setSpacing(4);
                // A row can have two targets: the wide button picks this folder, even one with
                // subfolders, while the arrow beside it only goes a level deeper.
                auto* pick = new PointerButton(content);
                pick->setFlat(true);
                pick->setAccessibleName(qs(folder.name));
                auto* pickRow = new QHBoxLayout(pick);
                pickRow->setContentsMargins(10, 10, 10, 10);
                pickRow->setSpacing(9);
                pickRow->addWidget(new TokenSymbol(QStringLiteral("folder.fill"), 12, DadezTheme::brand, pick));
                auto* folderName = infoText(qs(folder.name), 12, pick, &Studio::ink);
                folderName->setAttribute(Qt::WA_TransparentForMouseEvents);
                pickRow->addWidget(folderName, 1);
                // A push button's own size hint does not count the layout inside it, so without
                // this the row could be lower than its text and margins need.
                pick->setMinimumHeight(pickRow->sizeHint().height());
                // Project and folder are captured by value, as level lasts only for this pass.
                connect(pick, &QPushButton::clicked, this, [this, project, folder] {
                    if (inputs_.onFolderPick) inputs_.onFolderPick(project, folder);
                });
                row->addWidget(pick, 1);
                if (folder.hasChildren) {
                    auto* open = infoButton(QString::fromUtf8("\u203A"), content);
                    open->setFlat(true);
                    open->setToolTip(qs("Open " + folder.name));
                    open->setAccessibleName(qs("Open " + folder.name));
                    connect(open, &QPushButton::clicked, this,
                            [this, id = folder.id] { controller_->setBrowseParentId(id); });
                    row->addWidget(open);
                }
                rows->addLayout(row);
            }
            rows->addStretch();
            faceLayout_->addWidget(scrollOf(content, 260, face_));
        }
    } else if (c.projectsLoading()) {
        faceLayout_->addWidget(spinnerRow("Loading projects\u2026", face_));
    } else if (const auto& error = c.projectsError()) {
        faceLayout_->addWidget(infoText(qs(*error), 11, face_, &DadezTheme::amber));
        auto* again = infoButton("Try again", face_);
        connect(again, &QPushButton::clicked, this, [this] {
            if (controller_) controller_->loadProjects();
        });
        faceLayout_->addWidget(again, 0, Qt::AlignLeft);
    } else {
        listFace = true;
    }
    // The face and the list trade places, so just one of them is shown at a time.
    face_->setVisible(!listFace);
    search_->setVisible(listFace);
    projectScroll_->setVisible(listFace);
    if (listFace) rebuildProjectRows();
}

// Runs for each change of the search text and each rebuild that ends on the list. The rows are
// cleared before the controller is tested, so none stay behind to act on a destroyed one.
void MeetingProjectDropdown::rebuildProjectRows() {
    clearLayout(projectRows_);
    if (!controller_) return;
    const auto shown = matches();
    // Also what shows when there are no projects at all, even with an empty search.
    if (shown.empty()) {
        auto* none = infoText("No matching projects", 11, projectRows_->parentWidget());
        none->setContentsMargins(16, 16, 16, 16);
        projectRows_->addWidget(none);
    }
    for (const auto& project : shown) {
        const bool selected = inputs_.selectedId == project.id;
        auto* row = new PointerButton(projectRows_->parentWidget());
        // Only the selected project's row keeps its button frame, which marks it together with the
        // tick.
        row->setFlat(!selected);
        // No project can be chosen while the controller is busy.
        row->setEnabled(!controller_->busy());
        row->setAccessibleName(qs(project.name));
        row->setCheckable(false);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(9, 9, 9, 9);
        layout->setSpacing(10);
        auto* tile = new InfoProjectTile(project, 20, tiles_, row);
        tile->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(tile);
        auto* name = infoText(qs(project.name), 12, row, &Studio::ink, 500);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(name, 1);
        if (project.isFavorite()) {
            auto* star = infoText(QString::fromUtf8("\u2605"), 10, row, &DadezTheme::amber);
            star->setAccessibleName("Favorite");
            star->setAttribute(Qt::WA_TransparentForMouseEvents);
            layout->addWidget(star);
        }
        if (selected) {
            auto* check = infoText(QString::fromUtf8("\u2713"), 12, row, &DadezTheme::brand);
            check->setAttribute(Qt::WA_TransparentForMouseEvents);
            layout->addWidget(check);
        }
        // The 20 given to the tile and margins of 9 above and below make 38.
        row->setMinimumHeight(38);
        connect(row, &QPushButton::clicked, this, [this, project] { chooseProject(project); });
        projectRows_->addWidget(row);
    }
    // Takes up the spare height, so a short list stays at the top of the view.
    projectRows_->addStretch();
}

}  // namespace vd::app::workspace::info
