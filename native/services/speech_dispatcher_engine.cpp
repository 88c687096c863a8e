/*
 * Turns text into daemon messages and daemon notifications into speech signals. Calls travel
 * through call to the daemon's thread, and their answers come back through Link to the engine's
 * thread, where answered keeps the timeout and said binds a message number to the utterance.
 * Notifications find their Link in a registry by client id and end in notified, which filters them
 * by message. An utterance passes from saying_ to message_ to heard_, and forget clears all three.
 * Giving up cuts the Link first, so late answers find no engine.
 */
#include "speech_dispatcher_engine.h"

#include "speech_markup.h"

#include <QMetaObject>

#include <libspeechd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace {

// Long enough for the first mark to follow the beginning, which the daemon sends together.
constexpr std::chrono::milliseconds kMarklessVoice{2000};
// The longest a closing engine waits for its cancel and close to be answered.
constexpr std::chrono::milliseconds kCloseBound{1000};

} // namespace

// Outlives the engine through shared ownership by queued tasks and the registry, so a thread that
// is still blocked never reaches a destroyed engine.
struct SpeechDispatcherEngine::Link
{
    explicit Link(SpeechDispatcherEngine *owner)
        : engine(owner)
    {}

    // Runs `then` on the engine's thread, unless the engine has let go by then.
    void post(Then then)
    {
        // Held until the call is queued: letGo takes the same mutex, so the engine cannot be
        // destroyed between the check and the use of its pointer.
        const std::lock_guard lock(mutex);
        if (engine == nullptr)
            return;
        SpeechDispatcherEngine *target = engine;
        QMetaObject::invokeMethod(
            target, [target, then = std::move(then)] { then(*target); }, Qt::QueuedConnection);
    }

    void letGo()
    {
        const std::lock_guard lock(mutex);
        engine = nullptr;
    }

    std::mutex mutex;
    SpeechDispatcherEngine *engine; // none once it lets go
    // Touched on the daemon's thread only.
    SPDConnection *spd = nullptr;
    size_t client = 0;
};

namespace {

using SharedLink = std::shared_ptr<SpeechDispatcherEngine::Link>;

// The connections that may receive notifications, by the daemon's client id. The client
// library's callbacks carry no pointer of ours, only that id.
std::mutex &registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: the client library's thread of a connection that was given up may still call
// in while the process ends.
std::map<size_t, SharedLink> &registry()
{
    static auto *links = new std::map<size_t, SharedLink>;
    return *links;
}

// Returns a shared copy, so the link stays valid for the caller even if it is erased from the
// registry right afterwards.
SharedLink linkOf(size_t client)
{
    const std::lock_guard lock(registryMutex());
    const auto found = registry().find(client);
    return found == registry().end() ? nullptr : found->second;
}

SPDConnection *openConnection()
{
    char *error = nullptr;
    SPDConnectionAddress *address = spd_get_default_address(&error);
    free(error);
    error = nullptr;
    // Threaded mode gives the connection its own thread for delivering notifications, and the 1
    // lets the library start the daemon. Null means that no connection was made.
    SPDConnection *connection =
        spd_open2("tessik-reader", "narration", nullptr, SPD_MODE_THREADED, address, 1, &error);
    free(error);
    if (address != nullptr)
        SPDConnectionAddress__free(address);
    return connection;
}

bool notifies(SPDConnection *connection)
{
    return spd_set_data_mode(connection, SPD_DATA_SSML) == 0 &&
           spd_set_notification_on(connection, SPD_BEGIN) == 0 &&
           spd_set_notification_on(connection, SPD_END) == 0 &&
           spd_set_notification_on(connection, SPD_CANCEL) == 0 &&
           spd_set_notification_on(connection, SPD_INDEX_MARKS) == 0;
}

// Must run on the daemon's thread, which owns spd. Does nothing when opening failed or the
// connection was closed before, since spd is then null.
void closeConnection(SpeechDispatcherEngine::Link &link, bool cancel)
{
    if (link.spd == nullptr)
        return;
    {
        // Erased before the close, so that notifications arriving during it find no link. The lock
        // is let go before the library is called, because its callbacks take the same mutex in
        // linkOf.
        const std::lock_guard lock(registryMutex());
        registry().erase(link.client);
    }
    if (cancel)
        spd_cancel(link.spd);
    spd_close(link.spd);
    link.spd = nullptr;
}

} // namespace

