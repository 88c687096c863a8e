#pragma once

#include "core/scheduler.h"

#include <map>
#include <optional>
#include <utility>

namespace testsupport {

// A clock that moves only when the test says so; due timers fire in order inside advance().
class FakeScheduler final : public app::Scheduler
{
public:
    qint64 nowMicros() const override { return nowMs_ * 1000; }

    TimerId start(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        const TimerId id = ++lastId_;
        timers_.emplace(std::make_pair(nowMs_ + delay.count(), id), std::move(callback));
        return id;
    }

    void cancel(TimerId id) override
    {
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->first.second == id) {
                timers_.erase(it);
                return;
            }
        }
    }

    void advance(std::chrono::milliseconds by)
    {
        const qint64 end = nowMs_ + by.count();
        while (!timers_.empty() && timers_.begin()->first.first <= end) {
            auto first = timers_.begin();
            nowMs_ = first->first.first;
            auto callback = std::move(first->second);
            timers_.erase(first);
            callback();
        }
        nowMs_ = end;
    }

    int activeTimers() const { return static_cast<int>(timers_.size()); }
    // How far ahead the next timer is due.
    std::optional<qint64> nextDueInMs() const
    {
        if (timers_.empty())
            return std::nullopt;
        return timers_.begin()->first.first - nowMs_;
    }
    void setNowMs(qint64 now) { nowMs_ = now; }

private:
    qint64 nowMs_ = 1'700'000'000'000;
    TimerId lastId_ = 0;
    std::map<std::pair<qint64, TimerId>, std::function<void()>> timers_;
};

} // namespace testsupport
