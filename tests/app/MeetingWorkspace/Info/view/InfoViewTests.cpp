// The info room's widgets offscreen over a destination controller with
// hand-held services: what each face shows, in which order, and what its
// buttons call. Names are read through accessibility.
#include <gtest/gtest.h>

#include <QFontInfo>

#include <QVBoxLayout>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/DesignSystem/Studio.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"
#include "app/MeetingWorkspace/Info/InfoInterfaces.hpp"
#include "app/MeetingWorkspace/Info/view/AgendaDestinationPicker.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/MeetingWorkspace/Info/view/AgendaTabView.hpp"
#include "app/MeetingWorkspace/Info/view/AgendaTopicsSection.hpp"
#include "app/MeetingWorkspace/Info/view/InfoProjectTile.hpp"
#include "app/MeetingWorkspace/Info/view/MeetingInfoTabView.hpp"
#include "app/MeetingWorkspace/Info/view/MeetingProjectDropdown.hpp"
#include "app/MeetingWorkspace/Info/view/ProjectPickerChip.hpp"
#include "tests/support/DrawnContrast.hpp"

namespace vd::app::workspace::info {
namespace {

// Shows the info room's widgets over a real MeetingInfoController with hand-made services, clicks
// and types in them, and checks the texts, their order and the callbacks. Widgets are looked up by
// accessible name or text among those not hidden. Service answers arrive through the event loop
// and faces are rebuilt with deleteLater, so after a change a test runs settleViews or waitUntil
// and then looks its widgets up again instead of keeping old pointers. The Fixture owns the
// controller and is declared before the views and models that point to it, so that it outlives
// them.
QString nameOf(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    // An object without an accessible interface counts as nameless, so no lookup by name finds it.
    return face ? face->text(QAccessible::Name) : QString();
}

// The shown buttons under ROOT, by accessible name, in layout order.
std::vector<QAbstractButton*> shownButtons(QWidget* root) {
    std::vector<QAbstractButton*> out;
    // Buttons sitting inside a line edit, such as its clear button, are left out; they would
    // otherwise appear among the rows the tests compare.
    for (auto* b : root->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(root) && !qobject_cast<QLineEdit*>(b->parentWidget())) out.push_back(b);
    return out;
}

// Gives the first match, or null when no shown button has the name, so tests use it to prove
// absence as well.
QAbstractButton* buttonNamed(QWidget* root, const QString& name) {
    for (auto* b : shownButtons(root))
        if (nameOf(b) == name) return b;
    return nullptr;
}

// Looks for a part of the text, so a test can ask for the start of a longer sentence.
bool showsText(QWidget* root, const QString& text) {
    for (auto* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && l->text().contains(text)) return true;
    return false;
}

// Lets deleteLater run so rebuilt faces hold only their new widgets.
void settleViews() {
    // Deferred deletes are sent by name because processEvents leaves them waiting when no event
    // loop is running around it. They go first, so that the old widgets are gone before the new
    // ones are shown and laid out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Waits until PRED holds, then lets the widgets a rebuild added show
// (Qt shows them from the event loop).
template <typename Pred>
void waitUntil(Pred pred) {
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Settling before each check lets the predicate look for widgets that a rebuild has
            // only just made.
            settleViews();
            return pred();
        },
        10000));
    settleViews();
}

ProjectSummary project(std::string id, std::string name, bool favourite = false,
                       std::optional<std::string> code = std::nullopt) {
    // Without the favourite mark the field is left empty instead of being set to false.
    return {std::move(id), std::move(name), std::move(code), std::nullopt,
            favourite ? std::optional(true) : std::nullopt};
}

