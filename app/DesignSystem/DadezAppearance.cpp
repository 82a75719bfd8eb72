/*
 * Decides whether a widget looks light or dark and gives windows a matching palette. effective
 * asks the widget and its parents for their own setting first, then the application's choice as
 * apply last read it, then the desktop; restyle turns the answer into a palette. instance sets up
 * the shared parts on first use: a listener that takes the desktop's value over D-Bus, and an
 * event filter that restyles windows as they appear. After a new choice is stored, apply must be
 * called to bring it to the open windows, and the changed signal goes out once they are done.
 */
#include "app/DesignSystem/DadezAppearance.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEvent>
#include <QPalette>
#include <QSettings>
#include <QThread>
#include <QWidget>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {
namespace {

constexpr const char* kOverrideProperty = "vdAppearance";  // 0 none, 1 light, 2 dark
constexpr const char* kDesktopProperty = "vdFollowsDesktop";

// The saved choice as of the last apply; empty means the desktop decides.
std::optional<Appearance> g_applicationAppearance;

// What the portal last said. known stays false without an answer, and systemAppearance then judges
// by Qt's palette instead.
struct SystemScheme {
    bool known = false;  // the portal answered
    Appearance appearance = Appearance::light;
};
SystemScheme g_portal;

std::optional<Appearance> fromChoice(const QString& choice) {
    if (choice == QLatin1String("light")) return Appearance::light;
    if (choice == QLatin1String("dark")) return Appearance::dark;
    return std::nullopt;
}

// The portal's color-scheme: 1 prefers dark, 2 prefers light, 0 no preference.
std::optional<Appearance> fromPortalValue(QVariant v) {
    // Read() wraps the value in one more variant than ReadOne().
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    // A value that is not a number and a number other than 1 or 2 both end as no preference, which
    // the callers turn into light.
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    if (!ok) return std::nullopt;
    if (scheme == 1) return Appearance::dark;
    if (scheme == 2) return Appearance::light;
    return std::nullopt;
}

}  // namespace

// Listens to the portal's change signal; lives as long as the notifier.
class PortalListener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void readOnce() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
        const QString iface = QStringLiteral("org.freedesktop.portal.Settings");
        const QVariantList args{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme")};
        // ReadOne is tried first; if the portal answers it with an error, Read asks for the same
        // value. Each call may block for up to a second.
        for (const char* method : {"ReadOne", "Read"}) {
            QDBusMessage call = QDBusMessage::createMethodCall(service, path, iface, QString::fromLatin1(method));
            call.setArguments(args);
            const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
            // Even an answer without a preference counts as known, so light is used then rather
            // than a guess from the palette.
            g_portal.known = true;
            g_portal.appearance = fromPortalValue(reply.arguments().first()).value_or(Appearance::light);
            break;
        }
        // Subscribed even when both reads failed, so a later change still arrives. The slot is
        // found by this text at run time and needs the same argument types.
        bus.connect(service, path, iface, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QString, QString, QDBusVariant)));
    }

public slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) return;
        // Kept before the application's choice is looked at, so a later return to the desktop's
        // look starts from the current value.
        g_portal.known = true;
        g_portal.appearance = fromPortalValue(value.variant()).value_or(Appearance::light);
        if (g_applicationAppearance) return;
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            for (QWidget* w : app->topLevelWidgets()) {
                DadezAppearance::restyle(w);
                w->update();
            }
        emit DadezAppearance::instance()->changed();
    }
};

// Gives every window the palette of its look the first time it is polished,
// so dialogs, menus and popups made anywhere follow the appearance too. A
// combo box's list is a window the box gives the desktop's menu palette
// whenever its own changes, so it takes its look again each time it opens:
// on a dark page it drew light.
class WindowPolisher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        // The filter sees events from the whole application, so the cheap test comes first; it
        // returns false throughout, as the events must still reach their targets.
        if ((type != QEvent::Polish && type != QEvent::Show) || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow()) return false;
        if (type == QEvent::Polish) {
            DadezAppearance::restyle(widget);
        } else if (auto* combo = qobject_cast<QComboBox*>(widget->parentWidget())) {
            const QPalette look = DadezAppearance::palette(DadezAppearance::effective(widget));
            widget->setPalette(look);
            if (combo->view()) combo->view()->setPalette(look);
        }
        return false;
    }
};

DadezAppearance::DadezAppearance(QObject* parent) : QObject(parent) {}

DadezAppearance* DadezAppearance::instance() {
    // Built once and parented to the application object. Nothing run in here may call instance()
    // again, as the static is still being initialised.
    static DadezAppearance* self = [] {
        auto* n = new DadezAppearance(QCoreApplication::instance());
        auto* listener = new PortalListener(n);
        listener->readOnce();
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            app->installEventFilter(new WindowPolisher(n));
        return n;
    }();
    // Windows polished before the first look-up get their palette now (once
    // the instance exists, as restyling asks for it).
    static bool restyledEarlierWindows = false;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Widgets may be touched only in the application's own thread, so a first call from elsewhere
    // leaves this to a later one.
    if (!restyledEarlierWindows && app && QThread::currentThread() == app->thread()) {
        // Set before the loop: restyle calls instance() again, which would otherwise start the
        // loop anew without end.
        restyledEarlierWindows = true;
        for (QWidget* w : app->topLevelWidgets()) restyle(w);
    }
    return self;
}

QString DadezAppearance::storedChoice() {
    QSettings settings;
    return settings.value(QLatin1String(settingsKey), QStringLiteral("system")).toString();
}

void DadezAppearance::store(const QString& choice) {
    QSettings settings;
    settings.setValue(QLatin1String(settingsKey), choice);
    // Writes the setting out now; the look does not change until apply().
    settings.sync();
}

