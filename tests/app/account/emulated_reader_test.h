#pragma once

#include "account/account_config.h"
#include "account_emulator.h"
#include "account_emulator_config.h"
#include "fake_scheduler.h"
#include "memory_key_store.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace accounttest {

using testsupport::plainEmulatorConfig;

// The emulator with one reader registered, and what an account session over it is made of: a
// key store in memory and a clock the test moves.
class EmulatedReaderTest : public ::testing::Test
{
protected:
    inline static const QString kUid = QStringLiteral("uid-reader");
    inline static const QString kEmail = QStringLiteral("reader@example.org");
    inline static const QString kPassword = QStringLiteral("correct horse battery");

    void SetUp() override;

    app::account::AccountConfig config() const { return plainEmulatorConfig(emulator); }

    testsupport::AccountEmulator emulator;
    MemoryKeyStore store;
    std::shared_ptr<testsupport::FakeScheduler> clock =
        std::make_shared<testsupport::FakeScheduler>();
};

} // namespace accounttest