// A controller over hand-held services, with the switches that steer them. Services that need the
// fixture reach it through a shared Owner, because they run on the executor and can still be
// running when the test is over. The others capture nothing of it.
struct Fixture {
    Fixture() {
        MeetingInfoController::Services s;
        // These run on the executor and may outlive a test that did not
        // wait for them: they reach the fixture only while it lives.
        s.projects = [owner = owner_] {
            // Held until the list has been copied out, so the fixture cannot finish being
            // destroyed in the middle of the copy.
            std::lock_guard lock(owner->mutex);
            if (!owner->fixture) throw std::runtime_error("the test has ended");
            // A 401 is what turns the controller's authExpired on.
            if (owner->fixture->refuse) throw meetings::APIError::from(401, "expired");
            return owner->fixture->projects;
        };
        s.folders = [](const std::string&) {
            // "Inner" sits inside "Top", so it shows only after going down one level. Recordings
            // comes last here on purpose: the dropdown puts it before Top.
            return std::vector<meetings::FolderInfo>{{"top", "Top", std::nullopt},
                                                     {"inner", "Inner", std::string("top")},
                                                     {"recs", "Recordings", std::nullopt}};
        };
        s.agendaNotes = [](const std::string&) {
            // The second note has no "plan" in its title, only in its folder, so finding it proves
            // that folders are searched.
            return std::vector<AgendaNoteOption>{{"n1", "Weekly", ""}, {"n2", "Notes", "Planning"}};
        };
        s.resolveAgenda = [](const std::string& p, const std::string& n) {
            return AgendaDestination{p, "A-" + n, n, n == "n1" ? "Weekly" : "Notes"};
        };
        // Stays unfinished until the test sets `pushMayEnd`, so the face shown during a push can
        // be looked at. It gives up when the fixture is gone.
        s.push = [owner = owner_](const StoredMeeting& m) {
            for (;;) {
                {
                    std::lock_guard lock(owner->mutex);
                    if (!owner->fixture) throw std::runtime_error("the test has ended");
                    // Taking the permission also resets it, so one `true` ends one push and a
                    // retry needs a new one.
                    if (owner->fixture->pushMayEnd.exchange(false)) {
                        if (owner->fixture->pushFails) throw std::runtime_error("offline");
                        return m;
                    }
                }
                // Sleeps after the lock is released; otherwise the destructor could hardly get
                // hold of the mutex while a push is waiting.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        s.saveRecord = [](const StoredMeeting&) {};
        controller = std::make_unique<MeetingInfoController>(s);
    }
    // The controller goes first, then the pointer is cleared under the lock. A service inside its
    // locked part finishes before that; one that comes later finds null and throws instead of
    // touching a dead fixture.
    ~Fixture() {
        controller.reset();
        std::lock_guard lock(owner_->mutex);
        owner_->fixture = nullptr;
    }
    // The Owner holds this object's address, so a copy would share an Owner that points at the
    // original.
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    // A stored page over RECORD (held by the test): writes always succeed.
    MeetingDestinationModel::Services storedPage(std::optional<StoredMeeting>& record) {
        // The callbacks keep a reference to `record`, so the caller declares it before the model.
        // No queue is set, and a choice is on the record when the call returns.
        MeetingDestinationModel::Services s;
        s.info = controller.get();
        s.liveRoute = [] { return false; };
        s.stored = [&record]() -> const StoredMeeting* { return record ? &*record : nullptr; };
        s.storedChanged = [&record](const StoredMeeting& m) { record = m; };
        s.writeRecord = [](const StoredMeeting&) {};
        s.setPushError = [](std::optional<std::string>) {};
        return s;
    }
    void loadProjects() {
        // Captured by reference: the wait below keeps it alive until the callback has set it.
        bool done = false;
        controller->loadProjects([&] { done = true; });
        waitUntil([&] { return done; });
    }

    // Out of order on purpose. The picker puts favourites first, ignores case and compares numbers
    // by value: Alpha, beta, Item 9, Item 10, Other.
    std::vector<ProjectSummary> projects = {project("4", "Item 10"), project("3", "Item 9"), project("2", "beta", true),
                                            project("1", "Alpha", true), project("5", "Other", false, "ABC-1")};
    // A plain bool, read on the executor: tests change it while no load is running.
    bool refuse = false;
    // Atomic because a waiting push may read it while the test sets it. Set it before
    // `pushMayEnd`, which is what releases the push.
    std::atomic<bool> pushFails{false};
    std::atomic<bool> pushMayEnd{false};
    std::unique_ptr<MeetingInfoController> controller;

private:
    struct Owner {
        std::mutex mutex;
        Fixture* fixture = nullptr;
    };
    // Set by a member initialiser, so it is ready when the constructor's body copies it into the
    // services. Those copies keep the Owner and its mutex alive after the fixture is gone.
    std::shared_ptr<Owner> owner_ = [this] {
        auto owner = std::make_shared<Owner>();
        owner->fixture = this;
        return owner;
    }();
};

TEST(InfoTabView, SignedOutShowsOnlyTheSignInNote) {
    Fixture f;
    int signIns = 0;
    // Put there to show that the signed-out face hides even an error that is waiting.
    f.controller->setActionError("something");
    MeetingInfoTabView view(f.controller.get(), {false, "line", [&] { ++signIns; }, std::nullopt});
    view.show();
    EXPECT_TRUE(showsText(&view,
                          "Sign in to Vellumox to choose the project this meeting saves to. It stays safe on "
                          "this computer either way."));
    EXPECT_FALSE(showsText(&view, "something"));
    buttonNamed(&view, "Open settings")->click();
    EXPECT_EQ(signIns, 1);
}

TEST(InfoTabView, AFailedPushShowsItsErrorAndRetryWhichRunsItAgain) {
    Fixture f;
    f.pushFails = true;
    MeetingInfoTabView view(f.controller.get(),
                            {true, "On this computer only.", {}, AgendaDestination{"p", "a", "n", "Weekly sync"}});
    view.show();
    EXPECT_EQ(view.stateLabel()->text(), "On this computer only.");
    // Nothing has failed yet, so there is no button at all, not a hidden one.
    EXPECT_EQ(view.retryButton(), nullptr);
    EXPECT_TRUE(showsText(&view, "Recording for Weekly sync. Its folder and project are managed in Vellumox."));

    StoredMeeting meeting;
    meeting.id = "M";
    f.controller->pushLocal(meeting, "p", std::nullopt);
    // The push is held back by the service, so the face can be checked while it is under way.
    settleViews();
    EXPECT_TRUE(showsText(&view, "Pushing to Vellumox\u2026"));
    f.pushMayEnd = true;
    waitUntil([&] { return !f.controller->busy(); });
    // The service's own message, "offline", follows the fixed sentence.
    EXPECT_TRUE(showsText(&view, "Couldn't finish saving \u2014 your local copy is safe. offline"));
    ASSERT_NE(view.retryButton(), nullptr);

    f.pushFails = false;
    // The click removes the button, so it is asked for afresh each time and never kept.
    static_cast<QAbstractButton*>(view.retryButton())->click();
    settleViews();
    EXPECT_EQ(view.retryButton(), nullptr);  // gone at once
    EXPECT_TRUE(showsText(&view, "Pushing to Vellumox\u2026"));
    // The first push used up the permission; without a new one the retry would never end.
    f.pushMayEnd = true;
    waitUntil([&] { return !f.controller->busy(); });
    EXPECT_FALSE(showsText(&view, "Couldn't finish saving"));
}

TEST(ProjectDropdown, ListsProjectsInPickerOrderAndFiltersThem) {
    Fixture f;
    std::vector<std::string> picked;
    MeetingProjectDropdown::Inputs in;
    in.signedIn = true;
    in.selectedId = "3";
    in.onPick = [&](const ProjectSummary& p) { picked.push_back(p.id); };
    MeetingProjectDropdown dropdown(f.controller.get(), in, {});
    dropdown.show();  // loads the projects
    // The controller may have its list before the rows are built, so both are waited for.
    waitUntil([&] { return f.controller->projectsLoaded() && buttonNamed(&dropdown, "Alpha"); });
    std::vector<QString> rows;
    for (auto* b : shownButtons(&dropdown)) rows.push_back(nameOf(b));
    EXPECT_EQ(rows, (std::vector<QString>{"Alpha", "beta", "Item 9", "Item 10", "Other"}));
    EXPECT_EQ(dropdown.title()->text(), "Choose a project");
    int stars = 0;
    // Favourites are marked by a label with an accessible name, counted here: beta and Alpha.
    for (auto* l : dropdown.findChildren<QLabel*>())
        if (l->isVisibleTo(&dropdown) && nameOf(l) == "Favorite") ++stars;
    EXPECT_EQ(stars, 2);

    // The spaces are trimmed, and "abc" matches the code ABC-1 of "Other", not its name.
    QTest::keyClicks(dropdown.searchField(), " abc ");
    settleViews();
    rows.clear();
    for (auto* b : shownButtons(&dropdown)) rows.push_back(nameOf(b));
    EXPECT_EQ(rows, std::vector<QString>{"Other"});
    buttonNamed(&dropdown, "Other")->click();
    EXPECT_EQ(picked, std::vector<std::string>{"5"});
    // Folders were not allowed in the inputs, so the pick reports the project and opens no folder
    // list.
    EXPECT_FALSE(dropdown.folderProject());

    dropdown.searchField()->setText("zzz");
    settleViews();
    EXPECT_TRUE(showsText(&dropdown, "No matching projects"));
}

TEST(ProjectDropdown, ARefusedSignInShowsTheSignInFace) {
    Fixture f;
    f.refuse = true;
    int signIns = 0;
    MeetingProjectDropdown::Inputs in;
    in.signedIn = true;
    // Locked as well, to show that the sign-in face comes before the locked note.
    in.locked = true;
    in.onSignIn = [&] { ++signIns; };
    MeetingProjectDropdown dropdown(f.controller.get(), in, {});
    dropdown.show();
    // The inputs still say signed in; it is the refused load that brings up the sign-in face.
    waitUntil([&] { return f.controller->authExpired(); });
    settleViews();
    EXPECT_TRUE(showsText(&dropdown, "Sign in to choose where this recording is saved."));
    EXPECT_FALSE(dropdown.searchField()->isVisible());
    buttonNamed(&dropdown, "Sign in")->click();
    EXPECT_EQ(signIns, 1);

    in.signedIn = true;
    f.refuse = false;
    MeetingProjectDropdown locked(f.controller.get(), in, {});
    locked.show();
    // The refusal is lifted, so a second dropdown over the same controller can load, and the
    // locked note gets its turn.
    waitUntil([&] { return f.controller->projectsLoaded(); });
    settleViews();
    EXPECT_TRUE(showsText(&locked, "This recording is linked to an agenda. Its destination cannot be changed here."));
}

TEST(ProjectDropdown, BrowsesFoldersDownAndUpAndHandsOverTheChosenFolder) {
    Fixture f;
    // With the projects loaded beforehand, settling is enough for the rows to be there.
    f.loadProjects();
    std::vector<std::string> chosen;
    MeetingProjectDropdown::Inputs in;
    in.signedIn = true;
    in.allowsFolders = true;
    in.onPick = [&](const ProjectSummary& p) { chosen.push_back(p.id); };
    in.onFolderPick = [&](const ProjectSummary& p, const FolderOption& folder) {
        chosen.push_back(p.id + "/" + folder.id);
    };
    MeetingProjectDropdown dropdown(f.controller.get(), in, {});
    dropdown.show();
    settleViews();
    buttonNamed(&dropdown, "beta")->click();
    // The click has already reported project 2 through onPick; the list moves on to its folders
    // without waiting for a folder to be picked.
    EXPECT_EQ(dropdown.title()->text(), "Choose save location");
    waitUntil([&] { return !f.controller->foldersLoading() && buttonNamed(&dropdown, "Top"); });
    std::vector<QString> rows;
    for (auto* b : shownButtons(&dropdown)) rows.push_back(nameOf(b));
    // The project heads the list as the way back, Recordings comes next, and a folder with content
    // has two buttons: "Top" picks it, "Open Top" goes into it. Inner is absent until then.
    EXPECT_EQ(rows, (std::vector<QString>{"beta", "Recordings", "Top", "Open Top"}));
    buttonNamed(&dropdown, "Open Top")->click();
    settleViews();
    ASSERT_TRUE(buttonNamed(&dropdown, "Inner"));
    buttonNamed(&dropdown, "Inner")->click();
    // Project first, folder second: opening Top in between reported nothing.
    EXPECT_EQ(chosen, (std::vector<std::string>{"2", "2/inner"}));
    buttonNamed(&dropdown, "Back to parent folder")->click();
    settleViews();
    EXPECT_TRUE(buttonNamed(&dropdown, "Top"));
    // At the top level there is no parent left, so the button is gone.
    EXPECT_FALSE(buttonNamed(&dropdown, "Back to parent folder"));

    buttonNamed(&dropdown, "beta")->click();  // back to the projects
    settleViews();
    EXPECT_EQ(dropdown.title()->text(), "Choose a project");
    EXPECT_TRUE(dropdown.searchField()->text().isEmpty());
}

TEST(AgendaPicker, ListsSearchesAndSelectsAConfirmedAgenda) {
    Fixture f;
    std::vector<std::optional<AgendaDestination>> selections;
    AgendaDestinationPicker::Inputs in;
    in.onSelect = [&](const std::optional<AgendaDestination>& d) { selections.push_back(d); };
    in.webBase = "https://app.example";
    AgendaDestinationPicker picker(f.controller.get(), in, nullptr);
    picker.show();
    // Without a project there is no list to load, only the hint.
    EXPECT_TRUE(showsText(&picker, "Choose a project first."));

    in.projectId = "p1";
    picker.setInputs(in);
    waitUntil([&] { return buttonNamed(&picker, "Weekly"); });
    QTest::keyClicks(picker.searchField(), "plan");
    settleViews();
    EXPECT_FALSE(buttonNamed(&picker, "Weekly"));
    ASSERT_TRUE(buttonNamed(&picker, "Notes"));  // by its folder
    buttonNamed(&picker, "Notes")->click();
    // A click does not select at once: the note is first resolved to its agenda by the service,
    // and onSelect follows with the answer.
    waitUntil([&] { return !selections.empty(); });
    EXPECT_EQ(selections[0], (AgendaDestination{"p1", "A-n2", "n2", "Notes"}));

    // The selection is passed back through the inputs, as the page does after its own record has
    // changed.
    in.selected = selections[0];
    picker.setInputs(in);
    settleViews();
    EXPECT_TRUE(showsText(&picker, "The recording will be added here."));
    auto* link = picker.findChild<QLabel*>("agendaLink");
    ASSERT_TRUE(link);
    // The link is built from the note's id n2, not from the agenda's id A-n2.
    EXPECT_EQ(link->property("address").toString(), "https://app.example/note/agenda/n2");
    buttonNamed(&picker, "Create a new agenda")->click();
    // Creating a new agenda is reported as no agenda, which clears the selection.
    EXPECT_EQ(selections.back(), std::nullopt);

    in.projectId = "p2";  // another project: search emptied, list reloaded
    in.selected.reset();
    picker.setInputs(in);
    // Checked without settling: the search is emptied within setInputs itself.
    EXPECT_TRUE(picker.searchField()->text().isEmpty());
    waitUntil([&] { return f.controller->agendaProjectId() == "p2" && !f.controller->agendasLoading(); });

    in.locked = true;
    picker.setInputs(in);
    settleViews();
    EXPECT_TRUE(showsText(&picker, "This recording's agenda is already assigned."));
    EXPECT_FALSE(buttonNamed(&picker, "Create a new agenda"));
}

TEST(ProjectTile, LogoFromTheServiceOriginElseLetters) {
    std::vector<std::string> fetched;
    TileSource source{"https://vx.example/api/v1", [&](const std::string& url) {
                          fetched.push_back(url);
                          QImage image(4, 4, QImage::Format_ARGB32);
                          image.fill(Qt::red);
                          // Any other address gives a null image, which stands for a logo that
                          // could not be loaded.
                          return url.ends_with("ok.png") ? image : QImage();
                      }};
    ProjectSummary withLogo = project("1", "Design");
    withLogo.icon = "/media/ok.png";
    InfoProjectTile tile(withLogo, 20, source);
    EXPECT_EQ(nameOf(&tile), "Design");
    waitUntil([&] { return tile.showsLogo(); });
    // The path is resolved against the service's origin, so "/api/v1" is not part of the address.
    EXPECT_EQ(fetched, std::vector<std::string>{"https://vx.example/media/ok.png"});

    ProjectSummary broken = project("2", "design review");
    broken.icon = "/media/bad.png";
    InfoProjectTile fallback(broken, 20, source);
    waitUntil([&] { return fetched.size() == 2; });
    // The fetch has been called, but its empty answer may still be on its way. Without this pause
    // the check below could pass merely because nothing had arrived.
    QTest::qWait(20);
    EXPECT_FALSE(fallback.showsLogo());
    // The project has no code, so the letters come from its name "design review".
    EXPECT_EQ(fallback.fallbackText(), "DES");
}

TEST(ProjectChip, OpensTheDropdownAndAPickForAFiledMeetingClosesIt) {
    Fixture f;
    f.loadProjects();
    std::optional<StoredMeeting> record = StoredMeeting{};
    record->id = "M";
    record->state = StoredMeeting::State::inVellumox;
    // Filed, but with no agenda id, so the destination is not locked and the list can be opened.
    record->projectId = "3";
    MeetingDestinationModel model(f.storedPage(record));
    ProjectPickerChip::Inputs in;
    in.signedIn = [] { return true; };
    in.pageWidth = [] { return 1300.0; };
    ProjectPickerChip chip(ChipPlace::after, &model, f.controller.get(), in);
    chip.show();
    EXPECT_EQ(chip.labelText(), "Item 9");
    EXPECT_TRUE(chip.statusText().endsWith("Saved in Vellumox"));
    // No folder is chosen, so the sentence names Recordings.
    EXPECT_EQ(chip.toolTip(), QString::fromUtf8("Saves to Item 9 \u203A Recordings. Click to change."));

    chip.click();
    ASSERT_TRUE(chip.dropdownShown());
    ASSERT_TRUE(chip.dropdown());
    settleViews();
    // Not locked (no agenda yet): a pick of another project moves nothing
    // without an agenda, and closes the dropdown.
    buttonNamed(chip.dropdown(), "Alpha")->click();
    settleViews();
    EXPECT_FALSE(chip.dropdownShown());
}

// One click on a project in the chip's list chooses it, for a meeting on
// this computer as for a recording being set up; its folders then show, so
// a folder can follow, and the chip names the project at once.
TEST(ProjectChip, TheFirstClickInTheListChoosesTheProject) {
    Fixture f;
    f.loadProjects();
    std::optional<StoredMeeting> record = StoredMeeting{};
    record->id = "M";
    MeetingDestinationModel model(f.storedPage(record));
    ProjectPickerChip::Inputs in;
    in.signedIn = [] { return true; };
    in.pageWidth = [] { return 1300.0; };
    // Declared after the model and the fixture: the window is destroyed first and takes the chip
    // along, while what the chip points to still exists.
    QWidget window;
    window.resize(600, 500);
    auto* chip = new ProjectPickerChip(ChipPlace::after, &model, f.controller.get(), in, &window);
    window.show();
    QTest::mouseClick(chip, Qt::LeftButton);
    ASSERT_TRUE(chip->dropdownShown());
    settleViews();
    QAbstractButton* beta = buttonNamed(chip->dropdown(), "beta");
    ASSERT_NE(beta, nullptr);
    // A real press and release, not click(), so that the widget's own mouse handling is tested.
    QTest::mouseClick(beta, Qt::LeftButton);
    settleViews();
    // Project 2 is beta. The write needs no wait because the page has no record queue.
    EXPECT_EQ(record->targetProjectId, std::optional<std::string>("2"));
    EXPECT_EQ(chip->labelText(), "beta");
    // The list stays open on a meeting that is not filed, so that a folder can follow; a filed one
    // closes it.
    ASSERT_TRUE(chip->dropdownShown());
    EXPECT_EQ(chip->dropdown()->title()->text(), "Choose save location");
}

// With the list open, a click elsewhere in the window does what it lands
// on at once, and closes the list; a click on the chip only closes it.
TEST(ProjectChip, AClickOutsideTheOpenListReachesWhatItLandsOnButTheChip) {
    Fixture f;
    f.loadProjects();
    std::optional<StoredMeeting> record = StoredMeeting{};
    record->id = "M";
    MeetingDestinationModel model(f.storedPage(record));
    ProjectPickerChip::Inputs in;
    in.signedIn = [] { return true; };
    in.pageWidth = [] { return 1300.0; };
    QWidget window;
    window.resize(700, 500);
    auto* chip = new ProjectPickerChip(ChipPlace::after, &model, f.controller.get(), in, &window);
    auto* other = new QPushButton(QStringLiteral("Play"), &window);
    // Placed at the lower right, away from the chip.
    other->setGeometry(500, 440, 120, 32);
    int plays = 0;
    QObject::connect(other, &QPushButton::clicked, [&] { ++plays; });
    window.show();
    // The clicks go to the window's native handle, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto click = [&](QWidget* widget) {
        // Sent to the window and not to the widget, so Qt decides who receives it. A click sent
        // straight to the button would arrive even if the open list swallowed clicks outside it.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, widget->mapTo(&window, widget->rect().center()));
        settleViews();
    };
    for (const bool onChip : {false, true}) {
        SCOPED_TRACE(onChip ? "the chip" : "a button elsewhere");
        plays = 0;
        click(chip);
        ASSERT_TRUE(chip->dropdownShown());
        click(onChip ? static_cast<QWidget*>(chip) : other);
        EXPECT_EQ(plays, onChip ? 0 : 1);
        // In the chip's turn this also shows that the click which closes the list does not open it
        // again.
        EXPECT_FALSE(chip->dropdownShown());
    }
}

// A screen reader meets the chip in each of its places as what it is, a
// menu button named Project, with what it shows read apart as its value:
// the invitation while nothing is chosen, the project once one is. Its
// action opens the list, after the screen reader has its answer.
TEST(ProjectChip, IsNamedProjectWithTheChosenProjectAsItsValue) {
    for (const ChipPlace place : {ChipPlace::setup, ChipPlace::live, ChipPlace::after}) {
        SCOPED_TRACE(int(place));
        // A new fixture and record for each place, since the test ends with a project chosen and
        // the list open.
        Fixture f;
        f.loadProjects();
        std::optional<StoredMeeting> record = StoredMeeting{};
        record->id = "M";
        MeetingDestinationModel model(f.storedPage(record));
        // Narrow at first; the chip reads it through the reference captured below.
        double width = 900;
        ProjectPickerChip::Inputs in;
        in.signedIn = [] { return true; };
        in.pageWidth = [&width] { return width; };
        QWidget window;
        window.resize(900, 500);
        auto* chip = new ProjectPickerChip(place, &model, f.controller.get(), in, &window);
        window.show();
        settleViews();
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(chip);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::ButtonMenu);
        // A narrow page's chip says only "Project": nothing to read twice.
        EXPECT_EQ(chip->labelText().toStdString(), "Project");
        EXPECT_EQ(face->text(QAccessible::Name).toStdString(), "Project");
        // The value is left empty because the label says the same as the name.
        EXPECT_EQ(face->text(QAccessible::Value).toStdString(), "");
        width = 1300;
        // The chip is not told of a new width, so this makes it read its inputs again.
        model.changed();
        settleViews();
        face = QAccessible::queryAccessibleInterface(chip);
        EXPECT_EQ(face->text(QAccessible::Name).toStdString(), "Project");
        EXPECT_EQ(face->text(QAccessible::Value).toStdString(), "Choose a project");

        ASSERT_NE(face->actionInterface(), nullptr);
        ASSERT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
        face->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        // Opening waits for the event loop, so the accessibility call returns before the list
        // appears.
        EXPECT_FALSE(chip->dropdownShown()) << "opened inside the screen reader's call";
        waitUntil([&] { return chip->dropdownShown(); });
        ASSERT_TRUE(chip->dropdown());
        QAbstractButton* beta = buttonNamed(chip->dropdown(), "beta");
        ASSERT_NE(beta, nullptr);
        beta->click();
        settleViews();
        ASSERT_EQ(chip->labelText().toStdString(), "beta");
        face = QAccessible::queryAccessibleInterface(chip);
        EXPECT_EQ(face->text(QAccessible::Name).toStdString(), "Project");
        EXPECT_EQ(face->text(QAccessible::Value).toStdString(), "beta");
        // Asked again while the list is open, the action leaves it open.
        face->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        settleViews();
        // The action shows the menu; it does not toggle it as a mouse click on the chip does.
        EXPECT_TRUE(chip->dropdownShown());
    }
}

