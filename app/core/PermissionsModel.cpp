#include "app/core/PermissionsModel.hpp"

#include <QCoreApplication>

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

PermissionsModel::PermissionsModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {}

void PermissionsModel::refresh() { assign(flags_, services_.probe ? services_.probe() : desktopPermissions()); }

void PermissionsModel::refreshInBackground() {
    if (!services_.probe) {
        refresh();
        return;
    }
    if (reading_) return;
    reading_ = true;
    runOffUi(
        this, [probe = services_.probe] { return probe(); },
        [this](Outcome<PermissionFlags> read) {
            reading_ = false;
            if (read.value) assign(flags_, *read.value);
        });
}

}  // namespace vd::app
