#include "app/DesignSystem/Accessible.hpp"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>

namespace vd::app {
namespace {

using SharedFace = std::shared_ptr<const AccessibleFace>;

// The factory is asked about every object accessibility meets, Qt
// WebEngine's own among them, whose classes carry no type information: a
// widget of ours is known by this property, never by a cast.
constexpr const char* kFace = "vdAccessibleFace";
// The face the factory made for the widget, to tell it from one made before.
constexpr const char* kMade = "vdAccessibleFaceMade";

// A button's text as read aloud: a lone "&" marks a mnemonic, "&&" is one "&".
QString withoutMnemonic(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
            out += text[++i];
        }
    }
    return out;
}

class FaceAccessible : public QAccessibleWidget {
public:
    FaceAccessible(QWidget* widget, SharedFace face) : QAccessibleWidget(widget, face->role), face_(std::move(face)) {}

    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.isEmpty())
            if (auto* button = qobject_cast<QAbstractButton*>(widget())) s = withoutMnemonic(button->text());
        return s;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (face_->checked) {
            s.checkable = true;
            s.checked = face_->checked();
        }
        return s;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled() && face_->press) names << pressAction();
        return names << QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            // Held here: the press may delete the widget, and this face with it.
            const SharedFace face = face_;
            if (widget()->isEnabled() && face->press) face->press();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    SharedFace face_;
};

QAccessibleInterface* faceFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const QVariant held = object->property(kFace);
    if (!held.isValid()) return nullptr;
    auto* face = new FaceAccessible(static_cast<QWidget*>(object), held.value<SharedFace>());
    object->setProperty(kMade, QVariant::fromValue(static_cast<void*>(static_cast<QAccessibleInterface*>(face))));
    return face;
}

}  // namespace

void setAccessibleFace(QWidget* widget, AccessibleFace face) {
    static const bool installed = [] {
        QAccessible::installFactory(faceFactory);
        return true;
    }();
    (void)installed;
    widget->setProperty(kFace,
                        QVariant::fromValue(SharedFace(std::make_shared<const AccessibleFace>(std::move(face)))));
}

void pressWhenChecked(QAbstractButton* button, QAccessible::Role role) {
    QPointer<QAbstractButton> held(button);
    setAccessibleFace(button, {role,
                               [held] {
                                   if (held) held->click();
                               },
                               [held] { return held && held->isChecked(); }});
}

}  // namespace vd::app
