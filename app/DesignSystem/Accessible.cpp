#include "app/DesignSystem/Accessible.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimeZone>
#include <QToolButton>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <memory>

#include "platform/text/LocaleText.hpp"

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

// Anything whose action opens a list of choices: Show Menu and Press both
// open it, and only while the widget is enabled.
class OpensChoices : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) names << showMenuAction() << pressAction();
        return names << QAccessibleWidget::actionNames();
    }
    QString localizedActionDescription(const QString& action) const override {
        if (action == showMenuAction() || action == pressAction()) return QStringLiteral("Open the list of choices");
        return QAccessibleWidget::localizedActionDescription(action);
    }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) return QAccessibleWidget::doAction(action);
        if (widget()->isEnabled()) openChoices();
    }

protected:
    virtual void openChoices() = 0;
};

// A list: its name what it chooses, its choice the value; its action opens
// the choices, which are its child.
constexpr const char* kList = "vdAccessibleList";

class ListAccessible : public OpensChoices {
public:
    explicit ListAccessible(QComboBox* list) : OpensChoices(list, QAccessible::ComboBox) {}

    QComboBox* list() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return list()->isEditable() ? list()->lineEdit()->text() : list()->currentText();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = list()->view() && list()->view()->isVisible();
        s.editable = list()->isEditable();
        return s;
    }
    int childCount() const override { return (list()->view() ? 1 : 0) + (list()->isEditable() ? 1 : 0); }
    QAccessibleInterface* child(int index) const override {
        if (index == 0 && list()->view()) return QAccessible::queryAccessibleInterface(list()->view());
        if (index == childCount() - 1 && list()->isEditable())
            return QAccessible::queryAccessibleInterface(list()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        if (list()->view() && child->object() == list()->view()) return 0;
        if (list()->isEditable() && child->object() == list()->lineEdit()) return childCount() - 1;
        return -1;
    }

protected:
    void openChoices() override {
        if (list()->view() && list()->view()->isVisible()) {
            list()->hidePopup();
        } else {
            list()->showPopup();
        }
    }
};

// A date picker: no number value (there is none), Increase and Decrease of
// its own, its text that of its field.
constexpr const char* kDates = "vdAccessibleDates";

class DatesAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit DatesAccessible(QDateTimeEdit* picker) : QAccessibleWidget(picker, QAccessible::SpinBox) {}

    QDateTimeEdit* picker() const { return static_cast<QDateTimeEdit*>(widget()); }
    // Qt keeps a picker's own field out of the tree: its text is read here.
    QLineEdit* field() const { return picker()->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly); }

    // QAccessibleTextInterface, over the field.
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !field() || !field()->hasSelectedText()) return;
        *start = field()->selectionStart();
        *end = *start + field()->selectionLength();
    }
    int selectionCount() const override { return field() && field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0 && field()) field()->deselect();
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0 && field()) field()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return field() ? field()->cursorPosition() : 0; }
    void setCursorPosition(int position) override {
        if (field()) field()->setCursorPosition(position);
    }
    QString text(int start, int end) const override {
        return field() ? field()->text().mid(start, end - start) : QString();
    }
    int characterCount() const override { return field() ? static_cast<int>(field()->text().size()) : 0; }
    QRect characterRect(int offset) const override {
        QLineEdit* f = field();
        if (!f || offset < 0 || offset >= f->text().size()) return {};
        const QFontMetrics metrics = f->fontMetrics();
        const QRect box = f->contentsRect();
        const int x = box.left() + metrics.horizontalAdvance(f->text().left(offset));
        const int w = metrics.horizontalAdvance(f->text().at(offset));
        const QRect local(x, box.top() + (box.height() - metrics.height()) / 2, w, metrics.height());
        return QRect(f->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return field() ? field()->cursorPositionAt(field()->mapFromGlobal(point)) : -1;
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return QString();
    }

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Value) return QAccessibleWidget::text(t);
        const QDateTime at = picker()->dateTime();
        const QLocale locale = picker()->locale();
        QString out = locale.toString(at.date(), QLocale::LongFormat);
        if (picker()->displayedSections() & QDateTimeEdit::TimeSections_Mask) {
            // The time of day reads as the program writes it everywhere else
            // (ICU's short style, no seconds), where Qt's short format of the C
            // locale carries seconds the picker does not show.
            const unicode::TimePoint point{std::chrono::milliseconds(at.toMSecsSinceEpoch())};
            // ICU knows Qt's "C" by its own name for it.
            const std::string name = locale == QLocale::c() ? "en_US_POSIX" : locale.name().toStdString();
            const unicode::CalendarZone zone{name, at.timeZone().id().toStdString()};
            out += QLatin1Char(' ') + QString::fromStdString(unicode::formatShortTime(point, zone));
        }
        return out;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled() && !picker()->isReadOnly()) names << increaseAction() << decreaseAction();
        return names << QAccessibleWidget::actionNames();
    }
    QString localizedActionDescription(const QString& action) const override {
        if (action == increaseAction()) return QStringLiteral("Later by one ") + sectionName();
        if (action == decreaseAction()) return QStringLiteral("Earlier by one ") + sectionName();
        return QAccessibleWidget::localizedActionDescription(action);
    }
    void doAction(const QString& action) override {
        const int step = action == increaseAction() ? 1 : action == decreaseAction() ? -1 : 0;
        if (step == 0) return QAccessibleWidget::doAction(action);
        if (!widget()->isEnabled() || picker()->isReadOnly()) return;
        // With the keyboard there, the part its Up and Down step (where the
        // cursor is); otherwise the day.
        if (!picker()->hasFocus() || picker()->currentSection() == QDateTimeEdit::NoSection)
            picker()->setCurrentSection(QDateTimeEdit::DaySection);
        picker()->stepBy(step);
    }

