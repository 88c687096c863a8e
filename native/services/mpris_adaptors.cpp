#include "mpris_adaptors.h"

#include "now_playing.h"

#include <QGuiApplication>

MprisRootAdaptor::MprisRootAdaptor(NowPlaying *parent)
    : QDBusAbstractAdaptor(parent)
{}

QString MprisRootAdaptor::identity() const
{
    return QStringLiteral("Tessik Reader");
}

QString MprisRootAdaptor::desktopEntry() const
{
    return QGuiApplication::desktopFileName();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(NowPlaying *parent)
    : QDBusAbstractAdaptor(parent)
{}

NowPlaying *MprisPlayerAdaptor::nowPlaying() const
{
    return static_cast<NowPlaying *>(parent());
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return nowPlaying()->playing() ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

double MprisPlayerAdaptor::rate() const
{
    return nowPlaying()->rate();
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return nowPlaying()->metadata();
}

double MprisPlayerAdaptor::minimumRate() const
{
    return NowPlaying::kMinimumRate;
}

double MprisPlayerAdaptor::maximumRate() const
{
    return NowPlaying::kMaximumRate;
}

void MprisPlayerAdaptor::Play()
{
    nowPlaying()->press(QStringLiteral("play"));
}

void MprisPlayerAdaptor::Pause()
{
    nowPlaying()->press(QStringLiteral("pause"));
}

void MprisPlayerAdaptor::PlayPause()
{
    nowPlaying()->togglePlayPause();
}

// Narration that stops is only paused: the place is kept, as the footer's pause keeps it.
void MprisPlayerAdaptor::Stop()
{
    nowPlaying()->press(QStringLiteral("pause"));
}

void MprisPlayerAdaptor::Seek(qlonglong offset)
{
    if (offset == 0)
        return;
    const double seconds = std::abs(static_cast<double>(offset)) / 1'000'000.0;
    nowPlaying()->press(offset < 0 ? QStringLiteral("seekBackward") : QStringLiteral("seekForward"),
                        seconds);
}
