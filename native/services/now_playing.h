#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// On this platform: an MPRIS2 media player on the session bus, through QtDBus.
// The narration as the desktop's media controls see it. While active it owns the bus name
// "org.mpris.MediaPlayer2.tessikreader" and shows the narrated book, whether it plays and its
// rate; presses of play, pause and seek reach `Command` only while active. Without a session
// bus it keeps its state all the same and nobody sees it.
class NowPlaying : public QObject
{
    Q_OBJECT

public:
    static inline const QString kBusName = QStringLiteral("org.mpris.MediaPlayer2.tessikreader");
    static inline const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
    static constexpr double kMinimumRate = 0.5;
    static constexpr double kMaximumRate = 3.0;

    struct Track
    {
        QString title;
        QString author;
    };
    // A press: "play", "pause", "seekBackward" or "seekForward", with seconds for a seek.
    using Command = std::function<void(const QString &command, std::optional<double> seconds)>;

    NowPlaying(QDBusConnection bus, Command command, QObject *parent = nullptr);
    ~NowPlaying() override;

    // What is shown from the next `show` on.
    void setTrack(std::optional<Track> track);
    // Shows the track as playing or paused at `rate` and becomes active.
    void show(bool playing, double rate);
    // Shows nothing and becomes inactive.
    void hide();

    bool active() const { return active_; }
    bool playing() const { return playing_; }
    double rate() const { return rate_; }
    QVariantMap metadata() const;

    // The presses, from the player interface.
    void press(const QString &command, std::optional<double> seconds = std::nullopt);
    void togglePlayPause();

private:
    void changed(const QStringList &properties);

    QDBusConnection bus_;
    Command command_;
    std::optional<Track> track_; // as last configured
    std::optional<Track> shown_; // as the desktop sees it
    bool active_ = false;
    bool playing_ = false;
    double rate_ = 1.0;
    QString owned_; // the bus name held, empty when none
};
