#include "app/core/PermissionsModel.hpp"

#include <QCoreApplication>
#include <QPointer>

#include <mutex>

#include "app/core/Permissions.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/exec/Beat.hpp"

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
    flags.soundServerSilent = Permissions::soundServerSilent();
    return flags;
}

// What startPolling's beat reads and compares, on the executor.
struct PermissionsModel::Poll {
    std::function<PermissionFlags()> probe;
    QPointer<PermissionsModel> owner;
    // The last grants read or applied: a reading like it is nobody's news.
    // A refresh applies its own reading too, so the poll compares with it.
    std::mutex lock;
    PermissionFlags last;
    vd::exec::Beat beat;

    void applied(const PermissionFlags& flags) {
        std::lock_guard guard(lock);
        last = flags;
    }

    void read() {
        std::optional<PermissionFlags> flags;
        try {
            flags = probe();
        } catch (...) {
        }
        if (!flags) return;
        {
            std::lock_guard guard(lock);
            if (*flags == last) return;
            last = *flags;
        }
        postToUi([owner = owner, flags = *flags] {
            if (owner) owner->apply(flags);
        });
    }
};

PermissionsModel::PermissionsModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {}

void PermissionsModel::apply(const PermissionFlags& flags) {
    if (!hasRead_) {
        hasRead_ = true;
        flags_ = flags;
        emit changed();
        return;
    }
    assign(flags_, flags);
}

PermissionsModel::~PermissionsModel() {
    if (poll_) poll_->beat.stop();
}

void PermissionsModel::startPolling(std::chrono::milliseconds interval) {
    // Without a probe the grants are the session's, read on the UI thread.
    if (poll_ || !services_.probe) return;
    poll_ = std::make_shared<Poll>();
    poll_->probe = services_.probe;
    poll_->owner = this;
    poll_->applied(flags_);
    poll_->beat.start(interval, [poll = std::weak_ptr<Poll>(poll_)] {
        if (auto alive = poll.lock()) alive->read();
    });
}

void PermissionsModel::refresh(std::function<void()> then) {
    if (!services_.probe) {
        // The session's own grants come from the application object: no I/O.
        apply(desktopPermissions());
        if (then) then();
        return;
    }
    if (then) afterRead_.push_back(std::move(then));
    const std::uint64_t reading = ++reads_;
    runOffUi(this, services_.probe, [this, reading](Outcome<PermissionFlags> outcome) {
        if (reading != reads_) return;
        // A probe that failed leaves the grants as they were last read.
        if (outcome.value) {
            apply(*outcome.value);
            if (poll_) poll_->applied(flags_);
        }
        auto waiting = std::move(afterRead_);
        afterRead_.clear();
        for (auto& next : waiting) next();
    });
}

}  // namespace vd::app
