// The to-do card and the setup wizard as a screen reader meets them: every
// control named and acted on, and the wizard walked from its first step to
// its last with the accessibility actions alone (no clicks, no keys).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QAbstractItemView>
#include <QDateTimeEdit>
#include <QTest>

#include "app/core/Settings.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/dictation/view/setup/SetupWizard.hpp"
#include "app/dictation/view/overlays/TodoConfirmHUDController.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "tests/app/dictation/SetupTestModels.hpp"
#include "tests/support/AccessibleTree.hpp"

namespace vd::app {
namespace {

using vd::test::findControl;
using vd::test::pressControl;

// A window without an accessible interface gives an empty name, so the comparison fails in the
// test instead of crashing on a null pointer.
QString windowName(QWidget* window) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(window);
    return face ? face->text(QAccessible::Name) : QString();
}

void expectReachable(QWidget* window) {
    const auto faults = vd::test::unreachableControls(window);
    EXPECT_TRUE(faults.empty()) << vd::test::describeControls(faults).toStdString();
}

// The due date carries no time zone, while the reminder is given in UTC. The tests compare the due
// date as this exact text, so editing and saving must not shift it.
TodoDraft draft() {
    TodoDraft d;
    d.title = "Call the vendor";
    d.priority = "high";
    d.dueDate = "2026-07-17T00:00:00";
    d.reminderDate = "2026-07-17T19:00:00Z";
    return d;
}

TEST(TodoCardScreenReader, TheCardAndItsPickersAreNamedAndItsActionsDoWhatClicksDo) {
    TodoConfirmHUDController card;
    std::vector<TodoDraft> filed;
    auto file = [&](const TodoDraft& d) { filed.push_back(d); };

    // The confirm face: "✕" is read as what it does.
    card.present(draft(), file);
    // The events still queued are handled before the accessible tree is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(windowName(card.panel()), "Spoken to-do: Call the vendor");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(card.panel())->role(), QAccessible::Window);
    expectReachable(card.panel());
    ASSERT_TRUE(pressControl(findControl(card.panel(), "Dismiss", QAccessible::Button)));
    // The card may go away only after some turns of the event loop, so the face is awaited and not
    // read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.face() == TodoConfirmHUDController::Face::hidden; }, 2000));
    // Dismissing must drop the draft: the callback has not been called.
    EXPECT_TRUE(filed.empty());

    card.present(draft(), file);
    QCoreApplication::processEvents();
    ASSERT_TRUE(pressControl(findControl(card.panel(), "Edit", QAccessible::Button)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.face() == TodoConfirmHUDController::Face::edit; }, 2000));
    QCoreApplication::processEvents();
    // The panel is asked for again now that the edit face is up, not kept from the confirm face.
    QWidget* panel = card.panel();
    EXPECT_EQ(windowName(panel), "Edit spoken to-do");
    expectReachable(panel);
    EXPECT_NE(findControl(panel, "Due date", QAccessible::SpinBox), nullptr);
    EXPECT_NE(findControl(panel, "Reminder date and time", QAccessible::SpinBox), nullptr);
    // A list is named by what it chooses, its choice apart.
    QAccessibleInterface* priority = QAccessible::queryAccessibleInterface(card.priorityPopup());
    EXPECT_EQ(priority->text(QAccessible::Name).toStdString(), "Priority");
    // The draft stores "high" and the list shows "High". Saving below must give the stored form
    // back.
    EXPECT_EQ(priority->text(QAccessible::Value).toStdString(), "High");
    EXPECT_EQ(priority->role(), QAccessible::ComboBox);
    {
        const auto byValue = vd::test::namedByValue(panel);
        EXPECT_TRUE(byValue.empty()) << vd::test::describeControls(byValue).toStdString();
    }
    // Its list is still there to choose from, and its action opens it.
    ASSERT_EQ(priority->childCount(), 1);
    // The list's one child is its popup, and the choices are the children of that.
    EXPECT_GT(priority->child(0)->childCount(), 0);
    ASSERT_TRUE(vd::test::performOffered(priority, QAccessibleActionInterface::showMenuAction()));
    EXPECT_TRUE(card.priorityPopup()->view()->isVisible());
    // The popup is shut again so that it does not stay open over the controls used next.
    card.priorityPopup()->hidePopup();

