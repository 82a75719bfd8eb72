#include "app/MeetingPanel/view/ModalDialogWatch.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace vd::app::panel {

ModalDialogWatch::ModalDialogWatch(std::function<void(bool open)> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {
    // Every window shown or hidden passes here; only modal ones matter.
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

ModalDialogWatch::~ModalDialogWatch() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool ModalDialogWatch::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched->isWidgetType()) {
        const auto* widget = static_cast<QWidget*>(watched);
        // The list of modal windows settles once the event is handled.
        if (widget->isWindow() && widget->windowModality() != Qt::NonModal)
            QMetaObject::invokeMethod(this, &ModalDialogWatch::check, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void ModalDialogWatch::check() {
    const bool open = QGuiApplication::modalWindow() != nullptr;
    if (open == open_) return;
    open_ = open;
    if (changed_) changed_(open);
}

}  // namespace vd::app::panel
