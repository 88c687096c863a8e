// Another program holds the page server's port before the executable starts: the window shows
// the start failure page, saying which port is taken and what to do, and the program ends
// cleanly when closed. Nothing reaches the other program's listener.
#include "scripted_run_checks.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int kRunMs = 120000;

TEST(BusyPortJourneyTest, ATakenPortEndsOnTheFailurePageNamingThePortAndWhatToDo)
{
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&other, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = other.nextPendingConnection()) {
            ++connections;
            // What a hostile listener would send: a page of its own.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 29\r\n\r\n"
                          "<script>alert('x')</script>\n");
            socket->disconnectFromHost();
        }
    });
    const QString port = QString::number(other.serverPort());
    const QString sentence = "The page server could not listen on 127.0.0.1:" + port +
                             " because another program is using port " + port +
                             ". Quit that program, or the other copy of Tessik Reader, and "
                             "start Tessik Reader again.";
    QTemporaryDir home;
    const e2e::ProgramRun run = e2e::runScriptedAlongside(
        QStringLiteral("env"),
        {"TESSIK_PAGE_SERVER_PORT=" + port, QStringLiteral(TESSIK_READER_EXE)}, home.path(),
        {"label start-failure-text " + sentence, "quit"}, kRunMs);
    e2e::expectEndedWell(run, "executable");
    EXPECT_EQ(run.detail("label"), ("Reader prototype could not start: " + sentence).toStdString());
    EXPECT_EQ(connections, 0) << "the program never asks the other listener for its page";
}

} // namespace
