#include "platform/server/http_request_parser.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using app::HttpRequestParser;
using Status = app::HttpRequestParser::Status;

TEST(HttpRequestParser, ParsesOneRequestAndLeavesTheNextInTheBuffer)
{
    const QByteArray first = "GET /a%20b/c.js?x=1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n"
                             "Range:  bytes=0-1 \r\nContent-Length: 3\r\n\r\nabc";
    const auto result = HttpRequestParser::parse(first + "GET / HTTP/1.1\r\n");
    ASSERT_EQ(result.status, Status::Complete);
    EXPECT_EQ(result.consumed, first.size());
    EXPECT_EQ(result.request.method, "GET");
    EXPECT_EQ(result.request.path(), "/a%20b/c.js");
    EXPECT_EQ(result.request.query(), "x=1");
    EXPECT_EQ(result.request.header("range"), QByteArray("bytes=0-1"));
    EXPECT_TRUE(result.request.keepAlive());

    EXPECT_EQ(HttpRequestParser::parse(first.left(first.size() - 1)).status, Status::Incomplete);
    EXPECT_EQ(HttpRequestParser::parse("GET / HTTP/1.1\r\nHost: x\r\n").status, Status::Incomplete);
    EXPECT_FALSE(HttpRequestParser::parse("GET / HTTP/1.0\r\n\r\n").request.keepAlive());
}

// Random and mutated inputs: the parser must never crash, never read past its input and never
// give a request whose target is not an origin-form path.
TEST(HttpRequestParser, SurvivesRandomAndHostileInput)
{
    QRandomGenerator random(20261216);
    const QByteArray seed = "GET /reader.html?accountScope=a HTTP/1.1\r\nHost: 127.0.0.1:54017\r\n"
                            "Range: bytes=0-\r\nContent-Length: 2\r\n\r\nok";
    static const char kAlphabet[] = "\r\n :%/?#\t\x00\x7f\xff"
                                    "GETHP1.0-9aZ";
    const QByteArray alphabet(kAlphabet, sizeof kAlphabet - 1);
    for (int round = 0; round < 20000; ++round) {
        QByteArray input;
        if (round % 2 == 0) {
            input = seed;
            const int edits = 1 + int(random.bounded(6));
            for (int e = 0; e < edits && !input.isEmpty(); ++e) {
                const qsizetype at = random.bounded(input.size());
                switch (random.bounded(3)) {
                case 0:
                    input[at] = alphabet[random.bounded(alphabet.size())];
                    break;
                case 1:
                    input.remove(at, 1 + random.bounded(8));
                    break;
                default:
                    input.insert(at, QByteArray(1 + int(random.bounded(40)),
                                                alphabet[random.bounded(alphabet.size())]));
                }
            }
        } else {
            input.resize(random.bounded(300));
            for (char &c : input)
                c = random.bounded(4) == 0 ? alphabet[random.bounded(alphabet.size())]
                                           : char(random.bounded(256));
        }
        const auto result = HttpRequestParser::parse(input);
        ASSERT_LE(result.consumed, input.size());
        if (result.status == Status::Complete) {
            ASSERT_GT(result.consumed, 0);
            ASSERT_TRUE(result.request.target.startsWith('/'));
            ASSERT_FALSE(result.request.method.isEmpty());
        }
    }
    EXPECT_EQ(
        HttpRequestParser::parse(QByteArray(HttpRequestParser::kMaxHeadBytes + 1, 'G')).status,
        Status::Invalid);
}
