#include "platform/webview/web_engine_switches.h"

#include <QList>
#include <QtGlobal>

namespace app {

namespace {

constexpr char kSwitchesVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";

// The engine keeps the decoded pictures of chapters already left in shared memory until they
// reach its own limit of 512 MB, so a picture book read through grows the page by that much.
// Low-end mode makes that limit 64 MB and the pictures decoded for the frames being drawn 32 MB;
// on a desktop it keeps the tiles' memory and colour depth as they are.
constexpr char kSmallPictureCaches[] = "--enable-low-end-device-mode";

} // namespace

QByteArray readerEngineSwitches(const QByteArray &given)
{
    // The environment's own text is passed on as it is (a switch's value may hold spaces).
    if (given.simplified().split(' ').contains(kSmallPictureCaches))
        return given;
    return given.trimmed().isEmpty() ? QByteArray(kSmallPictureCaches)
                                     : given + ' ' + kSmallPictureCaches;
}

void useReaderEngineSwitches()
{
    qputenv(kSwitchesVariable, readerEngineSwitches(qgetenv(kSwitchesVariable)));
}

} // namespace app
