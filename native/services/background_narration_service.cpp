#include "background_narration_service.h"

#include <cmath>

namespace {

QString textOr(const QJsonValue &value, const QString &fallback)
{
    return value.isString() ? value.toString() : fallback;
}

// The rate the controls show: the desktop's media players take no rate of 0, nor one outside
// the range they are told.
double shownRate(const QJsonValue &value)
{
    const double rate = value.isDouble() ? value.toDouble() : 1.0;
    if (!std::isfinite(rate) || rate <= 0.0)
        return 1.0;
    return std::clamp(rate, NowPlaying::kMinimumRate, NowPlaying::kMaximumRate);
}

} // namespace

BackgroundNarrationService::BackgroundNarrationService(QDBusConnection bus)
    : nowPlaying_(std::move(bus), [this](const QString &command, std::optional<double> seconds) {
        QJsonObject value{{QStringLiteral("command"), command}};
        if (seconds)
            value.insert(QStringLiteral("seekOffset"), *seconds);
        if (events())
            events()(QStringLiteral("command"), value);
    })
{}

void BackgroundNarrationService::configure(const ReaderCall &call)
{
    const QJsonObject &options = call.options();
    nowPlaying_.setTrack(NowPlaying::Track{
        textOr(options.value(QStringLiteral("title")), QStringLiteral("Tessik Reader")),
        textOr(options.value(QStringLiteral("author")), QString())});
    call.resolve({});
}

void BackgroundNarrationService::setPlaybackState(const ReaderCall &call)
{
    const QJsonObject &options = call.options();
    const QString state = textOr(options.value(QStringLiteral("state")), QStringLiteral("stopped"));
    if (state == QStringLiteral("stopped"))
        nowPlaying_.hide();
    else
        nowPlaying_.show(state == QStringLiteral("playing"),
                         shownRate(options.value(QStringLiteral("playbackRate"))));
    call.resolve({});
}

void BackgroundNarrationService::clear(const ReaderCall &call)
{
    nowPlaying_.hide();
    nowPlaying_.setTrack(std::nullopt);
    call.resolve({});
}
