#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace shell {

// Resolves once the frame asked for now has been drawn: paint requests are handled before a
// zero-length timer fires. The opening frame of a book opened from a list.
QCoro::Task<> afterNextFrame(QPointer<QWidget> widget);

} // namespace shell
