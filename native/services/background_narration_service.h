#pragma once

#include "now_playing.h"
#include "reader_call.h"
#include "reader_service.h"

#include <QDBusConnection>

// On this platform: MPRIS2 on the session bus (`NowPlaying`).
// Shows the narration in the desktop's media controls and sends their presses back to the
// reader runtime as "command" events. No request is ever refused: a missing or mistyped option
// takes its default.
class BackgroundNarrationService : public ReaderService
{
    Q_OBJECT

public:
    explicit BackgroundNarrationService(QDBusConnection bus);

    void configure(const ReaderCall &call);
    void setPlaybackState(const ReaderCall &call);
    void clear(const ReaderCall &call);

    const NowPlaying &nowPlaying() const { return nowPlaying_; }

private:
    NowPlaying nowPlaying_;
};