// Placed at its ideal size (as the page's heads place it), each chip shows
// its project's whole name, not only its tile.
TEST(ProjectChip, KeepsTheSizeOfItsNameWherePlacedAtItsIdealSize) {
    Fixture f;
    f.loadProjects();
    std::optional<StoredMeeting> record = StoredMeeting{};
    record->id = "M";
    record->targetProjectId = "3";
    MeetingDestinationModel model(f.storedPage(record));
    ProjectPickerChip::Inputs in;
    in.signedIn = [] { return true; };
    in.pageWidth = [] { return 1300.0; };
    for (const ChipPlace place : {ChipPlace::setup, ChipPlace::live, ChipPlace::after}) {
        QWidget holder;
        auto* column = new QVBoxLayout(&holder);
        auto* chip = new ProjectPickerChip(place, &model, f.controller.get(), in);
        // Aligned left, the chip gets its ideal width instead of being stretched over the 900 of
        // the holder, which would hide a size hint that is too small.
        column->addWidget(chip, 0, Qt::AlignLeft);
        holder.resize(900, 200);
        holder.show();
        settleViews();
        // The chip makes its label anew as it shows; Qt shows a widget added
        // to a shown parent from a queued call, and lays it out on a request
        // that call posts; one pass of the event loop need not reach both,
        // so the size is measured once both are done.
        QCoreApplication::sendPostedEvents();
        // Both layouts are brought up to date at once, the chip's own first, because the column
        // takes its size from it.
        chip->layout()->activate();
        column->activate();
        ASSERT_EQ(chip->labelText(), "Item 9");
        QLabel* label = nullptr;
        for (auto* l : chip->findChildren<QLabel*>())
            if (l->text() == "Item 9") label = l;
        ASSERT_NE(label, nullptr);
        // A label narrower than its hint would show the name cut off.
        EXPECT_GE(label->width(), label->sizeHint().width()) << int(place);
        EXPECT_GE(chip->width(), chip->sizeHint().width()) << int(place);
    }
}

