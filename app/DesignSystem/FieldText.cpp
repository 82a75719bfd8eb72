#include "app/DesignSystem/FieldText.hpp"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

namespace vd::app {
namespace {

class StartWhenLeft : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A menu of the field's own (its context menu) is no leaving.
        if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
            // After the field has handled its own focus-out.
            QPointer<QLineEdit> field = qobject_cast<QLineEdit*>(watched);
            QMetaObject::invokeMethod(
                this,
                [field] {
                    if (field && !field->hasFocus()) field->setCursorPosition(0);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

class LeaveOnEscape : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            static_cast<QWidget*>(watched)->clearFocus();
            return true;
        }
        return false;
    }
};

}  // namespace

void showFromStart(QLineEdit* field, const QString& text) {
    // The same text leaves the cursor where it is: the field may be taking
    // keys, and each key comes back from the model as the text it made.
    if (!field || field->text() == text) return;
    field->setText(text);
    field->setCursorPosition(0);
}

void showStartWhenLeft(QLineEdit* field) {
    if (field) field->installEventFilter(new StartWhenLeft(field));
}

void leaveOnEscape(QLineEdit* field) {
    if (field) field->installEventFilter(new LeaveOnEscape(field));
}

}  // namespace vd::app
