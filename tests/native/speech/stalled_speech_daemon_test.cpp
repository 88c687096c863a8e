// The system voice against a stand-in speech daemon that speaks the daemon's own protocol (SSIP)
// on its socket and stops answering at a chosen request. Every call to the daemon is made apart
// from the caller's thread, so the event loop keeps running while the daemon holds a request,
// and the narration fails with its error once the bound passes (espeak-ng finds no audio device
// here, so nothing takes over).
#include "event_loop.h"
#include "spoken_narration.h"
#include "system_speech.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
using speechtest::Spoken;

const QString kId = QStringLiteral("system_7c9e6679-7425-40de-944b-e07fc1f90ae7");
const QString kUnavailable = QStringLiteral("Speech cancelled or unavailable.");

// The request a stand-in daemon takes and never answers, nor anything after it.
enum class StallAt {
    ClientName,   // the first request of a connection
    Notification, // once the connection is made, while it is being set up
    SpeakText,    // the text of a message, after the daemon asked for it
    Cancel,       // once a message is being spoken and has reported its first words
};

// Answers like the real daemon, from a thread of its own, one client at a time.
class StandInDaemon
{
public:
    StandInDaemon(const QString &socketPath, StallAt stallAt)
        : stallAt_(stallAt)
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = socketPath.toLocal8Bit();
        std::copy(path.begin(), path.end(), address.sun_path);
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
            throw std::runtime_error("the stand-in daemon cannot listen");
        thread_ = std::thread([this] { serve(); });
    }

    ~StandInDaemon()
    {
        const char end = 0;
        [[maybe_unused]] const auto written = ::write(wake_[1], &end, 1);
        thread_.join();
        for (const int fd : {listener_, wake_[0], wake_[1]})
            ::close(fd);
        // A connection held is left open for the rest of the process, as a daemon that stopped
        // answering leaves it: the client library fails on one that closes under a request.
        if (client_ >= 0 && !stalled_)
            ::close(client_);
    }

    // Whether the request it never answers has come.
    bool stalled() const { return stalled_; }

private:
    void serve()
    {
        for (;;) {
            pollfd fds[2] = {{wake_[0], POLLIN, 0},
                             {client_ >= 0 ? client_ : listener_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[0].revents & POLLIN) != 0)
                return;
            if (client_ < 0) {
                client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            char bytes[4096];
            const ssize_t read = ::read(client_, bytes, sizeof bytes);
            if (read <= 0) {
                ::close(std::exchange(client_, -1));
                received_.clear();
                continue;
            }
            received_.append(bytes, read);
            for (qsizetype end = received_.indexOf("\r\n"); end >= 0 && !stalled_;
                 end = received_.indexOf("\r\n")) {
                const QByteArray line = received_.left(end);
                received_.remove(0, end + 2);
                answer(line);
            }
        }
    }

    void stall() { stalled_ = true; }

    void send(const QByteArray &bytes) const
    {
        [[maybe_unused]] const auto written = ::write(client_, bytes.constData(), bytes.size());
    }

    void event(int code, const QByteArray &last, const QByteArray &extra = {}) const
    {
        const QByteArray head = QByteArray::number(code);
        QByteArray lines = head + "-" + QByteArray::number(message_) + "\r\n" + head + "-1\r\n";
        if (!extra.isEmpty())
            lines += head + "-" + extra + "\r\n";
        send(lines + head + " " + last + "\r\n");
    }

    void answer(const QByteArray &line)
    {
        if (text_) {
            if (line != ".") {
                *text_ += line;
                return;
            }
            if (stallAt_ == StallAt::SpeakText)
                return stall();
            spoken(*std::exchange(text_, std::nullopt));
            return;
        }
        const QByteArray request = line.toUpper();
        if (request.startsWith("SET SELF CLIENT_NAME"))
            return stallAt_ == StallAt::ClientName ? stall() : send("208 OK CLIENT NAME SET\r\n");
        if (request.startsWith("HISTORY GET CLIENT_ID"))
            return send("245-1\r\n245 OK CLIENT ID SENT\r\n");
        if (request.startsWith("SET SELF NOTIFICATION"))
            return stallAt_ == StallAt::Notification ? stall()
                                                     : send("220 OK NOTIFICATION SET\r\n");
        if (request.startsWith("SET SELF SSML_MODE"))
            return send("219 OK SSML MODE SET\r\n");
        if (request.startsWith("SET SELF RATE"))
            return send("203 OK RATE SET\r\n");
        if (request.startsWith("SET SELF PRIORITY"))
            return send("202 OK PRIORITY SET\r\n");
        if (request == "SPEAK") {
            text_ = QByteArray();
            return send("230 OK RECEIVING DATA\r\n");
        }
        if (request.startsWith("CANCEL SELF")) {
            if (stallAt_ == StallAt::Cancel)
                return stall();
            send("213 OK CANCELED\r\n");
            return event(703, "CANCELLED");
        }
        send("300 ERR UNKNOWN COMMAND\r\n");
    }

    // Queues the message, begins it and reports its first two words, then goes quiet as a
    // daemon does while the sound plays.
    void spoken(const QByteArray &markup)
    {
        ++message_;
        send("225-" + QByteArray::number(message_) + "\r\n225 OK MESSAGE QUEUED\r\n");
        event(701, "BEGIN");
        static const QRegularExpression mark(QStringLiteral("<mark name=\"([^\"]+)\""));
        auto marks = mark.globalMatch(QString::fromUtf8(markup));
        for (int word = 0; word < 2 && marks.hasNext(); ++word)
            event(700, "INDEX MARK", marks.next().captured(1).toUtf8());
        if (stallAt_ != StallAt::Cancel)
            event(702, "END");
    }

    const StallAt stallAt_;
    int listener_ = -1;
    int client_ = -1;
    int wake_[2] = {-1, -1};
    QByteArray received_;
    std::optional<QByteArray> text_; // of the message being received
    int message_ = 0;
    std::atomic<bool> stalled_ = false;
    std::thread thread_;
};