    // Typed through the field's accessible text, the reminder unticked by
    // its action, then saved by the button's action.
    QAccessibleInterface* title = findControl(panel, "Title", QAccessible::EditableText);
    ASSERT_NE(title, nullptr);
    // Setting the value replaces the whole text, so nothing of "Call the vendor" remains in the
    // title saved.
    title->setText(QAccessible::Value, QStringLiteral("Call Dana"));
    // The draft has a reminder, so the box starts ticked and one press unticks it. That disables
    // the picker, and the draft filed at the end has no reminder date.
    ASSERT_TRUE(pressControl(findControl(panel, "Remind", QAccessible::CheckBox)));
    EXPECT_FALSE(card.remindPicker()->isEnabled());
    ASSERT_TRUE(pressControl(findControl(panel, "Save & Add", QAccessible::Button)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !filed.empty(); }, 2000));
    // The size is asserted before the first element is read, and it also catches a save that files
    // the draft twice.
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].title, "Call Dana");
    // The fields nobody touched come through the edit face unchanged.
    EXPECT_EQ(filed[0].priority, "high");
    EXPECT_EQ(filed[0].dueDate, "2026-07-17T00:00:00");
    EXPECT_FALSE(filed[0].reminderDate);

    card.flashAdded("Call Dana");
    EXPECT_EQ(windowName(card.panel()), QString("Added \u2713  Call Dana"));
}

// The date pickers as a screen reader meets them: whatever it is offered
// moves the date, in the direction it says, with the focus away and there;
// and the value it reads is the date, not a number.
TEST(TodoCardScreenReader, ThePickersStepTheirDatesByTheActionsOffered) {
    TodoConfirmHUDController card;
    // Nothing is saved in this first part, so the callback does nothing.
    card.present(draft(), [](const TodoDraft&) {});
    card.beginEditing();
    QCoreApplication::processEvents();
    QWidget* panel = card.panel();
    ASSERT_NE(panel, nullptr);

    struct Case {
        const char* name;
        QDateTimeEdit* picker;
    };
    for (const Case& c : {Case{"Due date", card.datePicker()}, Case{"Reminder date and time", card.remindPicker()}}) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* face = findControl(panel, c.name, QAccessible::SpinBox);
        ASSERT_NE(face, nullptr);
        const QString value = face->text(QAccessible::Value);
        EXPECT_TRUE(value.contains("2026")) << value.toStdString();
        EXPECT_TRUE(value.contains("17")) << value.toStdString();
        // A value interface reports a number between a minimum and a maximum, which tells a
        // listener nothing about a date. The picker must offer none, and the failure prints the
        // number that would be read.
        if (QAccessibleValueInterface* v = face->valueInterface())
            ADD_FAILURE() << "a number is read for the date: " << v->currentValue().toString().toStdString() << " of "
                          << v->minimumValue().toString().toStdString() << " to "
                          << v->maximumValue().toString().toStdString();

        const QStringList offered = vd::test::offeredActions(face);
        // Both actions are required before the loop below. Without this an empty list of actions
        // would pass with nothing tried.
        ASSERT_TRUE(offered.contains(QAccessibleActionInterface::increaseAction())) << offered.join(", ").toStdString();
        ASSERT_TRUE(offered.contains(QAccessibleActionInterface::decreaseAction())) << offered.join(", ").toStdString();
        // The round without the focus has to come first, since the picker keeps the focus once it
        // is set.
        for (const bool focused : {false, true}) {
            SCOPED_TRACE(focused ? "with the focus there" : "with the focus away");
            if (focused) c.picker->setFocus(Qt::OtherFocusReason);
            for (const QString& action : offered) {
                // Taking the focus moves no date, and performing it here would spoil the round
                // that is meant to run without the focus.
                if (action == QAccessibleActionInterface::setFocusAction()) continue;
                // The direction is judged from the picker's own date and not from the text read.
                // For the due date, a step up from the 17th has to give a later date and a step
                // down an earlier one.
                const QDateTime before = c.picker->dateTime();
                ASSERT_TRUE(vd::test::performOffered(face, action)) << action.toStdString() << " answered false";
                const QDateTime after = c.picker->dateTime();
                if (action == QAccessibleActionInterface::increaseAction()) {
                    EXPECT_GT(after, before) << "Increase";
                } else if (action == QAccessibleActionInterface::decreaseAction()) {
                    EXPECT_LT(after, before) << "Decrease";
                } else {
                    // An action that is neither a step up nor a step down fails the test, so a new
                    // one needs its own check here.
                    ADD_FAILURE() << "offered " << action.toStdString();
                }
                // VALUE is the text read before the first step. It stays the right one to compare
                // with because the date is put back after each action.
                EXPECT_NE(face->text(QAccessible::Value), value) << "the value read did not follow the date";
                c.picker->setDateTime(before);
            }
        }
    }

    // Saved as stepped: a day on from the 17th.
    std::vector<TodoDraft> filed;
    // The card is presented afresh with the same draft, so the steps tried above do not count in
    // what is saved.
    card.present(draft(), [&](const TodoDraft& d) { filed.push_back(d); });
    card.beginEditing();
    QCoreApplication::processEvents();
    QAccessibleInterface* due = findControl(card.panel(), "Due date", QAccessible::SpinBox);
    // One step moves the due date by a day and keeps the time: 2026-07-17T00:00:00 becomes
    // 2026-07-18T00:00:00.
    ASSERT_TRUE(vd::test::performOffered(due, QAccessibleActionInterface::increaseAction()));
    card.confirmTapped();
    // The draft has to be filed by the time confirmTapped returns, as there is no wait here.
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].dueDate, "2026-07-18T00:00:00");
}

