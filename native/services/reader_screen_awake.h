#pragma once

#include "display_sleep_inhibitor.h"

#include <QObject>

#include <functional>
#include <optional>

// Keeps the display awake exactly while the code library asks for it and the application is
// active. The request to the screen saver is asynchronous: an answer that arrives after the wish
// has ended is released at once.
class ReaderScreenAwake : public QObject
{
    Q_OBJECT

public:
    using IsActive = std::function<bool()>;

    ReaderScreenAwake(QDBusConnection bus, IsActive isActive, QObject *parent = nullptr);
    ~ReaderScreenAwake() override;

    void setEnabled(bool enabled);
    // Re-evaluates the held request; `foreground` overrides the current application state.
    void update(std::optional<bool> foreground = std::nullopt);

    bool enabled() const { return enabled_; }
    bool held() const { return assertion_.has_value(); }

private:
    void granted(std::optional<quint32> cookie);

    DisplaySleepInhibitor inhibitor_;
    IsActive isActive_;
    bool enabled_ = false;
    bool wanted_ = false;
    bool pending_ = false;
    std::optional<quint32> assertion_;
};
