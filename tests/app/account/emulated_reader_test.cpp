#include "emulated_reader_test.h"

namespace accounttest {

void EmulatedReaderTest::SetUp()
{
    emulator.start();
    emulator.addUser({kUid, kEmail, kPassword, 4});
}

} // namespace accounttest
