#include "ai/ai_band_channel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace ai {

namespace {

constexpr qsizetype kMaxPost = 1024;

} // namespace

bool AiBandChannel::isBandKey(const QString &key)
{
    static const QRegularExpression keys(QStringLiteral(
        "^ai-(?:(?:copy|add-highlights)-(?:0|[1-9][0-9]{0,5})|add-note|cancel-request|"
        "cancel-highlights|retry|edit|unavailable|page-range|page-text|quick-(?:translate|"
        "explain|summarize|vocabulary|main-points|main-questions))$"));
    return keys.match(key).hasMatch();
}

void AiBandChannel::post(const QString &message)
{
    if (message.size() > kMaxPost) {
        emit refused(QStringLiteral("The band posted a message that is too long."));
        return;
    }
    const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString kind = object.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("ready")) {
        emit ready();
        return;
    }
    if (kind == QLatin1String("drawn") || kind == QLatin1String("complete")) {
        const double index = object.value(QStringLiteral("index")).toDouble(-1);
        if (index >= 0 && index <= INT_MAX && index == int(index)) {
            if (kind == QLatin1String("drawn"))
                emit drawn(int(index));
            else
                emit completed(int(index));
            return;
        }
    }
    if (kind == QLatin1String("tap")) {
        const QString key = object.value(QStringLiteral("key")).toString();
        if (isBandKey(key)) {
            emit tapped(key);
            return;
        }
    }
    emit refused(QStringLiteral("The band posted a message it may not send."));
}

} // namespace ai
