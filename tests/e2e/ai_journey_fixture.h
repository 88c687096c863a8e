#pragma once

// The set-up of the AI journeys through the window: the account emulator and its AI side on
// loopback ports of their own, a reader signed up there, and the harness started over a home of
// the test's own with the script given, this process's event loop running meanwhile so that the
// emulators answer.
#include "account_emulator.h"
#include "account_emulator_ai.h"
#include "account_harness_options.h"
#include "scripted_run_checks.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace e2e {

class AiJourneyFixture : public ::testing::Test
{
protected:
    using AccountEmulator = testsupport::AccountEmulator;
    using AccountEmulatorAi = testsupport::AccountEmulatorAi;

    static constexpr int kRunMs = 110000;
    static inline const QString kUid = QStringLiteral("uid-reader");
    static inline const QString kEmail = QStringLiteral("reader@example.org");
    static inline const QString kPassword = QStringLiteral("correct horse battery");
    static inline const QString kTitle = QStringLiteral("The Keeper of the Light");

    void SetUp() override
    {
        emulator.start();
        ai.start();
        AccountEmulator::User user{kUid, kEmail, kPassword, 4};
        user.cloudAi = readerHasAi();
        emulator.addUser(user);
    }

    // Whether the reader's account has an allowance of the AI service.
    virtual bool readerHasAi() const { return true; }

    // The harness's options: every service on the emulators' plain loopback origins.
    virtual QStringList arguments() const { return harnessOptions(emulator, ai.origin()); }

    // Signs in through the settings' account card; the account's workspace opens on its (empty)
    // library, then its settings.
    static QStringList signedIn()
    {
        return {"ready",
                "click app-settings-button",
                "click account-card-signin",
                "type account-email " + kEmail,
                "type account-password " + kPassword,
                "click account-submit",
                "wait account-cover-progress",
                "gone account-cover",
                "books",
                "click app-settings-button",
                "wait account-card-signout"};
    }

    // From the account's settings: imports `book` into its library and opens it on its first
    // drawn page.
    static QStringList bookOpened(const QString &book, const QString &title)
    {
        return {"click app-settings-back",
                "click library-welcome-import",
                "file " + book,
                "books",
                "open " + title,
                "page"};
    }

    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        const QString path = home.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A file the script's "wait-file" step waits for: made by the test once it has done what
    // the steps after need.
    QString readyMark(const QString &name) const { return home.path() + "/ready-" + name; }
    void markReady(const QString &name) const
    {
        QFile mark(readyMark(name));
        EXPECT_TRUE(mark.open(QIODevice::WriteOnly));
    }

    // Runs `script`, telling `onStep` of each step as the harness reports it; every step must
    // succeed and the harness end by itself.
    e2e::ProgramRun run(const QStringList &script,
                        const std::function<void(const e2e::StepLine &)> &onStep = {})
    {
        const auto told = [&onStep](const e2e::StepLine &line) {
            if (onStep)
                onStep(line);
        };
        e2e::ProgramRun done = e2e::runScriptedAlongside(
            QStringLiteral(TESSIK_ACCOUNT_HARNESS), arguments(), home.path(), script, kRunMs, told);
        e2e::expectEndedWell(done, "harness");
        return done;
    }

    // The body of the last request of `path` the AI side received.
    QJsonObject lastAiRequest(const QByteArray &path) const
    {
        const QList<AccountEmulator::Request> sent = ai.requestsTo(path);
        return sent.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(sent.last().body).object();
    }

    static QString shot(const QString &name)
    {
        return QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots/" + name;
    }

    AccountEmulator emulator;
    AccountEmulatorAi ai{emulator};
    QTemporaryDir home;
};

} // namespace e2e