// From "Get Started" to the last page with the accessibility actions alone:
// on every page each control is named and acted on, a model is chosen by its
// row's action, and each page's primary button is pressed by its action.
TEST(SetupWizardScreenReader, TheWizardIsWalkedWithItsActionsAlone) {
    // The stored settings are put back to their defaults here and at the end, so the walk does not
    // depend on earlier tests and leaves nothing to later ones.
    Settings::update([](Settings& s) { s = Settings(); });
    PermissionFlags flags;
    // Only the microphone is set as granted. The walk must reach its end without the test setting
    // another permission.
    flags.microphone = true;
    // The callback holds FLAGS by reference, so FLAGS has to outlive the models.
    vd::test::SetupTestModels models([&] { return flags; });
    models.permissions.refresh();
    vd::test::WizardRecorder recorder;
    // These are references into the recorder, so the checks below see what later presses add.
    const std::vector<std::string>& chosen = recorder.chosen;
    const int& finishes = recorder.finishes;
    SettingsStore settings;
    WizardWindowController window(models, settings, recorder.actions());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    SetupWizardView& wizard = *window.view();
    EXPECT_EQ(windowName(&window), "Set Up Vellumox Dadez");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&window)->role(), QAccessible::Dialog);

    const std::string tiny = "openai_whisper-tiny.en";
    // The row is found by the name in the catalogue, while the wizard reports the model by its id,
    // so both are needed.
    const auto tinyEntry = ModelCatalog::entry(tiny);
    ASSERT_TRUE(tinyEntry);
    for (int page = 0; page < SetupWizardView::stepCount; ++page) {
        QCoreApplication::processEvents();
        // The step is taken before the button is pressed. Everything further down the loop asks
        // which page was left, not which one is shown by then.
        const SetupWizardView::Step step = wizard.step();
        SCOPED_TRACE(wizard.stepCounter().toStdString());
        // The page counter and the wizard have to agree on every turn, so a skipped or repeated
        // page fails here.
        ASSERT_EQ(static_cast<int>(step), page);
        expectReachable(&window);
        {
            const auto byValue = vd::test::namedByValue(&window);
            EXPECT_TRUE(byValue.empty()) << vd::test::describeControls(byValue).toStdString();
        }
        if (step == SetupWizardView::Step::hotkeys) {
            QAccessibleInterface* key = findControl(&window, "Dictation key", QAccessible::ComboBox);
            ASSERT_NE(key, nullptr) << "no list is named Dictation key";
            auto* picker = window.view()->findChild<QComboBox*>("keyPicker");
            ASSERT_NE(picker, nullptr);
            // The list is named by its purpose, and its current choice is read separately as its
            // value.
            EXPECT_EQ(key->text(QAccessible::Value), picker->currentText());
        }
        if (step == SetupWizardView::Step::model) {
            ASSERT_TRUE(
                pressControl(findControl(&window, QString::fromStdString(tinyEntry->name), QAccessible::RadioButton)));
            EXPECT_EQ(wizard.selectedModel(), tiny);
        }
        // The button is looked up by the label the wizard gives for this page, so a screen
        // reader's name for it must match that label.
        const QString primary = wizard.primaryLabel();
        QAccessibleInterface* button = findControl(&window, primary, QAccessible::Button);
        ASSERT_NE(button, nullptr) << "no button is named " << primary.toStdString();
        ASSERT_TRUE(pressControl(button));
        // The last page has no next one. The loop ends here, before the wait for a following step,
        // which could not succeed.
        if (step == SetupWizardView::Step::done) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return finishes == 1; }, 2000));
            break;
        }
        if (step == SetupWizardView::Step::model) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !chosen.empty(); }, 2000));
            // The comparison with a list of one id also catches a choice reported twice.
            EXPECT_EQ(chosen, std::vector<std::string>{tiny});
            // The test sets the model's name and a preparing state itself, so the remaining pages
            // are walked with a model that is not ready yet.
            models.speechModel.setModelName(tiny);
            models.speechModel.setState({ModelPrepareState::Kind::preparing, 0, {}});
        }
        // Each press must lead exactly one step on, and the change is awaited because it may need
        // the event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<int>(wizard.step()) == page + 1; }, 2000))
            << "pressing " << primary.toStdString() << " did not go on";
    }
    // Still exactly one finish: no earlier page reported the end as well.
    EXPECT_EQ(finishes, 1);
    Settings::update([](Settings& s) { s = Settings(); });
}

}  // namespace
}  // namespace vd::app
