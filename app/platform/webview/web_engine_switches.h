#pragma once

#include <QByteArray>

namespace app {

// The switches the web engine starts with: `given` (what the environment already asks for) with
// the reader's own, each once. The script engine takes one list of flags: the reader's come
// first in it and the environment's after them, so that the environment's win.
QByteArray readerEngineSwitches(const QByteArray &given);

// Hands readerEngineSwitches to the web engine, which reads them once, when it starts: call it
// before the first web view or profile exists.
void useReaderEngineSwitches();

} // namespace app
