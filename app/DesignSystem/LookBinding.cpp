/*
 * Keeps colours that stock widgets hold in a palette or style sheet in step with the widget's
 * look. The helpers wrap their change in a callback and hand it to followLook, which attaches a
 * follower object to the widget. The follower runs the callback once when built and again when a
 * check, set off by a widget event or the program-wide signal, finds another look.
 */
#include "app/DesignSystem/LookBinding.hpp"

#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <QWidget>

#include <optional>

#include "app/DesignSystem/DadezAppearance.hpp"

namespace vd::app {
namespace {

// Lives as the widget's child; checks the widget's look on the events after
// which it may have changed and when the program's look is applied.
class LookFollower : public QObject {
public:
    // As a child of the widget the follower is deleted with it, which also ends the connection and
    // the event filter.
    LookFollower(QWidget* widget, std::function<void(QWidget*, Appearance)> apply)
        : QObject(widget), widget_(widget), apply_(std::move(apply)) {
        widget->installEventFilter(this);
        connect(DadezAppearance::instance(), &DadezAppearance::changed, this, [this] { check(); });
        check();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_) {
            switch (event->type()) {
                case QEvent::Show:
                case QEvent::ParentChange:
                case QEvent::PaletteChange:
                case QEvent::Polish: check(); break;
                default: break;
            }
        }
        return false;
    }

private:
    void check() {
        const Appearance look = DadezAppearance::effective(widget_);
        if (last_ == look) return;
        // Stored before the callback runs: a callback that sets the palette raises PaletteChange
        // and re-enters check(), which must then find the look unchanged and return.
        last_ = look;
        apply_(widget_, look);
    }

    QWidget* widget_;
    std::function<void(QWidget*, Appearance)> apply_;
    std::optional<Appearance> last_;
};

}  // namespace

void followLook(QWidget* widget, std::function<void(QWidget*, Appearance)> apply) {
    if (!widget || !apply) return;
    new LookFollower(widget, std::move(apply));
}

void tintText(QWidget* widget, AdaptiveColor color) {
    followLook(widget, [color](QWidget* w, Appearance look) {
        QPalette p = w->palette();
        // The disabled group is left out, so disabled text keeps the colour its palette already
        // had.
        for (const auto group : {QPalette::Active, QPalette::Inactive})
            for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                p.setColor(group, role, color.resolve(look));
        w->setPalette(p);
    });
}

void tintGround(QWidget* widget, AdaptiveColor color) {
    if (widget) widget->setAutoFillBackground(true);
    followLook(widget, [color](QWidget* w, Appearance look) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, color.resolve(look));
        w->setPalette(p);
    });
}

void tokenStyleSheet(QWidget* widget, std::function<QString(Appearance)> sheet) {
    // Checked here because the lambda below is never empty, so followLook's own test could not
    // catch an empty SHEET.
    if (!sheet) return;
    followLook(widget, [sheet = std::move(sheet)](QWidget* w, Appearance look) { w->setStyleSheet(sheet(look)); });
}

}  // namespace vd::app

namespace vd::app {

void plainField(QLineEdit* field, AdaptiveColor text, AdaptiveColor placeholder) {
    if (!field) return;
    field->setFrame(false);
    followLook(field, [text, placeholder](QWidget* w, Appearance look) {
        QPalette p = w->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            p.setColor(group, QPalette::Base, Qt::transparent);
            p.setColor(group, QPalette::Text, text.resolve(look));
            p.setColor(group, QPalette::PlaceholderText, placeholder.resolve(look));
        }
        // The disabled state needs its own clear base, or a disabled field would show a fill; its
        // text colours are left alone.
        p.setColor(QPalette::Disabled, QPalette::Base, Qt::transparent);
        w->setPalette(p);
    });
}

}  // namespace vd::app