TEST(AgendaTab, FeedsTheInfoBlockAndPickerFromThePageAndAnnouncesItsProject) {
    Fixture f;
    f.loadProjects();
    std::optional<StoredMeeting> record = StoredMeeting{};
    record->id = "M";
    record->targetProjectId = "3";
    MeetingDestinationModel model(f.storedPage(record));
    std::vector<std::string> announced;
    AgendaTabView::Inputs in;
    in.signedIn = [] { return true; };
    in.webBase = [] { return std::string("https://app.example"); };
    // Collects the announcements, so that repeated ones show up too.
    in.projectShown = [&](const std::string& p) { announced.push_back(p); };
    AgendaTabView tab(&model, f.controller.get(), in);
    tab.setTopicsSection(new AgendaTopicsSection);
    tab.show();
    // Weekly appears only after the tab has passed the record's project to the picker and its list
    // has been loaded.
    waitUntil([&] { return buttonNamed(&tab, "Weekly"); });
    EXPECT_EQ(tab.infoBlock()->stateLabel()->text(),
              "Destination: Item 9 / Recordings. Ready when you choose Save to Vellumox.");
    EXPECT_EQ(f.controller->agendaProjectId(), "3");
    // Announced once, although the tab has been refreshed while loading.
    EXPECT_EQ(announced, std::vector<std::string>{"3"});
    EXPECT_TRUE(showsText(&tab, "Topics"));

    buttonNamed(&tab, "Weekly")->click();  // confirmed, then written to the record
    waitUntil([&] { return record->targetAgenda.has_value(); });
    // Tells the model that the page has changed, so the info block is built from the new record.
    model.pageChanged();
    settleViews();
    EXPECT_EQ(tab.infoBlock()->stateLabel()->text(), "Selected: Weekly. Review the recording, then Save to Vellumox.");
    // The agenda belongs to project 3 as well, so there is nothing new to announce.
    EXPECT_EQ(announced, std::vector<std::string>{"3"});

    model.pickProject(project("1", "Alpha"));
    settleViews();
    EXPECT_EQ(announced, (std::vector<std::string>{"3", "1"}));
    // The new project starts another load of agendas; it is left to finish before the test's
    // objects go away.
    waitUntil([&] { return f.controller->agendaProjectId() == "1" && !f.controller->agendasLoading(); });
}

