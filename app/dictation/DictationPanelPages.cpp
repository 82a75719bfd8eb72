// The control panel's pages of dictation, made over the program's settings
// store and the app-wide permissions.

#include <QPointer>

#include "app/core/PermissionsModel.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "app/dictation/DesktopKeys.hpp"
#include "app/dictation/MicCheckSection.hpp"
#include "app/dictation/StyleProfile.hpp"

namespace vd::app {

DictationPanelPages dictationPanelPages(std::function<std::shared_ptr<SettingsStore>()> settings,
                                        PermissionsModel* permissions, std::function<void()> reloadSettings) {
    DictationPanelPages pages;
    // Read once here, so these pages keep the choices of this moment; the microphone page below is
    // built anew on each call.
    pages.keyChoices = DesktopKeys::current().pickerChoices();
    pages.styleSummary = [](const std::vector<DictationEntry>& history) {
        return StyleProfile::from(history).summary();
    };
    // The closure can outlive the permissions model. QPointer turns null when the model is
    // destroyed, after which the microphone counts as allowed and a refresh does nothing.
    pages.micCheck = [settings = std::move(settings), permissions = QPointer<PermissionsModel>(permissions),
                      reload = std::move(reloadSettings)]() -> QWidget* {
        MicCheckSection::Hooks hooks;
        hooks.microphoneAllowed = [permissions] { return !permissions || permissions->microphone(); };
        hooks.refreshPermissions = [permissions] {
            if (permissions) permissions->refresh();
        };
        // Copied rather than moved, so that every later page gets the handler too.
        hooks.reloadSettings = reload;
        // The settings factory is called only now and must yield a store, since its result is
        // dereferenced unchecked.
        return new MicCheckSection(*settings(), std::move(hooks));
    };
    return pages;
}

}  // namespace vd::app
