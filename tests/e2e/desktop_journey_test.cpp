// The desktop's appearance through the real executable, driven by its test script: on a private
// session bus where the test serves the desktop's settings portal, "System" turns the window dark
// when the desktop says dark while the window is open, and the desktop's large text makes the
// tab bars taller and their labels longer, and back, as the desktop changes it; with no bus at
// all the window keeps the palette's light look and the default text scale.
#include "portal_stand_in.h"
#include "scripted_run_checks.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int kRunMs = 120000;
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kTextScale = QStringLiteral("text-scaling-factor");

QString shot(const QString &name)
{
    return QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots/" + name;
}

// The mean lightness of a picture's pixels, from 0 (black) to 1 (white).
double meanLightness(const QString &picture)
{
    const QImage image(picture);
    EXPECT_FALSE(image.isNull()) << picture.toStdString();
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            sum += QColor(image.pixel(x, y)).lightnessF();
    }
    return image.isNull() ? 0 : sum / (double(image.width()) * image.height());
}

TEST(DesktopJourneyTest, OnTheBusTheWindowFollowsTheDesktopsDarkPreferenceAndTextScale)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    PortalStandIn portal(QStringLiteral("tessik-desktop-portal"));
    ASSERT_TRUE(portal.registered());
    portal.set(kAppearance, kColorScheme, 0u);
    portal.set(kInterface, kTextScale, 1.5);

    const QString light = shot("desktop-system-light.png");
    const QString dark = shot("desktop-system-dark.png");
    const QString large = shot("desktop-large-text.png");
    const QStringList script{
        "ready",
        // No preference: the palette's light look; large text from the start.
        "property halvo-app dark false",
        "property app-top-navigation height 76",
        "screenshot " + light,
        // The desktop turns dark while the window is open.
        "property halvo-app dark true",
        "screenshot " + dark,
        // A narrow window: the bottom bar, too narrow there for the selected tab's whole label
        // in large text, shows none rather than a cut one; a wider window shows it whole.
        "resize 236 800",
        "click app-tab-words",
        "settled",
        "property app-bottom-navigation height 76",
        "gone app-tab-label-words",
        "resize 600 800",
        "property app-tab-label-words shownLines 1",
        "screenshot " + large,
        // The desktop's text back to its default size.
        "property app-bottom-navigation height 57",
        "property app-tab-label-words shownLines 1",
        "quit",
    };
    const QTemporaryDir home;
    const e2e::ProgramRun run =
        e2e::runScriptedAlongside(QStringLiteral(TESSIK_READER_EXE), {}, home.path(), script,
                                  kRunMs, [&](const e2e::StepLine &line) {
                                      if (!line.ok)
                                          return;
                                      if (line.step == "screenshot " + light)
                                          portal.change(kAppearance, kColorScheme, 1u);
                                      if (line.step == "screenshot " + large)
                                          portal.change(kInterface, kTextScale, 1.0);
                                  });
    e2e::expectEndedWell(run, "executable");
    EXPECT_GT(meanLightness(light), 0.6) << "the light picture";
    EXPECT_LT(meanLightness(dark), 0.4) << "the dark picture";
}

TEST(DesktopJourneyTest, WithoutABusTheWindowKeepsThePalettesLookAndTheDefaultScale)
{
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
    const QString light = shot("desktop-without-bus.png");
    const QStringList script{
        "ready",
        "property halvo-app dark false",
        "property app-top-navigation height 48",
        "screenshot " + light,
        "quit",
    };
    const QTemporaryDir home;
    const e2e::ProgramRun run =
        e2e::runScripted(QStringLiteral(TESSIK_READER_EXE), home.path(), script, kRunMs);
    e2e::expectEndedWell(run, "executable");
    EXPECT_GT(meanLightness(light), 0.6);
}

} // namespace
