#pragma once

// Escape in a search field: while it holds text, Escape clears it (as its
// clear button does) and the field keeps the focus; in an empty field the
// key goes on to the window. While the field holds text it claims Escape
// before any shortcut of the window.

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>

#include <functional>
#include <utility>

namespace vd::app {

class SearchEscape : public QObject {
public:
    // CLEARED runs after the field is emptied (the search's own reset).
    SearchEscape(QLineEdit* field, std::function<void()> cleared)
        : QObject(field), field_(field), cleared_(std::move(cleared)) {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (watched != field_ || (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool escape =
            key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (!escape || field_->text().isEmpty()) return false;
        key->accept();
        if (type == QEvent::KeyPress) {
            field_->clear();
            if (cleared_) cleared_();
        }
        return true;
    }

private:
    QLineEdit* field_;
    std::function<void()> cleared_;
};

}  // namespace vd::app
