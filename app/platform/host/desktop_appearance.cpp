#include "platform/host/desktop_appearance.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <cmath>

namespace app {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kTextScale = QStringLiteral("text-scaling-factor");

// The portal's older "Read" wraps the value in a second variant; "ReadOne" and the signal do not.
// A few levels are unwrapped, never an unbounded chain.
constexpr int kVariantDepth = 3;

QVariant unwrapped(QVariant value)
{
    for (int depth = 0; depth < kVariantDepth; ++depth) {
        if (value.metaType() == QMetaType::fromType<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        else if (value.metaType() == QMetaType::fromType<QDBusArgument>())
            value = qdbus_cast<QDBusVariant>(value.value<QDBusArgument>()).variant();
        else
            return value;
    }
    return QVariant();
}

} // namespace

DesktopAppearance::DesktopAppearance(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , bus_(bus)
{
    if (!bus_.isConnected())
        return;
    // The bus finds the slot by its signature's type names: the variant's must be registered,
    // or the signal is never connected.
    qRegisterMetaType<QDBusVariant>();
    bus_.connect(kPortal, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(kAppearance, kColorScheme);
    read(kInterface, kTextScale);
}

std::optional<DesktopColorScheme> DesktopAppearance::colorSchemeFrom(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    const int type = plain.metaType().id();
    if (type != QMetaType::UInt && type != QMetaType::Int)
        return std::nullopt;
    switch (plain.toLongLong()) {
    case 0:
        return DesktopColorScheme::NoPreference;
    case 1:
        return DesktopColorScheme::Dark;
    case 2:
        return DesktopColorScheme::Light;
    default:
        return std::nullopt;
    }
}

std::optional<qreal> DesktopAppearance::textScaleFrom(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    if (plain.metaType().id() != QMetaType::Double)
        return std::nullopt;
    const double scale = plain.toDouble();
    if (!std::isfinite(scale) || scale < 0.5 || scale > 3.0)
        return std::nullopt;
    return scale;
}

void DesktopAppearance::read(const QString &group, const QString &key)
{
    // "Read" is what every portal version answers; its value comes wrapped twice.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortal, kPortalPath, kSettings, QStringLiteral("Read"));
    call << group << key;
    ++pendingReads_;
    awaited_.insert(group + QLatin1Char('/') + key);
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kReplyMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, group, key](QDBusPendingCallWatcher *done) { answered(done, group, key); });
}

void DesktopAppearance::answered(QDBusPendingCallWatcher *watcher, const QString &group,
                                 const QString &key)
{
    watcher->deleteLater();
    --pendingReads_;
    const bool current = awaited_.remove(group + QLatin1Char('/') + key);
    const QDBusPendingReply<QDBusVariant> reply = *watcher;
    // No portal, no such setting, no answer in time or an answer of another shape: unknown.
    if (current)
        take(group, key, reply.isError() ? QVariant() : reply.argumentAt(0));
    else if (settled())
        emit changed();
}

void DesktopAppearance::settingChanged(const QString &group, const QString &key,
                                       const QDBusVariant &value)
{
    awaited_.remove(group + QLatin1Char('/') + key);
    take(group, key, value.variant());
}

void DesktopAppearance::take(const QString &group, const QString &key, const QVariant &value)
{
    if (group == kAppearance && key == kColorScheme)
        colorScheme_ = colorSchemeFrom(value);
    else if (group == kInterface && key == kTextScale)
        textScale_ = textScaleFrom(value);
    else
        return;
    emit changed();
}

} // namespace app
