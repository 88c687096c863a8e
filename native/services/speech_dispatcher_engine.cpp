#include "speech_dispatcher_engine.h"

#include "speech_markup.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <libspeechd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Long enough for the first mark to follow the beginning, which the daemon sends together.
constexpr std::chrono::milliseconds kMarklessVoice{2000};

// The engines that may receive notifications, by the daemon's client id. The client library's
// callbacks carry no pointer of ours, only that id.
std::mutex &registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: the client library's thread of an abandoned connection may still call in
// while the process ends.
std::map<size_t, QObject *> &registry()
{
    static auto *engines = new std::map<size_t, QObject *>;
    return *engines;
}

} // namespace

struct SpeechDispatcherEngine::Connection
{
    SPDConnection *spd;
};

std::unique_ptr<SpeechDispatcherEngine> SpeechDispatcherEngine::connect()
{
    char *error = nullptr;
    SPDConnectionAddress *address = spd_get_default_address(&error);
    free(error);
    error = nullptr;
    SPDConnection *connection =
        spd_open2("tessik-reader", "narration", nullptr, SPD_MODE_THREADED, address, 1, &error);
    free(error);
    if (address != nullptr)
        SPDConnectionAddress__free(address);
    if (connection == nullptr)
        return nullptr;
    const int client = spd_get_client_id(connection);
    if (client < 0 || spd_set_data_mode(connection, SPD_DATA_SSML) != 0 ||
        spd_set_notification_on(connection, SPD_BEGIN) != 0 ||
        spd_set_notification_on(connection, SPD_END) != 0 ||
        spd_set_notification_on(connection, SPD_CANCEL) != 0 ||
        spd_set_notification_on(connection, SPD_INDEX_MARKS) != 0) {
        spd_close(connection);
        return nullptr;
    }
    std::unique_ptr<SpeechDispatcherEngine> engine(new SpeechDispatcherEngine(
        std::make_unique<Connection>(Connection{connection}), static_cast<size_t>(client)));
    connection->callback_begin = [](size_t m, size_t c, SPDNotificationType t) {
        onEvent(m, c, t);
    };
    connection->callback_end = connection->callback_begin;
    connection->callback_cancel = connection->callback_begin;
    connection->callback_im = [](size_t m, size_t c, SPDNotificationType t, char *mark) {
        onMark(m, c, t, mark);
    };
    return engine;
}

SpeechDispatcherEngine::SpeechDispatcherEngine(std::unique_ptr<Connection> connection,
                                               size_t client)
    : connection_(std::move(connection))
    , client_(client)
{
    marklessVoice_.setSingleShot(true);
    marklessVoice_.setInterval(kMarklessVoice);
    QObject::connect(&marklessVoice_, &QTimer::timeout, this, [this] {
        if (message_)
            heard();
    });
    const std::lock_guard lock(registryMutex());
    registry()[client_] = this;
}

SpeechDispatcherEngine::~SpeechDispatcherEngine()
{
    {
        const std::lock_guard lock(registryMutex());
        registry().erase(client_);
    }
    if (!connection_)
        return;
    // Only a message being spoken is cancelled: a daemon that cannot play sound stops answering
    // after its second cancel.
    if (message_)
        spd_cancel(connection_->spd);
    spd_close(connection_->spd);
}

void SpeechDispatcherEngine::abandon()
{
    if (!connection_)
        return;
    {
        const std::lock_guard lock(registryMutex());
        registry().erase(client_);
    }
    const bool speaking = message_.has_value();
    forget();
    std::thread([connection = std::move(connection_), speaking] {
        if (speaking)
            spd_cancel(connection->spd);
        spd_close(connection->spd);
    }).detach();
}

std::optional<SpeechEngine::Utterance> SpeechDispatcherEngine::speak(const QString &text,
                                                                     double rate)
{
    stop();
    if (!connection_ || spd_set_voice_rate(connection_->spd, speechDispatcherRate(rate)) != 0)
        return std::nullopt;
    const int message = spd_say(connection_->spd, SPD_TEXT, speechMarkup(text).constData());
    if (message < 0)
        return std::nullopt;
    // Notifications are queued to this thread, so none for this message has been handled yet.
    message_ = static_cast<size_t>(message);
    utterance_ = nextUtterance();
    return utterance_;
}

void SpeechDispatcherEngine::stop()
{
    if (!message_)
        return;
    forget(); // the cancel notification this causes is then not the current message's
    if (connection_)
        spd_cancel(connection_->spd);
}

void SpeechDispatcherEngine::forget()
{
    message_.reset();
    heard_ = false;
    heldMarks_.clear();
    marklessVoice_.stop();
}

void SpeechDispatcherEngine::heard()
{
    marklessVoice_.stop();
    const Utterance utterance = utterance_;
    if (!heard_) {
        heard_ = true;
        emit started(utterance);
    }
    for (const int offset : std::exchange(heldMarks_, {}))
        emit boundary(utterance, offset);
}

void SpeechDispatcherEngine::onEvent(size_t message, size_t client, int type)
{
    switch (type) {
    case SPD_EVENT_BEGIN:
        post(message, client, Notice::Begin, std::nullopt);
        break;
    case SPD_EVENT_END:
        post(message, client, Notice::End, std::nullopt);
        break;
    case SPD_EVENT_CANCEL:
        post(message, client, Notice::Cancel, std::nullopt);
        break;
    default:
        break;
    }
}

void SpeechDispatcherEngine::onMark(size_t message, size_t client, int type, char *mark)
{
    if (type != SPD_EVENT_INDEX_MARK || mark == nullptr)
        return;
    // The daemon adds marks of its own; only those the text carries name an offset.
    if (const std::optional<int> offset = markOffset(QByteArrayView(mark)))
        post(message, client, Notice::Mark, offset);
}

void SpeechDispatcherEngine::post(size_t message, size_t client, Notice notice,
                                  std::optional<int> offset)
{
    const std::lock_guard lock(registryMutex());
    const auto found = registry().find(client);
    if (found == registry().end())
        return;
    auto *engine = static_cast<SpeechDispatcherEngine *>(found->second);
    // Queued to the engine itself: if it is deleted first, the call is dropped with it.
    QMetaObject::invokeMethod(
        engine, [engine, message, notice, offset] { engine->notified(message, notice, offset); },
        Qt::QueuedConnection);
}

void SpeechDispatcherEngine::notified(size_t message, Notice notice, std::optional<int> offset)
{
    if (message_ != message)
        return;
    const Utterance utterance = utterance_;
    switch (notice) {
    case Notice::Begin:
        if (!heard_ && heldMarks_.empty())
            marklessVoice_.start();
        break;
    case Notice::Mark:
        marklessVoice_.stop();
        heldMarks_.push_back(*offset);
        if (heard_ || heldMarks_.size() > 1)
            heard();
        break;
    case Notice::End:
        heard();
        forget();
        emit finished(utterance);
        break;
    case Notice::Cancel:
        // Cancelled before it was heard, it never started.
        forget();
        emit cancelled(utterance);
        break;
    }
}