void speak(SystemNarrationService &narration, Spoken &spoken, const QString &text)
{
    speechtest::speak(narration, spoken, kId, text);
}

// The event loop handles a timer that is started now.
bool loopAnswers()
{
    bool ticked = false;
    QTimer::singleShot(0, [&ticked] { ticked = true; });
    return testsupport::waitUntil([&] { return ticked; }, 20000);
}

QString errorOf(const channels::ChannelReply &reply)
{
    const auto *error = std::get_if<channels::ChannelError>(&reply);
    return error != nullptr ? error->message : QStringLiteral("(no error)");
}

struct Stall
{
    const char *name;
    StallAt at;
    // Whether the window closes while the request is still within its bound.
    bool closeWhileHeld;
};

class StalledSpeechDaemon : public testing::TestWithParam<Stall>
{
};

TEST_P(StalledSpeechDaemon, TheLoopRunsOnAndTheNarrationFailsWithItsError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath(QStringLiteral("socket"));
    StandInDaemon daemon(socket, GetParam().at);
    const speechtest::ScopedVariable address("SPEECHD_ADDRESS",
                                             "unix_socket:" + socket.toLocal8Bit());
    Spoken spoken;
    // A daemon bound of 300 ms and a request bound of 3 s; the daemon is heard at once.
    auto narration = std::make_unique<SystemNarrationService>(
        std::make_unique<SystemSpeech>(SystemSpeech::kDaemonStartBound, 300ms), 3000ms);
    listen(*narration, spoken);

    speak(*narration, spoken, QStringLiteral("The lamp was lit at dusk."));
    if (GetParam().at == StallAt::Cancel) {
        // Spoken at first: answered once its second word is reported.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !spoken.answers.empty(); }, 20000));
        EXPECT_EQ(std::get<QString>(spoken.answers[0]), QStringLiteral("{}"));
        ASSERT_FALSE(spoken.events.empty());
        EXPECT_EQ(spoken.events[0]["status"], "boundary");
        spoken.answers.clear();
        // The next text's cancel of this one is never answered.
        speak(*narration, spoken, QStringLiteral("The boats came in."));
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return daemon.stalled(); }, 20000));
    EXPECT_TRUE(loopAnswers());
    if (GetParam().closeWhileHeld) {
        // Closing gives the request its error and waits on the daemon no longer than a bound.
        EXPECT_TRUE(spoken.answers.empty());
        narration.reset();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !spoken.answers.empty(); }, 20000));
    } else {
        ASSERT_TRUE(testsupport::waitUntil([&] { return !spoken.answers.empty(); }, 20000));
        // Further texts fail too, and hold nothing up either.
        speak(*narration, spoken, QStringLiteral("Home."));
        ASSERT_TRUE(testsupport::waitUntil([&] { return spoken.answers.size() == 2; }, 20000));
        EXPECT_TRUE(loopAnswers());
    }
    for (const channels::ChannelReply &answer : spoken.answers)
        EXPECT_EQ(errorOf(answer), kUnavailable);
}

INSTANTIATE_TEST_SUITE_P(Requests, StalledSpeechDaemon,
                         testing::Values(Stall{"ClientName", StallAt::ClientName, false},
                                         Stall{"Notification", StallAt::Notification, false},
                                         Stall{"SpeakText", StallAt::SpeakText, false},
                                         Stall{"Cancel", StallAt::Cancel, false},
                                         Stall{"ClientNameClosing", StallAt::ClientName, true},
                                         Stall{"SpeakTextClosing", StallAt::SpeakText, true}),
                         [](const testing::TestParamInfo<Stall> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