SpeechDispatcherEngine::SpeechDispatcherEngine(std::chrono::milliseconds answerBound,
                                               QObject *parent)
    : SpeechEngine(parent)
    , link_(std::make_shared<Link>(this))
    , answerBound_(answerBound)
{
    unanswered_.setSingleShot(true);
    QObject::connect(&unanswered_, &QTimer::timeout, this,
                     [this] { giveUp(Failure::NotAnswering); });
    marklessVoice_.setSingleShot(true);
    marklessVoice_.setInterval(kMarklessVoice);
    QObject::connect(&marklessVoice_, &QTimer::timeout, this, [this] {
        if (message_)
            heard();
    });
    open();
}

SpeechDispatcherEngine::~SpeechDispatcherEngine()
{
    // The default bound of 5000 ms is cut to 1000 ms here, while a bound of 200 ms stays 200 ms. A
    // daemon already given up is not waited for again.
    letGo(givenUp_ ? std::chrono::milliseconds{0} : std::min(answerBound_, kCloseBound));
}

void SpeechDispatcherEngine::open()
{
    // With the default bound the opening has 2 × 5000 = 10000 ms.
    call(answerBound_ * kOpeningBounds, [](const std::shared_ptr<Link> &link) -> Then {
        SPDConnection *connection = openConnection();
        const int client = connection != nullptr ? spd_get_client_id(connection) : -1;
        if (client < 0) {
            if (connection != nullptr)
                spd_close(connection);
            return [](SpeechDispatcherEngine &engine) { engine.giveUp(Failure::Unreachable); };
        }
        // The library takes plain function pointers, so these lambdas capture nothing and pass the
        // client id on to find the engine.
        connection->callback_begin = [](size_t m, size_t c, SPDNotificationType t) {
            if (t == SPD_EVENT_BEGIN)
                post(m, c, Notice::Begin, std::nullopt);
            else if (t == SPD_EVENT_END)
                post(m, c, Notice::End, std::nullopt);
            else if (t == SPD_EVENT_CANCEL)
                post(m, c, Notice::Cancel, std::nullopt);
        };
        connection->callback_end = connection->callback_begin;
        connection->callback_cancel = connection->callback_begin;
        connection->callback_im = [](size_t m, size_t c, SPDNotificationType t, char *mark) {
            if (t != SPD_EVENT_INDEX_MARK || mark == nullptr)
                return;
            // The daemon adds marks of its own; only those the text carries name an offset.
            if (const std::optional<int> offset = markOffset(QByteArrayView(mark)))
                post(m, c, Notice::Mark, offset);
        };
        link->spd = connection;
        link->client = static_cast<size_t>(client);
        {
            const std::lock_guard lock(registryMutex());
            // Registered before notifications are switched on, so that the first one already finds
            // its link.
            registry()[link->client] = link;
        }
        if (!notifies(connection)) {
            closeConnection(*link, false);
            return [](SpeechDispatcherEngine &engine) { engine.giveUp(Failure::Unreachable); };
        }
        return {};
    });
}

void SpeechDispatcherEngine::call(std::chrono::milliseconds bound,
                                  std::function<Then(const std::shared_ptr<Link> &)> task)
{
    // The timer covers the oldest unanswered call. If speak is called while the connection is
    // opening, its 5000 ms start when the opening is answered, not when it was queued.
    unansweredBounds_.push_back(bound);
    if (unansweredBounds_.size() == 1)
        unanswered_.start(bound);
    daemon_.post([link = link_, task = std::move(task)] {
        Then then = task(link);
        // Posted even when the task answers nothing, because answered must remove exactly one
        // bound for each call.
        link->post([then = std::move(then)](SpeechDispatcherEngine &engine) {
            engine.answered();
            if (then)
                then(engine);
        });
    });
}

void SpeechDispatcherEngine::answered()
{
    // An answer queued before the engine let go can still arrive; by then the timer must not be
    // started again.
    if (givenUp_)
        return;
    // Each call has its whole bound from the moment the one before was answered.
    unansweredBounds_.pop_front();
    if (unansweredBounds_.empty())
        unanswered_.stop();
    else
        unanswered_.start(unansweredBounds_.front());
}

void SpeechDispatcherEngine::giveUp(Failure failure)
{
    if (givenUp_)
        return;
    // Set before the signal, so a slot that calls speak at once gets nothing instead of queueing
    // another call.
    givenUp_ = true;
    unanswered_.stop();
    forget(); // a daemon that stopped answering is sent no cancel
    letGo(std::chrono::milliseconds{0});
    emit unavailable(failure);
}

void SpeechDispatcherEngine::abandon()
{
    // Unlike giveUp, this keeps the speaking state for letGo to see, so a cancel is still sent,
    // and no signal is emitted.
    if (givenUp_)
        return;
    givenUp_ = true;
    unanswered_.stop();
    letGo(std::chrono::milliseconds{0});
}

