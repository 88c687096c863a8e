#include "core/serial_chain.h"

namespace app {

SerialChain::SerialChain()
{
    tail_.complete(true);
}

QCoro::Task<> SerialChain::run(std::function<QCoro::Task<>()> step)
{
    const Completer<bool> previous = tail_;
    Completer<bool> mine;
    tail_ = mine;
    co_await previous.settled();
    try {
        co_await step();
    } catch (...) {
        mine.complete(true);
        throw;
    }
    mine.complete(true);
}

} // namespace app
