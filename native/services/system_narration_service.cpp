/*
 * Serves the reader's speech requests with one engine, one request at a time. speak checks the
 * options, replaces the current request and keeps its call in pending_ until the engine reports a
 * start, a failure or the timeout. Word boundaries and the end then go out as events under the
 * request's id. Engine signals are matched by utterance number, so those of a replaced request
 * change nothing.
 */
#include "system_narration_service.h"

#include "system_speech.h"

#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

namespace {

const QString kSpeech = QStringLiteral("speech");

bool isRequestId(const QJsonValue &value)
{
    // Anchored whole: "$" alone would also accept a line break after the id.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("system_[a-f0-9-]{36}")));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

// The length is counted before trimming, in UTF-16 units; text of white space alone is refused.
bool isSpeakableText(const QJsonValue &value)
{
    return value.isString() && value.toString().size() <= SystemNarrationService::kMaxTextUnits &&
           !value.toString().trimmed().isEmpty();
}

bool isRate(const QJsonValue &value)
{
    return value.isDouble() && std::isfinite(value.toDouble()) && value.toDouble() >= 0.5 &&
           value.toDouble() <= 3.0;
}

} // namespace

SystemNarrationService::SystemNarrationService(std::unique_ptr<SpeechEngine> engine,
                                               std::chrono::milliseconds startTimeout)
    : engine_(engine ? std::move(engine) : std::make_unique<SystemSpeech>())
{
    timeout_.setSingleShot(true);
    timeout_.setInterval(startTimeout);
    // Without a start in time the pending call is rejected and the engine silenced.
    connect(&timeout_, &QTimer::timeout, this, &SystemNarrationService::stopCurrent);
    connect(engine_.get(), &SpeechEngine::started, this, [this](SpeechEngine::Utterance u) {
        if (!isCurrent(u))
            return;
        timeout_.stop();
        if (pending_) {
            pending_->resolve({});
            pending_.reset();
        }
    });
    connect(engine_.get(), &SpeechEngine::boundary, this,
            [this](SpeechEngine::Utterance u, int charIndex) {
                if (isCurrent(u) && current_ && events())
                    events()(kSpeech, {{QStringLiteral("requestId"), *current_},
                                       {QStringLiteral("status"), QStringLiteral("boundary")},
                                       {QStringLiteral("charIndex"), charIndex}});
            });
    connect(engine_.get(), &SpeechEngine::finished, this,
            [this](SpeechEngine::Utterance u) { finish(u, QStringLiteral("ended")); });
    connect(engine_.get(), &SpeechEngine::cancelled, this,
            [this](SpeechEngine::Utterance u) { finish(u, QStringLiteral("error")); });
    connect(engine_.get(), &SpeechEngine::failed, this, [this](SpeechEngine::Utterance u) {
        if (isCurrent(u))
            stopCurrent();
    });
}

SystemNarrationService::~SystemNarrationService()
{
    // Rejects a call still waiting for its start, so it is not left unanswered.
    stopCurrent();
}

void SystemNarrationService::speak(const ReaderCall &call)
{
    const QJsonObject &options = call.options();
    const QJsonValue text = options.value(QStringLiteral("text"));
    const QJsonValue rate = options.value(QStringLiteral("rate"));
    // Checked before stopCurrent, so an invalid request leaves the current speech running.
    if (!isRequestId(options.value(QStringLiteral("requestId"))) || !isSpeakableText(text) ||
        !isRate(rate)) {
        call.reject(QStringLiteral("Invalid system speech request."));
        return;
    }
    stopCurrent();
    current_ = options.value(QStringLiteral("requestId")).toString();
    pending_ = call;
    utterance_ = engine_->speak(text.toString(), rate.toDouble());
    // The engine took nothing: stopCurrent rejects the call just stored and, with utterance_
    // empty, does not call the engine's stop.
    if (!utterance_) {
        stopCurrent();
        return;
    }
    timeout_.start();
}

void SystemNarrationService::stop(const ReaderCall &call)
{
    const QJsonValue requested = call.options().value(QStringLiteral("requestId"));
    const std::optional<QString> id =
        requested.isString() ? std::optional(requested.toString()) : std::nullopt;
    // A stop that names an earlier request, or none, leaves the current speech alone. The call is
    // resolved either way.
    if (id == current_)
        stopCurrent();
    call.resolve({});
}

void SystemNarrationService::stopCurrent()
{
    timeout_.stop();
    // Remembered before the reset, so that the engine is stopped last, when signals it still sends
    // no longer match.
    const bool speaking = utterance_.has_value();
    current_.reset();
    utterance_.reset();
    if (pending_) {
        pending_->reject(QStringLiteral("Speech cancelled or unavailable."));
        pending_.reset();
    }
    if (speaking)
        engine_->stop();
}

void SystemNarrationService::finish(SpeechEngine::Utterance utterance, const QString &status)
{
    if (!isCurrent(utterance) || !current_)
        return;
    timeout_.stop();
    // Still pending means that no start was reported: the call is rejected, and the event below
    // follows as well.
    if (pending_) {
        pending_->reject(QStringLiteral("System speech could not start."));
        pending_.reset();
    }
    // Copied and cleared before the event goes out, so a handler that asks for the next text finds
    // no current request.
    const QString requestId = *current_;
    current_.reset();
    utterance_.reset();
    if (events())
        events()(kSpeech,
                 {{QStringLiteral("requestId"), requestId}, {QStringLiteral("status"), status}});
}

bool SystemNarrationService::isCurrent(SpeechEngine::Utterance utterance) const
{
    // An empty utterance_ equals no number, so while idle each signal is ignored.
    return utterance_ == utterance;
}