void SpeechDispatcherEngine::letGo(std::chrono::milliseconds bound)
{
    // Read before forget clears both; it decides whether the close is preceded by a cancel.
    const bool speaking = message_.has_value() || saying_.has_value();
    forget();
    link_->letGo();
    // Posted before the release, after which the thread takes no more tasks. It runs behind the
    // calls already queued, so the close comes last.
    daemon_.post([link = link_, speaking] { closeConnection(*link, speaking); });
    daemon_.release(bound);
}

std::optional<SpeechEngine::Utterance> SpeechDispatcherEngine::speak(const QString &text,
                                                                     double rate)
{
    if (givenUp_)
        return std::nullopt;
    stop();
    utterance_ = nextUtterance();
    // Set before the call is queued, so notifications that overtake the answer are kept in early_.
    saying_ = utterance_;
    call(answerBound_,
         [utterance = utterance_, speed = speechDispatcherRate(rate),
          markup = speechMarkup(text)](const std::shared_ptr<Link> &link) -> Then {
             // A missing connection, a refused rate and a refused text all become -1, which said
             // treats as the loss of the daemon.
             const int message = link->spd != nullptr && spd_set_voice_rate(link->spd, speed) == 0
                                     ? spd_say(link->spd, SPD_TEXT, markup.constData())
                                     : -1;
             return [utterance, message](SpeechDispatcherEngine &engine) {
                 engine.said(utterance, message < 0 ? std::nullopt
                                                    : std::optional(static_cast<size_t>(message)));
             };
         });
    return utterance_;
}

void SpeechDispatcherEngine::said(Utterance utterance, std::optional<size_t> message)
{
    // After a stop saying_ is empty, and after a new speak it names a later utterance; both differ
    // from this one.
    if (saying_ != utterance)
        return; // stopped meanwhile: the cancel that follows it silences it
    saying_.reset();
    if (!message) {
        giveUp(Failure::Unreachable);
        return;
    }
    // Set before the replay, since notified compares against it. A slot of taken that calls stop
    // empties early_, and then nothing is replayed.
    message_ = message;
    emit taken(utterance);
    for (const Notification &notification : std::exchange(early_, {}))
        notified(notification);
}

void SpeechDispatcherEngine::stop()
{
    if (!message_ && !saying_)
        return;
    forget(); // the cancel notification this causes is then not the current message's
    call(answerBound_, [](const std::shared_ptr<Link> &link) -> Then {
        if (link->spd != nullptr)
            spd_cancel(link->spd);
        return {};
    });
}

// Leaves utterance_ as it is: speak replaces it, and a notification is matched by message_
// instead.
void SpeechDispatcherEngine::forget()
{
    saying_.reset();
    early_.clear();
    message_.reset();
    heard_ = false;
    heldMarks_.clear();
    marklessVoice_.stop();
}

void SpeechDispatcherEngine::heard()
{
    marklessVoice_.stop();
    // Copied because a slot of started may call speak, which changes utterance_ and clears the
    // held marks.
    const Utterance utterance = utterance_;
    if (!heard_) {
        heard_ = true;
        emit started(utterance);
    }
    for (const int offset : std::exchange(heldMarks_, {}))
        emit boundary(utterance, offset);
}

// Called on the client library's thread. A notification for a client no longer registered is
// dropped.
void SpeechDispatcherEngine::post(size_t message, size_t client, Notice notice,
                                  std::optional<int> offset)
{
    if (const std::shared_ptr<Link> link = linkOf(client))
        link->post([notification = Notification{message, notice, offset}](
                       SpeechDispatcherEngine &engine) { engine.notified(notification); });
}

void SpeechDispatcherEngine::notified(const Notification &notification)
{
    if (saying_) {
        early_.push_back(notification); // perhaps the message being said
        return;
    }
    // An empty message_ equals no number, so after forget the notifications of the old message
    // stop here.
    if (message_ != notification.message)
        return;
    const Utterance utterance = utterance_;
    switch (notification.notice) {
    case Notice::Begin:
        // A mark that came before the beginning already shows that the voice reports marks, so no
        // timer is needed.
        if (!heard_ && heldMarks_.empty())
            marklessVoice_.start();
        break;
    case Notice::Mark:
        marklessVoice_.stop();
        heldMarks_.push_back(*notification.offset);
        // With marks at 0, 6 and 12, the one at 0 is held; the one at 6 makes two and sends
        // started, boundary 0 and boundary 6; the one at 12 goes out at once.
        if (heard_ || heldMarks_.size() > 1)
            heard();
        break;
    case Notice::End:
        // A one-word text has a single mark, still held here: started and its boundary go out
        // before finished.
        heard();
        // Cleared before the signal, so a slot may start the next text without having it forgotten
        // afterwards.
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
