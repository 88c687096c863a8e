/*
 * Settles an asynchronous wish: setEnabled and the application state feed update, which asks for
 * the assertion or releases it, and granted checks each answer against the latest wish.
 */
#include "reader_screen_awake.h"

ReaderScreenAwake::ReaderScreenAwake(QDBusConnection bus, IsActive isActive, QObject *parent)
    : QObject(parent)
    , inhibitor_(std::move(bus))
    , isActive_(std::move(isActive))
{}

ReaderScreenAwake::~ReaderScreenAwake()
{
    if (assertion_)
        inhibitor_.uninhibit(*assertion_);
}

void ReaderScreenAwake::setEnabled(bool enabled)
{
    enabled_ = enabled;
    update();
}

void ReaderScreenAwake::update(std::optional<bool> foreground)
{
    // isActive_ is called even when foreground is given, so it must be callable.
    const bool active = foreground.value_or(isActive_());
    wanted_ = enabled_ && active;
    if (wanted_) {
        // One request at a time: a wish renewed while pending takes the answer already on its way.
        if (!assertion_ && !pending_) {
            pending_ = true;
            inhibitor_.inhibit(QStringLiteral("Tessik Reader open book"),
                               [this](std::optional<quint32> cookie) { granted(cookie); });
        }
        return;
    }
    if (assertion_) {
        inhibitor_.uninhibit(*assertion_);
        assertion_.reset();
    }
}

void ReaderScreenAwake::granted(std::optional<quint32> cookie)
{
    pending_ = false;
    if (!cookie)
        return; // silent: the next re-evaluation asks again
    if (wanted_)
        assertion_ = cookie;
    else
        inhibitor_.uninhibit(*cookie);
}
