#pragma once

#include "core/completer.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace app {

// Runs asynchronous steps one at a time, in the order they were queued. A step starts when every
// earlier one has ended, whether it succeeded or failed; its own failure reaches its caller only.
class SerialChain
{
public:
    SerialChain();

    QCoro::Task<> run(std::function<QCoro::Task<>()> step);

private:
    Completer<bool> tail_;
};

} // namespace app