std::optional<Appearance> DadezAppearance::current() {
    QSettings settings;
    const QVariant v = settings.value(QLatin1String(settingsKey));
    // A missing key and "system" give the same result, no choice.
    if (!v.isValid()) return std::nullopt;
    return fromChoice(v.toString());
}

void DadezAppearance::apply() {
    instance();
    // Set first, since effective reads it while the windows are restyled below.
    g_applicationAppearance = current();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        for (QWidget* w : app->topLevelWidgets()) {
            // Also replaces an override that a window had set for itself; windows that follow the
            // desktop are left as they are.
            if (!w->property(kDesktopProperty).toBool()) setAppearance(w, current());
        }
        // Then every window, now that the looks of their parents are set.
        for (QWidget* w : app->topLevelWidgets()) {
            restyle(w);
            w->update();
        }
    }
    emit instance()->changed();
}

std::optional<Appearance> DadezAppearance::applicationAppearance() { return g_applicationAppearance; }

void DadezAppearance::setAppearance(QWidget* widget, std::optional<Appearance> appearance) {
    if (!widget) return;
    const int value = !appearance ? 0 : *appearance == Appearance::light ? 1 : 2;
    if (widget->property(kOverrideProperty).toInt() == value) return;
    widget->setProperty(kOverrideProperty, value);
    // A window is restyled through effective, because with its override cleared it may take the
    // look of its parent; the property must be written by then.
    if (widget->isWindow()) {
        restyle(widget);
    } else if (appearance) {
        widget->setPalette(palette(*appearance));
    } else {
        widget->setPalette(QPalette());  // inherit the window's again
    }
    widget->update();
}

void DadezAppearance::followDesktop(QWidget* window) {
    if (!window) return;
    window->setProperty(kDesktopProperty, true);
    // effective looks at a widget's own override before the desktop mark, so an old one has to go.
    window->setProperty(kOverrideProperty, 0);
    restyle(window);
}

void DadezAppearance::restyle(QWidget* window) {
    if (!window) return;
    instance();
    window->setPalette(palette(effective(window)));
}

QPalette DadezAppearance::palette(Appearance a) {
    QPalette p;
    auto set = [&p, a](QPalette::ColorRole role, const AdaptiveColor& color) {
        p.setColor(QPalette::All, role, color.resolve(a));
    };
    set(QPalette::Window, DadezTheme::canvas);
    set(QPalette::WindowText, Studio::ink);
    set(QPalette::Base, DadezTheme::card);
    set(QPalette::AlternateBase, Studio::soft);
    set(QPalette::Text, Studio::ink);
    set(QPalette::PlaceholderText, Studio::muted);
    set(QPalette::Button, Studio::segmentOn);
    set(QPalette::ButtonText, Studio::ink);
    set(QPalette::BrightText, fixedColor(0xFFFFFF));
    set(QPalette::ToolTipBase, DadezTheme::card);
    set(QPalette::ToolTipText, Studio::ink);
    // Bevels and outlines: separators and control edges in the hairline
    // tones rather than black.
    set(QPalette::Light, Studio::segmentOn);
    set(QPalette::Midlight, Studio::hairlineSoft);
    set(QPalette::Mid, DadezTheme::hairline);
    set(QPalette::Dark, Studio::dashed);
    set(QPalette::Shadow, Studio::dashed);
    // Selections and progress in the brand colour, with text that reads on it.
    set(QPalette::Highlight, DadezTheme::brand);
    set(QPalette::HighlightedText, DadezTheme::adaptive(0x0A0C11, 0xFFFFFF));
    set(QPalette::Link, DadezTheme::brand);
    set(QPalette::LinkVisited, DadezTheme::brand);
    // Must follow the calls above, which set the disabled group as well and would overwrite these.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, Studio::faint.resolve(a));
    }
    return p;
}

std::optional<Appearance> DadezAppearance::ownAppearance(const QWidget* widget) {
    if (!widget) return std::nullopt;
    switch (widget->property(kOverrideProperty).toInt()) {
        case 1: return Appearance::light;
        case 2: return Appearance::dark;
        default: return std::nullopt;
    }
}

Appearance DadezAppearance::systemAppearance() {
    instance();
    if (g_portal.known) return g_portal.appearance;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // This is the application's palette, which restyle leaves alone, so the colours given to
        // windows do not feed back here. A window colour of grey 239 counts as light, one of 35 as
        // dark.
        const QPalette palette = QGuiApplication::palette();
        return palette.color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
    }
    return Appearance::light;
}

Appearance DadezAppearance::effective(const QWidget* widget) {
    // A dialog or popup belongs to the window it was opened from.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        // The nearest setting wins: for a dialog without one, opened from a dark window, the
        // answer is dark even when the application's choice is light. On one widget, the override
        // beats the desktop mark.
        if (auto own = ownAppearance(w)) return *own;
        if (w->property(kDesktopProperty).toBool()) return systemAppearance();
    }
    if (g_applicationAppearance) return *g_applicationAppearance;
    return systemAppearance();
}

QColor AdaptiveColor::resolve(const QWidget* widget) const {
    // A fixed colour is held in dark and needs no look-up.
    if (isFixed()) return QColor::fromRgba(dark);
    // The answer holds for this moment; a colour kept across a change of look has to be resolved
    // again.
    return resolve(DadezAppearance::effective(widget));
}

QColor AdaptiveColor::resolve() const {
    if (isFixed()) return QColor::fromRgba(dark);
    return resolve(DadezAppearance::effective(nullptr));
}

}  // namespace vd::app

#include "DadezAppearance.moc"
