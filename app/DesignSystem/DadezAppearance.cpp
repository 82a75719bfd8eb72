#include "app/DesignSystem/DadezAppearance.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QPalette>
#include <QSettings>
#include <QWidget>

namespace vd::app {
namespace {

constexpr const char* kOverrideProperty = "vdAppearance";  // 0 none, 1 light, 2 dark

std::optional<Appearance> g_applicationAppearance;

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
        for (const char* method : {"ReadOne", "Read"}) {
            QDBusMessage call = QDBusMessage::createMethodCall(service, path, iface, QString::fromLatin1(method));
            call.setArguments(args);
            const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
            g_portal.known = true;
            g_portal.appearance = fromPortalValue(reply.arguments().first()).value_or(Appearance::light);
            break;
        }
        bus.connect(service, path, iface, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QString, QString, QDBusVariant)));
    }

public slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) return;
        g_portal.known = true;
        g_portal.appearance = fromPortalValue(value.variant()).value_or(Appearance::light);
        if (g_applicationAppearance) return;
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            for (QWidget* w : app->topLevelWidgets()) w->update();
        emit DadezAppearance::instance()->changed();
    }
};

DadezAppearance::DadezAppearance(QObject* parent) : QObject(parent) {}

DadezAppearance* DadezAppearance::instance() {
    static DadezAppearance* self = [] {
        auto* n = new DadezAppearance(QCoreApplication::instance());
        auto* listener = new PortalListener(n);
        listener->readOnce();
        return n;
    }();
    return self;
}

QString DadezAppearance::storedChoice() {
    QSettings settings;
    return settings.value(QLatin1String(settingsKey), QStringLiteral("system")).toString();
}

void DadezAppearance::store(const QString& choice) {
    QSettings settings;
    settings.setValue(QLatin1String(settingsKey), choice);
    settings.sync();
}

std::optional<Appearance> DadezAppearance::current() {
    QSettings settings;
    const QVariant v = settings.value(QLatin1String(settingsKey));
    if (!v.isValid()) return std::nullopt;
    return fromChoice(v.toString());
}

void DadezAppearance::apply() {
    instance();
    g_applicationAppearance = current();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        for (QWidget* w : app->topLevelWidgets()) {
            setAppearance(w, current());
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
    widget->update();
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
        const QPalette palette = QGuiApplication::palette();
        return palette.color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
    }
    return Appearance::light;
}

Appearance DadezAppearance::effective(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto own = ownAppearance(w)) return *own;
        if (w->isWindow()) break;
    }
    if (g_applicationAppearance) return *g_applicationAppearance;
    return systemAppearance();
}

QColor AdaptiveColor::resolve(const QWidget* widget) const {
    if (isFixed()) return QColor::fromRgba(dark);
    return resolve(DadezAppearance::effective(widget));
}

QColor AdaptiveColor::resolve() const {
    if (isFixed()) return QColor::fromRgba(dark);
    return resolve(DadezAppearance::effective(nullptr));
}

}  // namespace vd::app

#include "DadezAppearance.moc"