// In a tab taller than its content the room left over goes below the
// attendees: the info block is as tall as its card and the agenda picker
// follows right under it, with no gap opening between them.
TEST(AgendaTab, TheInfoBlockTakesOnlyItsOwnRoomInATallTab) {
    Fixture f;
    f.loadProjects();
    std::optional<StoredMeeting> record = StoredMeeting{};
    record->id = "M";
    MeetingDestinationModel model(f.storedPage(record));
    AgendaTabView::Inputs in;
    in.signedIn = [] { return true; };
    AgendaTabView tab(&model, f.controller.get(), in);
    tab.setTopicsSection(new AgendaTopicsSection);
    // Far taller than the content, so that there is spare room to hand out.
    tab.resize(360, 1400);
    tab.show();
    settleViews();
    QWidget* info = tab.infoBlock();
    ASSERT_TRUE(info->isVisible());
    // Wrapped text makes the height depend on the width, so the height for the actual width is
    // taken where the widget offers one.
    const int own = info->hasHeightForWidth() ? info->heightForWidth(info->width()) : info->sizeHint().height();
    EXPECT_EQ(info->height(), own);
    EXPECT_EQ(tab.picker()->y(), info->y() + info->height());
}

TEST(TopicsSection, CoverageWhileRecordingAndPlayButtonsAfter) {
    using Topics = AgendaTopicsSection;
    Topics section;
    section.show();
    settleViews();
    EXPECT_TRUE(showsText(&section, "Each heading in your notes is an agenda topic."));

    std::vector<double> played;
    Topics::Inputs in;
    // Times are in milliseconds from the start of the recording; a topic not yet reached has none.
    in.topics = {{"Intro", Topics::State::covered, 125000.0},
                 {"Budget", Topics::State::now, 300000.0},
                 {"Hiring", Topics::State::upcoming, std::nullopt}};
    in.progressLabel = "2 of 3";
    in.playFrom = [&](double ms) { played.push_back(ms); };
    section.setInputs(in);
    settleViews();
    EXPECT_TRUE(showsText(&section, "2 of 3 reached"));
    // The tab's text is set in the page's design sizes, as the rest of the
    // page: a topic of 14 reads as any other text of 14.
    for (auto* label : section.findChildren<QLabel*>()) {
        // Compared in pixels as resolved by Qt, so a size set in other units would show up as a
        // difference.
        if (label->text() == QStringLiteral("Hiring")) {
            EXPECT_EQ(QFontInfo(label->font()).pixelSize(), QFontInfo(Studio::font(14)).pixelSize());
        }
    }
    EXPECT_FALSE(showsText(&section, "Each heading"));
    std::vector<QString> pills;
    for (auto* pill : section.findChildren<StudioPill*>())
        if (pill->isVisibleTo(&section)) pills.push_back(pill->text());
    // The upcoming topic gets no pill.
    EXPECT_EQ(pills, (std::vector<QString>{"Covered", "Now"}));
    // Two topics already have times, but nothing can be played while the meeting is still running.
    EXPECT_TRUE(shownButtons(&section).empty());

    in.meetingOver = true;
    section.setInputs(in);
    settleViews();
    EXPECT_TRUE(showsText(&section, "2 of 3 discussed"));
    // 125000 ms are 125 seconds, shown as 2:05.
    auto* play = buttonNamed(&section, QString::fromUtf8("\u25B6 2:05"));
    ASSERT_TRUE(play);
    EXPECT_EQ(play->toolTip(), "Play from where this topic started");
    play->click();
    // The click hands over the exact time, not the rounded text on the button.
    EXPECT_EQ(played, std::vector<double>{125000.0});
    EXPECT_EQ(shownButtons(&section).size(), 2u);  // the upcoming topic was never heard
}

}  // namespace
}  // namespace vd::app::workspace::info
namespace vd::app::workspace::info {
namespace {

// The agenda block's caption and its note read in both looks, measured as
// drawn: their colour is taken in the window's look, not in the one known
// when the block was made (before it was placed).
TEST(AgendaPicker, CaptionAndNoteReadInBothLooks) {
    Fixture f;
    for (const Appearance look : {Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        QWidget window;
        DadezAppearance::setAppearance(&window, look);
        auto* layout = new QVBoxLayout(&window);
        AgendaDestinationPicker::Inputs in;
        in.webBase = "https://app.example";
        // Made without a parent after the look has been set on the window, so it learns its look
        // only when it is placed.
        layout->addWidget(new AgendaDestinationPicker(f.controller.get(), in, nullptr));
        window.resize(420, 300);
        window.show();
        settleViews();
        QStringList seen;
        for (auto* text : window.findChildren<QLabel*>()) {
            // Hidden and empty labels draw no text to measure.
            if (!text->isVisibleTo(&window) || text->text().isEmpty()) continue;
            seen << text->text();
            EXPECT_GE(vd::test::drawnTextContrast(text), 4.5) << text->text().toStdString();
        }
        // Makes sure that both texts were measured; with no label found the loop alone would pass.
        EXPECT_EQ(seen, (QStringList{"AGENDA", "Choose a project first."}));
    }
}

// The chooser's button, search field and agenda rows are stock widgets: they
// take the window's look, not the desktop's light palette, and read in it.
TEST(AgendaPicker, TheChooserTakesTheWindowsLook) {
    Fixture f;
    for (const Appearance look : {Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        QWidget window;
        DadezAppearance::setAppearance(&window, look);
        auto* layout = new QVBoxLayout(&window);
        AgendaDestinationPicker::Inputs in;
        in.webBase = "https://app.example";
        in.projectId = "p1";
        auto* picker = new AgendaDestinationPicker(f.controller.get(), in, nullptr);
        layout->addWidget(picker);
        window.resize(420, 500);
        window.show();
        // The agenda row exists only after the list has loaded, and it is one of the parts
        // measured.
        waitUntil([&] { return buttonNamed(picker, "Weekly"); });
        settleViews();
        const auto groundOf = [](QWidget* w) {
            // Takes one pixel close to the right edge at half height, which is meant to be
            // background and not text.
            return w->grab().toImage().pixelColor(w->width() - 6, w->height() / 2);
        };
        // The list's type is spelled out because its members are pointers to different widget
        // classes.
        for (QWidget* part : std::initializer_list<QWidget*>{buttonNamed(picker, "Create a new agenda"),
                                                             picker->searchField(), buttonNamed(picker, "Weekly")}) {
            ASSERT_NE(part, nullptr);
            const QColor ground = groundOf(part);
            // Lightness runs from 0 to 255, so below 128 counts as dark. The two sides must agree:
            // a light ground fails in the dark look and a dark ground in the light one.
            EXPECT_EQ(ground.lightness() < 128, look == Appearance::dark)
                << part->accessibleName().toStdString() << " on " << ground.name().toStdString();
        }
        EXPECT_GE(vd::test::drawnTextContrast(buttonNamed(picker, "Create a new agenda")), 4.5);
        EXPECT_GE(vd::test::drawnTextContrast(buttonNamed(picker, "Weekly")), 4.5);
    }
}

}  // namespace
}  // namespace vd::app::workspace::info
