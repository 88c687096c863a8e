#include "event_loop.h"
#include "platform/host/desktop_appearance.h"
#include "portal_stand_in.h"

#include <QDBusVariant>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using app::DesktopAppearance;
using app::DesktopColorScheme;
using testsupport::waitUntil;

namespace {

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kTextScale = QStringLiteral("text-scaling-factor");

QVariant inVariants(const QVariant &value, int depth)
{
    QVariant wrapped = value;
    for (int i = 0; i < depth; ++i)
        wrapped = QVariant::fromValue(QDBusVariant(wrapped));
    return wrapped;
}

struct SchemeCase
{
    const char *name;
    QVariant value;
    std::optional<DesktopColorScheme> expected;
};

TEST(DesktopAppearanceValues, ColorSchemesAreTheThreeNumbersAndNothingElse)
{
    const SchemeCase cases[] = {
        {"no preference", QVariant(0u), DesktopColorScheme::NoPreference},
        {"dark", QVariant(1u), DesktopColorScheme::Dark},
        {"light", QVariant(2u), DesktopColorScheme::Light},
        {"dark as a signed number", QVariant(1), DesktopColorScheme::Dark},
        {"dark as Read wraps it", inVariants(QVariant(1u), 2), DesktopColorScheme::Dark},
        {"light as ReadOne wraps it", inVariants(QVariant(2u), 1), DesktopColorScheme::Light},
        {"an unknown number", QVariant(3u), std::nullopt},
        {"a negative number", QVariant(-1), std::nullopt},
        {"a name", QVariant(QStringLiteral("dark")), std::nullopt},
        {"a fraction", QVariant(1.0), std::nullopt},
        {"nothing", QVariant(), std::nullopt},
        {"wrapped past any answer's depth", inVariants(QVariant(1u), 5), std::nullopt},
    };
    for (const SchemeCase &c : cases)
        EXPECT_EQ(DesktopAppearance::colorSchemeFrom(c.value), c.expected) << c.name;
}

struct ScaleCase
{
    const char *name;
    QVariant value;
    std::optional<qreal> expected;
};

TEST(DesktopAppearanceValues, TextScalesAreNumbersTheDesktopCanSet)
{
    const ScaleCase cases[] = {
        {"one and a half", QVariant(1.5), 1.5},
        {"the smallest", QVariant(0.5), 0.5},
        {"the largest", QVariant(3.0), 3.0},
        {"as Read wraps it", inVariants(QVariant(1.25), 2), 1.25},
        {"below the smallest", QVariant(0.49), std::nullopt},
        {"above the largest", QVariant(3.01), std::nullopt},
        {"zero", QVariant(0.0), std::nullopt},
        {"not a number", QVariant(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
        {"infinite", QVariant(std::numeric_limits<double>::infinity()), std::nullopt},
        {"a whole number", QVariant(2), std::nullopt},
        {"a text", QVariant(QStringLiteral("1.5")), std::nullopt},
        {"nothing", QVariant(), std::nullopt},
    };
    for (const ScaleCase &c : cases)
        EXPECT_EQ(DesktopAppearance::textScaleFrom(c.value), c.expected) << c.name;
}

TEST(DesktopAppearanceWithoutBus, IsSettledAtOnceWithNothingKnown)
{
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/tessik-bus"), QStringLiteral("tessik-no-bus"));
    ASSERT_FALSE(none.isConnected());
    DesktopAppearance appearance(none);
    EXPECT_TRUE(appearance.settled());
    EXPECT_EQ(appearance.colorScheme(), std::nullopt);
    EXPECT_EQ(appearance.textScale(), std::nullopt);
    QDBusConnection::disconnectFromBus(QStringLiteral("tessik-no-bus"));
}

class DesktopAppearanceOnBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
    }

    std::unique_ptr<PortalStandIn> portal()
    {
        auto standIn = std::make_unique<PortalStandIn>(QStringLiteral("tessik-portal-stand-in"));
        EXPECT_TRUE(standIn->registered());
        return standIn;
    }

    static std::unique_ptr<DesktopAppearance> settledAppearance()
    {
        auto appearance = std::make_unique<DesktopAppearance>(QDBusConnection::sessionBus());
        const bool settled =
            waitUntil([&] { return appearance->settled(); }, DesktopAppearance::kReplyMs + 5000);
        EXPECT_TRUE(settled);
        return appearance;
    }
};

TEST_F(DesktopAppearanceOnBus, ReadsThePortalAndFollowsItsChanges)
{
    const std::unique_ptr<PortalStandIn> standIn = portal();
    standIn->set(kAppearance, kColorScheme, 1u);
    standIn->set(kInterface, kTextScale, 1.5);
    const std::unique_ptr<DesktopAppearance> appearance = settledAppearance();
    EXPECT_EQ(appearance->colorScheme(), DesktopColorScheme::Dark);
    EXPECT_EQ(appearance->textScale(), 1.5);

    int changes = 0;
    QObject::connect(appearance.get(), &DesktopAppearance::changed, [&] { ++changes; });
    standIn->change(kAppearance, kColorScheme, 2u);
    EXPECT_TRUE(waitUntil([&] { return changes == 1; }));
    EXPECT_EQ(appearance->colorScheme(), DesktopColorScheme::Light);

    standIn->change(kInterface, kTextScale, 1.25);
    EXPECT_TRUE(waitUntil([&] { return changes == 2; }));
    EXPECT_EQ(appearance->textScale(), 1.25);

    // Another setting of the same group is none of its business; a value it cannot use makes
    // the setting unknown again. The later change is the marker that the first was delivered.
    standIn->change(kAppearance, QStringLiteral("accent-color"), 0u);
    standIn->change(kAppearance, kColorScheme, QStringLiteral("dark"));
    EXPECT_TRUE(waitUntil([&] { return changes == 3; }));
    EXPECT_EQ(appearance->colorScheme(), std::nullopt);
    EXPECT_EQ(appearance->textScale(), 1.25);

    standIn->change(kInterface, kTextScale, 7.0);
    EXPECT_TRUE(waitUntil([&] { return changes == 4; }));
    EXPECT_EQ(appearance->textScale(), std::nullopt);
}

struct UnusableCase
{
    const char *name;
    bool withPortal;
    bool withSettings;
    PortalStandIn::Answers answers;
};

TEST_F(DesktopAppearanceOnBus, AnAnswerItCannotUseLeavesTheSettingsUnknown)
{
    const UnusableCase cases[] = {
        {"no portal on the bus", false, true, PortalStandIn::Answers::AsThePortal},
        {"a portal without the settings", true, false, PortalStandIn::Answers::AsThePortal},
        {"a value not in a variant", true, true, PortalStandIn::Answers::BareValue},
        {"a portal that never answers", true, true, PortalStandIn::Answers::Never},
    };
    for (const UnusableCase &c : cases) {
        std::unique_ptr<PortalStandIn> standIn;
        if (c.withPortal) {
            standIn = portal();
            standIn->setAnswers(c.answers);
            if (c.withSettings) {
                standIn->set(kAppearance, kColorScheme, 1u);
                standIn->set(kInterface, kTextScale, 1.5);
            }
        }
        const std::unique_ptr<DesktopAppearance> appearance = settledAppearance();
        EXPECT_EQ(appearance->colorScheme(), std::nullopt) << c.name;
        EXPECT_EQ(appearance->textScale(), std::nullopt) << c.name;
        if (standIn) {
            EXPECT_EQ(standIn->reads(), 2) << c.name;
        }
    }
}

} // namespace
