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

// The environment's switches reach the engine as the engine would have read them, the reader's
// come once, and the one list of script flags the engine reads holds both (the environment's
// last, so that they win).
TEST(WebEngineSwitches, TheEnvironmentsAreKeptAndOursAddedOnce)
{
    const SwitchesCase cases[] = {
        {"none", "", "--enable-low-end-device-mode --js-flags=--no-optimize-for-size"},
        {"only spaces", "  ", "--enable-low-end-device-mode --js-flags=--no-optimize-for-size"},
        {"the tests' own", "--disable-gpu",
         "--disable-gpu --enable-low-end-device-mode --js-flags=--no-optimize-for-size"},
        {"already there", "--enable-low-end-device-mode  --disable-gpu",
         "--disable-gpu --enable-low-end-device-mode --js-flags=--no-optimize-for-size"},
        {"a longer switch of the same start", "--enable-low-end-device-mode-x",
         "--enable-low-end-device-mode-x --enable-low-end-device-mode "
         "--js-flags=--no-optimize-for-size"},
        {"script flags", "--js-flags=--expose-gc --disable-gpu",
         "--disable-gpu --enable-low-end-device-mode "
         "\"--js-flags=--no-optimize-for-size --expose-gc\""},
        {"quoted script flags", "--js-flags=\"--expose-gc --optimize-for-size\"",
         "--enable-low-end-device-mode "
         "\"--js-flags=--no-optimize-for-size --expose-gc --optimize-for-size\""},
        {"two lists of script flags, the engine reads the last",
         "--js-flags=--expose-gc --js-flags=--no-opt",
         "--enable-low-end-device-mode \"--js-flags=--no-optimize-for-size --no-opt\""},
        {"empty script flags",
         "--js-flags=", "--enable-low-end-device-mode --js-flags=--no-optimize-for-size"},
        {"a quoted value elsewhere", "--user-agent=\"a b\"",
         "\"--user-agent=a b\" --enable-low-end-device-mode --js-flags=--no-optimize-for-size"},
    };
    for (const SwitchesCase &c : cases)
        EXPECT_EQ(app::readerEngineSwitches(c.given), c.expected) << c.name;
}

// Given again to itself (a second start within the same environment), the list stays as it is.
TEST(WebEngineSwitches, TheEngineReadsThemFromItsVariableOnce)
{
    const QByteArray before = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --js-flags=--expose-gc");
    app::useReaderEngineSwitches();
    const QByteArray once = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    app::useReaderEngineSwitches();
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), once);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", before);
}