private:
    QString sectionName() const {
        if (!picker()->hasFocus()) return QStringLiteral("day");
        switch (picker()->currentSection()) {
            case QDateTimeEdit::YearSection: return QStringLiteral("year");
            case QDateTimeEdit::MonthSection: return QStringLiteral("month");
            case QDateTimeEdit::HourSection: return QStringLiteral("hour");
            case QDateTimeEdit::MinuteSection: return QStringLiteral("minute");
            case QDateTimeEdit::SecondSection: return QStringLiteral("second");
            default: return QStringLiteral("day");
        }
    }
};

// A button that opens a menu of choices and shows the one chosen: its name
// what it chooses, the choice shown its value; its action opens the menu.
constexpr const char* kChoice = "vdAccessibleChoice";
// A button that draws its choice itself: how its value is read and its
// choices opened.
constexpr const char* kChoiceFace = "vdAccessibleChoiceFace";

struct ChoiceFace {
    std::function<QString()> value;
    std::function<void()> open;
};
using SharedChoice = std::shared_ptr<const ChoiceFace>;

class ChoiceAccessible : public OpensChoices {
public:
    explicit ChoiceAccessible(QAbstractButton* button) : OpensChoices(button, QAccessible::ButtonMenu) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    SharedChoice face() const { return widget()->property(kChoiceFace).value<SharedChoice>(); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            const SharedChoice drawn = face();
            return drawn && drawn->value ? drawn->value().trimmed() : withoutMnemonic(button()->text()).trimmed();
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.hasPopup = true;
        return s;
    }

protected:
    void openChoices() override {
        // A menu runs until it is closed: opened once the screen reader has
        // its answer, not inside the call that asked for it.
        QMetaObject::invokeMethod(
            button(),
            [held = QPointer<QAbstractButton>(button()), drawn = face()] {
                if (!held) return;
                if (drawn && drawn->open) {
                    drawn->open();
                } else if (auto* tool = qobject_cast<QToolButton*>(held.data())) {
                    tool->showMenu();
                } else if (auto* push = qobject_cast<QPushButton*>(held.data())) {
                    push->showMenu();
                }
            },
            Qt::QueuedConnection);
    }
};

QAccessibleInterface* faceFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (object->property(kChoice).toBool()) return new ChoiceAccessible(static_cast<QAbstractButton*>(object));
    if (object->property(kList).toBool()) return new ListAccessible(static_cast<QComboBox*>(object));
    if (object->property(kDates).toBool()) return new DatesAccessible(static_cast<QDateTimeEdit*>(object));
    const QVariant held = object->property(kFace);
    if (!held.isValid()) return nullptr;
    auto* face = new FaceAccessible(static_cast<QWidget*>(object), held.value<SharedFace>());
    object->setProperty(kMade, QVariant::fromValue(static_cast<void*>(static_cast<QAccessibleInterface*>(face))));
    return face;
}

void installFaceFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(faceFactory);
        return true;
    }();
    (void)installed;
}

// Gives WIDGET the face marked by PROPERTY. Qt makes a face the first time
// anything is said about a widget (a list's first item, a picker's first
// date): one made before the mark is dropped, so the next question meets ours.
template <typename Face>
void markFace(QWidget* widget, const char* property) {
    installFaceFactory();
    widget->setProperty(property, true);
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
    if (made && !dynamic_cast<Face*>(made)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace

void setAccessibleFace(QWidget* widget, AccessibleFace face) {
    installFaceFactory();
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

void nameList(QComboBox* list, const QString& name) {
    markFace<ListAccessible>(list, kList);
    list->setAccessibleName(name);
}

void stepDatesByActions(QDateTimeEdit* picker) { markFace<DatesAccessible>(picker, kDates); }

void nameChoice(QAbstractButton* button, const QString& name) {
    markFace<ChoiceAccessible>(button, kChoice);
    button->setAccessibleName(name);
}

void nameChoice(QAbstractButton* button, const QString& name, std::function<QString()> value,
                std::function<void()> open) {
    button->setProperty(kChoiceFace,
                        QVariant::fromValue(SharedChoice(std::make_shared<const ChoiceFace>(
                            ChoiceFace{std::move(value), std::move(open)}))));
    nameChoice(button, name);
}

}  // namespace vd::app
