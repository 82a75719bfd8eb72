/*
 * Declares a settings page whose controls are child widgets kept as raw pointers beside the one
 * model they edit. Two lists tie controls to fields of the model's Form through member pointers,
 * one for bool switches and one for 16-bit key pickers. The accessors give callers the live
 * widgets themselves, not copies of their state, so acting on one acts on the page.
 */
#pragma once

#include <QWidget>

#include "app/library/ControlPanel/SettingsPageModel.hpp"
#include "app/library/ControlPanel/view/PageKit.hpp"

// Only named here, since the class holds pointers to them; code that calls into a picker or the
// stepper must include the Qt header itself.
class QComboBox;
class QSpinBox;

namespace vd::app::controlpanel {

// The settings page over its own model, made afresh each time it is shown.
class SettingsPageView : public StudioPage {
    Q_OBJECT
public:
    explicit SettingsPageView(SettingsPageModel::Services services, QWidget* parent = nullptr);

    // Dereferences without a test, so the model has to exist from construction on.
    SettingsPageModel& model() { return *model_; }
    QAbstractButton* launchAtLoginSwitch() const { return launchAtLogin_; }
    // The polish switch where the system cannot polish (it is off and
    // disabled); none where it can.
    QAbstractButton* unavailablePolishSwitch() const { return polishSwitch_; }
    QComboBox* dictationKeyPicker() const { return dictationKey_; }
    QComboBox* actionKeyPicker() const { return actionKey_; }
    QComboBox* qualityPicker() const { return quality_; }
    QComboBox* retentionPicker() const { return retention_; }
    QSpinBox* reminderStepper() const { return reminderMinutes_; }
    QAbstractButton* permissionsButton() const { return permissions_; }
    QAbstractButton* saveButton() const { return save_; }
    SaveStatusPill* statusPill() const { return status_; }
    StudioRow* shortcutsRow() const { return shortcutsRow_; }
    StudioRow* shortcutsOffRow() const { return shortcutsOffRow_; }
    StudioRow* detectionRow() const { return detectRow_; }
    StudioRow* modelRow() const { return modelRow_; }
    StudioRow* videoRow() const { return videoRow_; }
    StudioRow* actionKeyRow() const { return actionKeyRow_; }
    StudioRow* dictationKeyRow() const { return dictationKeyRow_; }
    StudioRow* handsFreeRow() const { return handsFreeRow_; }
    StudioRow* desktopShortcutRow() const { return desktopShortcutRow_; }
    QAbstractButton* handsFreeSwitch() const { return handsFree_; }
    // "Use F9" beside a key the desktop cannot use.
    QAbstractButton* useDictationKeyButton() const { return useDictationKey_; }
    QAbstractButton* useActionKeyButton() const { return useActionKey_; }
    QAbstractButton* addShortcutButton() const { return addShortcut_; }
    QAbstractButton* removeShortcutButton() const { return removeShortcut_; }
    QAbstractButton* finishSetupButton() const { return finishSetup_; }
    StudioPill* activePill() const { return active_; }

private:
    // MEMBER says which bool of the Form the switch stands for, so one helper can serve many
    // settings; NAME is text passed alongside it.
    StudioSwitch* boundSwitch(bool SettingsPageModel::Form::*member, const QString& name);
    // The same idea for a key setting: the field is a 16-bit number, so the type keeps a bool
    // field from being passed here by mistake.
    QComboBox* keyPicker(std::uint16_t SettingsPageModel::Form::*member);
    StudioRow* polishRow();
    void render();

    SettingsPageModel* model_;
    QAbstractButton* launchAtLogin_;
    // The one widget pointer with a default. It stays null unless a polish switch is made, so test
    // unavailablePolishSwitch() before use. The other pointers have no initial value and must be
    // set before anything reads them.
    QAbstractButton* polishSwitch_ = nullptr;
    QComboBox* dictationKey_;
    QComboBox* actionKey_;
    QComboBox* quality_;
    QComboBox* retention_;
    QSpinBox* reminderMinutes_;
    QSpinBox* autoStopMinutes_;
    QAbstractButton* permissions_;
    QAbstractButton* save_;
    SaveStatusPill* status_;
    StudioRow* dictationKeyRow_;
    StudioRow* actionKeyRow_;
    StudioRow* handsFreeRow_;
    StudioRow* desktopShortcutRow_;
    StudioSwitch* handsFree_;
    QAbstractButton* useDictationKey_;
    QAbstractButton* useActionKey_;
    QAbstractButton* addShortcut_;
    QAbstractButton* removeShortcut_;
    StudioPill* shortcutAdded_;
    StudioRow* modelRow_;
    StudioRow* videoRow_;
    StudioRow* shortcutsRow_;
    StudioRow* shortcutsOffRow_;
    StudioRow* detectRow_;
    QAbstractButton* finishSetup_;
    StudioPill* active_;
    StudioSwitch* shortcutsSwitch_;
    // A member pointer names a field and not an object: it has to be applied to a Form at the
    // moment of use, so an entry stays valid when one Form value replaces another.
    std::vector<std::pair<StudioSwitch*, bool SettingsPageModel::Form::*>> switches_;
    std::vector<std::pair<QComboBox*, std::uint16_t SettingsPageModel::Form::*>> keyPickers_;
};

}  // namespace vd::app::controlpanel
