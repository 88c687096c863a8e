#include "platform/webview/web_engine_switches.h"

#include <QtGlobal>

#include <gtest/gtest.h>

namespace {

struct SwitchesCase
{
    const char *name;
    QByteArray given;
    QByteArray expected;
};

} // namespace

// The environment's switches reach the engine unchanged, the reader's come after them, once.
TEST(WebEngineSwitches, TheEnvironmentsComeFirstAndOursOnce)
{
    const SwitchesCase cases[] = {
        {"none", "", "--enable-low-end-device-mode"},
        {"only spaces", "  ", "--enable-low-end-device-mode"},
        {"the tests' own", "--disable-gpu", "--disable-gpu --enable-low-end-device-mode"},
        {"a value with spaces", "--js-flags=\"--expose-gc --no-opt\"",
         "--js-flags=\"--expose-gc --no-opt\" --enable-low-end-device-mode"},
        {"already there", "--disable-gpu  --enable-low-end-device-mode",
         "--disable-gpu  --enable-low-end-device-mode"},
        {"a longer switch of the same start", "--enable-low-end-device-mode-x",
         "--enable-low-end-device-mode-x --enable-low-end-device-mode"},
    };
    for (const SwitchesCase &c : cases)
        EXPECT_EQ(app::readerEngineSwitches(c.given), c.expected) << c.name;
}

// What the engine reads when it starts is what the function gives.
TEST(WebEngineSwitches, TheEngineReadsThemFromItsVariable)
{
    const QByteArray before = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    app::useReaderEngineSwitches();
    app::useReaderEngineSwitches();
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--disable-gpu --enable-low-end-device-mode");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", before);
}
