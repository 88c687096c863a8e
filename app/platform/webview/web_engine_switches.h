#pragma once

#include <QByteArray>

namespace app {

// The switches the web engine starts with: `given` (what the environment already asks for) with
// the reader's own after them, each once.
QByteArray readerEngineSwitches(const QByteArray &given);

// Hands readerEngineSwitches to the web engine, which reads them once, when it starts: call it
// before the first web view or profile exists.
void useReaderEngineSwitches();

} // namespace app
