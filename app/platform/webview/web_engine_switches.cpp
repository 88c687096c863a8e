#include "platform/webview/web_engine_switches.h"

#include <QList>
#include <QtGlobal>

#include <utility>

namespace app {

namespace {

constexpr char kSwitchesVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";

// The engine keeps the decoded pictures of chapters already left in shared memory until they
// reach its own limit of 512 MB, so a picture book read through grows the page by that much.
// Low-end mode makes that limit 64 MB and the pictures decoded for the frames being drawn 32 MB;
// on a desktop it keeps the tiles' memory and colour depth as they are.
constexpr char kSmallPictureCaches[] = "--enable-low-end-device-mode";

// Low-end mode also has the script engine favour size over speed, which made a font change of a
// large book about twice as slow; this takes that part back.
constexpr QByteArrayView kScriptFlagsSwitch = "--js-flags=";
constexpr char kScriptSpeed[] = "--no-optimize-for-size";

// The variable's text split as the web engine splits it: at spaces, except inside double quotes,
// which are dropped.
QList<QByteArray> switchesOf(const QByteArray &text)
{
    QList<QByteArray> switches;
    QByteArray current;
    bool quoted = false;
    bool started = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            started = true;
        } else if (c == ' ' && !quoted) {
            if (started)
                switches.append(std::exchange(current, {}));
            started = false;
        } else {
            current.append(c);
            started = true;
        }
    }
    if (started)
        switches.append(current);
    return switches;
}

// A switch as the web engine reads it back: quoted whole when it holds a space.
QByteArray written(const QByteArray &value)
{
    return value.contains(' ') ? '"' + value + '"' : value;
}

// The script flags of the list: ours first, once, then the environment's `theirs`.
QByteArray scriptFlagsWith(const QByteArray &theirs)
{
    QList<QByteArray> flags = theirs.simplified().split(' ');
    flags.removeAll(kScriptSpeed);
    flags.removeAll(QByteArray());
    flags.prepend(kScriptSpeed);
    return flags.join(' ');
}

} // namespace

QByteArray readerEngineSwitches(const QByteArray &given)
{
    QList<QByteArray> switches;
    // The engine reads only the last list of script flags it is given.
    QByteArray scriptFlags = kScriptSpeed;
    for (const QByteArray &each : switchesOf(given)) {
        if (each.startsWith(kScriptFlagsSwitch))
            scriptFlags = scriptFlagsWith(each.mid(kScriptFlagsSwitch.size()));
        else if (each != kSmallPictureCaches)
            switches.append(written(each));
    }
    switches.append(kSmallPictureCaches);
    switches.append(written(kScriptFlagsSwitch.toByteArray() + scriptFlags));
    return switches.join(' ');
}

void useReaderEngineSwitches()
{
    qputenv(kSwitchesVariable, readerEngineSwitches(qgetenv(kSwitchesVariable)));
}

} // namespace app
