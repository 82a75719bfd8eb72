#include "app/core/PermissionsModel.hpp"

#include <QCoreApplication>
#include <QPointer>

#include "app/core/Permissions.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app {

namespace {

// On an X11 desktop nothing gates global key events, synthesized input or
// screen capture; PulseAudio does not gate microphones. Elsewhere (Wayland,
// offscreen) input monitoring and capture are not available to us.
PermissionFlags desktopPermissions() {
    PermissionFlags flags;
    auto* app = QCoreApplication::instance();
    const bool x11 = app != nullptr && app->property("platformName").toString() == QStringLiteral("xcb");
    flags.accessibility = x11;
    flags.inputMonitoring = x11;
    flags.microphone = true;
    flags.screenRecording = x11;
    return flags;
}

}  // namespace

PermissionFlags grantedPermissions() {
    PermissionFlags flags;
    flags.accessibility = Permissions::isGranted(Permissions::Kind::accessibility);
    flags.inputMonitoring = Permissions::isGranted(Permissions::Kind::inputMonitoring);
    flags.microphone = Permissions::isGranted(Permissions::Kind::microphone);
    flags.screenRecording = Permissions::screenCaptureAvailable();
    flags.systemAudio = Permissions::isGranted(Permissions::Kind::systemAudio);
    return flags;
}

PermissionsModel::PermissionsModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {}

void PermissionsModel::refresh() { assign(flags_, services_.probe ? services_.probe() : desktopPermissions()); }

void PermissionsModel::refreshInBackground() {
    if (!services_.probe) {
        refresh();
        return;
    }
    // Only a change comes back to the UI thread: a poll that finds the
    // grants as they were wakes it no further.
    if (reading_->exchange(true)) return;
    QPointer<PermissionsModel> self(this);
    vd::exec::Executor::shared().post([self, probe = services_.probe, known = flags_, reading = reading_] {
        std::optional<PermissionFlags> read;
        try {
            read = probe();
        } catch (...) {
        }
        reading->store(false);
        if (!read || *read == known) return;
        postToUi([self, flags = *read] {
            if (self) self->assign(self->flags_, flags);
        });
    });
}

}  // namespace vd::app
