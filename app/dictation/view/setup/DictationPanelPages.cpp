// The control panel's pages of dictation, made over the program's settings
// store and the app-wide permissions.

#include <QPointer>

#include "app/core/PermissionsModel.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "app/dictation/desktop/DesktopKeys.hpp"
#include "app/dictation/view/setup/MicCheckSection.hpp"
#include "app/dictation/view/setup/PermissionChecklist.hpp"
#include "app/dictation/text/StyleProfile.hpp"
#include "app/recognition/SpeechModelStatus.hpp"

namespace vd::app {

// Hands the control panel the parts of its dictation pages, bound to the settings store, the
// permissions and the speech model. The key choices are read once, during this call; the summary
// and the widgets are made whenever their function is called. Both models are held through
// QPointer, so a function called after a model is destroyed sees null and falls back.
DictationPanelPages dictationPanelPages(std::function<std::shared_ptr<SettingsStore>()> settings,
                                        PermissionsModel* permissions, std::function<void()> reloadSettings,
                                        SpeechModelStatus* speechModel) {
    DictationPanelPages pages;
    pages.keyChoices = DesktopKeys::current().pickerChoices();
    pages.styleSummary = [](const std::vector<DictationEntry>& history) {
        return StyleProfile::from(history).summary();
    };
    pages.micCheck = [settings = std::move(settings), permissions = QPointer<PermissionsModel>(permissions),
                      reload = std::move(reloadSettings),
                      speechModel = QPointer<SpeechModelStatus>(speechModel)]() -> QWidget* {
        MicCheckSection::Hooks hooks;
        // With this hook set the section never asks the sound server for the pill itself; without
        // a permissions model the pill reads as allowed.
        hooks.microphoneAllowed = [permissions] { return !permissions || permissions->microphone(); };
        hooks.refreshPermissions = [permissions] {
            if (permissions) permissions->refresh();
        };
        // Copied, not moved: the page function can run again and needs its own copy kept.
        hooks.reloadSettings = reload;
        if (speechModel) {
            hooks.speechModel = [speechModel] {
                return speechModel ? speechModel->state() : ModelPrepareState{ModelPrepareState::Kind::ready, 0, {}};
            };
        }
        // The section keeps a reference to the store, not the shared pointer, so the store needs
        // another owner while the section lives.
        auto* section = new MicCheckSection(*settings(), std::move(hooks));
        // The grants are read again off the UI thread: the pill follows the
        // reading when it arrives.
        if (permissions)
            QObject::connect(permissions, &ViewModel::changed, section, &MicCheckSection::refreshPermissionPill);
        // Only a "heard" verdict is rewritten, so a download at 0.42 shows as 42% without a new
        // test.
        if (speechModel) QObject::connect(speechModel, &ViewModel::changed, section, &MicCheckSection::refreshVerdict);
        return section;
    };
    if (permissions) {
        pages.permissionChecklist = [permissions = QPointer<PermissionsModel>(permissions)]() -> QWidget* {
            if (!permissions) return nullptr;
            return new PermissionChecklist(*permissions, true);
        };
    }
    return pages;
}

}  // namespace vd::app
