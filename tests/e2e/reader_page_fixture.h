#pragma once

#include "reader_page_host.h"
#include "runtime_contract.h"

#include <gtest/gtest.h>

namespace e2e {

// The page host as a test fixture, with the runtime's contract to check replies against.
class ReaderPageFixture : public ::testing::Test, protected ReaderPageHost
{
protected:
    RuntimeContract contract{TESSIK_RUNTIME_CONTRACT};
};

} // namespace e2e
