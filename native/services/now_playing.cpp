#include "now_playing.h"

#include "asset_bundle.h"
#include "mpris_adaptors.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kAppName = QStringLiteral("Tessik Reader");

// The installed picture the desktop shows beside the book, when there is one.
QString artworkUrl()
{
    static const QString url = [] {
        const QFileInfo artwork(QDir(channels::AssetBundle::defaultRoot())
                                    .filePath(QStringLiteral(TESSIK_ARTWORK_FILE)));
        return artwork.isFile() ? QUrl::fromLocalFile(artwork.absoluteFilePath()).toString()
                                : QString();
    }();
    return url;
}

} // namespace

NowPlaying::NowPlaying(QDBusConnection bus, Command command, QObject *parent)
    : QObject(parent)
    , bus_(std::move(bus))
    , command_(std::move(command))
{
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    bus_.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors);
}

NowPlaying::~NowPlaying()
{
    hide();
    bus_.unregisterObject(kObjectPath);
}

void NowPlaying::setTrack(std::optional<Track> track)
{
    track_ = std::move(track);
}

void NowPlaying::show(bool playing, double rate)
{
    shown_ = track_;
    playing_ = playing;
    rate_ = rate;
    active_ = true;
    if (owned_.isEmpty() && bus_.isConnected()) {
        // A second reader running at the same time takes a name of its own, as MPRIS2 asks.
        const QString instance =
            kBusName + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
        for (const QString &name : {kBusName, instance}) {
            if (bus_.registerService(name)) {
                owned_ = name;
                break;
            }
        }
    }
    changed({QStringLiteral("PlaybackStatus"), QStringLiteral("Rate"), QStringLiteral("Metadata")});
}

void NowPlaying::hide()
{
    active_ = false;
    if (!owned_.isEmpty()) {
        bus_.unregisterService(owned_);
        owned_.clear();
    }
}

QVariantMap NowPlaying::metadata() const
{
    const Track track = shown_.value_or(Track{kAppName, QString()});
    QVariantMap map{{QStringLiteral("mpris:trackid"),
                     QVariant::fromValue(
                         QDBusObjectPath(QStringLiteral("/com/corvanto/tessikreader/narration")))},
                    {QStringLiteral("xesam:title"), track.title},
                    {QStringLiteral("xesam:artist"),
                     track.author.isEmpty() ? QStringList() : QStringList{track.author}},
                    {QStringLiteral("xesam:album"), kAppName}};
    if (const QString art = artworkUrl(); !art.isEmpty())
        map.insert(QStringLiteral("mpris:artUrl"), art);
    return map;
}

void NowPlaying::press(const QString &command, std::optional<double> seconds)
{
    if (!active_)
        return;
    if (command == QStringLiteral("play") || command == QStringLiteral("pause")) {
        // The controls show the press at once, before the narration answers it.
        playing_ = command == QStringLiteral("play");
        changed({QStringLiteral("PlaybackStatus")});
    }
    command_(command, seconds);
}

void NowPlaying::togglePlayPause()
{
    press(playing_ ? QStringLiteral("pause") : QStringLiteral("play"));
}

void NowPlaying::changed(const QStringList &properties)
{
    if (owned_.isEmpty())
        return;
    const MprisPlayerAdaptor *player = findChild<MprisPlayerAdaptor *>();
    QVariantMap values;
    for (const QString &name : properties)
        values.insert(name, player->property(name.toUtf8().constData()));
    QDBusMessage signal =
        QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << values << QStringList();
    bus_.send(signal);
}
