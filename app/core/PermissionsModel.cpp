#include "app/core/PermissionsModel.hpp"

#include <QCoreApplication>
#include <QPointer>

#include <mutex>

#include "app/core/Permissions.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/exec/Executor.hpp"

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

// The beat of startPolling, shared with its tasks on the executor.
struct PermissionsModel::Poll {
    std::function<PermissionFlags()> probe;
    std::chrono::milliseconds interval{0};
    QPointer<PermissionsModel> owner;
    std::mutex lock;
    bool stopped = false;
    // The last grants read: a reading like it is nobody's news.
    PermissionFlags last;
    vd::exec::Executor::Delayed next;

    static void arm(const std::shared_ptr<Poll>& poll) {
        std::lock_guard guard(poll->lock);
        if (poll->stopped) return;
        poll->next = vd::exec::Executor::shared().postAfter(poll->interval, [weak = std::weak_ptr<Poll>(poll)] {
            if (auto strong = weak.lock()) strong->beat(strong);
        });
    }
    void beat(const std::shared_ptr<Poll>& self) {
        std::optional<PermissionFlags> read;
        try {
            read = probe();
        } catch (...) {
        }
        if (read && !(*read == last)) {
            last = *read;
            postToUi([owner = owner, flags = *read] {
                if (owner) owner->assign(owner->flags_, flags);
            });
        }
        arm(self);
    }
};

PermissionsModel::PermissionsModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {}

PermissionsModel::~PermissionsModel() {
    if (!poll_) return;
    std::lock_guard guard(poll_->lock);
    poll_->stopped = true;
    poll_->next.cancel();
}

void PermissionsModel::startPolling(std::chrono::milliseconds interval) {
    // Without a probe the grants are the session's, read on the UI thread.
    if (poll_ || !services_.probe) return;
    poll_ = std::make_shared<Poll>();
    poll_->probe = services_.probe;
    poll_->interval = interval;
    poll_->owner = this;
    poll_->last = flags_;
    Poll::arm(poll_);
}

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
