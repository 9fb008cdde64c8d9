#include "service/OpenRouterClient.h"
#include "support/ChatCompletionsServer.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace {

using Server = ChatCompletionsServer;

class OpenRouterClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnvironment::freshSettings();
        AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"),
                                            QStringLiteral("  sk-test \n"));
        qputenv("SCRIVLO_API_URL", server.url().toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("SCRIVLO_API_URL");
        OpenRouterClient::setLimitsForTesting({});
    }

    QString stream(QStringList* chunks = nullptr, Cancellation* cancellation = nullptr)
    {
        return OpenRouterClient::stream(
            SuggestionKind::rewrite, QStringLiteral("hello wrld"), std::nullopt, QStringLiteral("test/model"),
            [&](const QString& soFar) {
                if (chunks)
                    *chunks << soFar;
            },
            cancellation);
    }

    template <typename F> static std::optional<RewriteError> rewriteErrorFrom(F&& call)
    {
        try {
            call();
        } catch (const RewriteError& error) {
            return error;
        }
        return std::nullopt;
    }

    template <typename F> static QString rewriteErrorOf(F&& call)
    {
        try {
            call();
        } catch (const RewriteError& error) {
            return error.description();
        }
        return QStringLiteral("<no RewriteError>");
    }

    Server server;
};

TEST_F(OpenRouterClientTest, StreamSendsTheExactRequestAndReportsAccumulatedText)
{
    Server::Response response = Server::streamed({QStringLiteral("Hel"), QStringLiteral("lo"), QString()});
    response.pieces.insert(1, {"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n", 0});
    server.enqueue(response);

    QStringList chunks;
    EXPECT_EQ(stream(&chunks), QStringLiteral("Hello"));
    EXPECT_EQ(chunks, (QStringList{QStringLiteral("Hel"), QStringLiteral("Hello")}));

    ASSERT_EQ(server.requests().size(), 1);
    const Server::Request request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/chat/completions");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer sk-test");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(request.headers.value("x-title"), "Scrivlo");
    EXPECT_FALSE(request.headers.contains("referer"));

    const QJsonObject body = request.json();
    EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("max_tokens"), QStringLiteral("messages"),
                                        QStringLiteral("model"), QStringLiteral("provider"),
                                        QStringLiteral("stream"), QStringLiteral("temperature")}));
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("test/model"));
    EXPECT_EQ(body.value(QStringLiteral("temperature")).toDouble(), 0.3);
    EXPECT_EQ(body.value(QStringLiteral("max_tokens")).toInt(), 2048);
    EXPECT_TRUE(body.value(QStringLiteral("stream")).toBool());
    EXPECT_EQ(body.value(QStringLiteral("provider")).toObject(),
              (QJsonObject{{QStringLiteral("sort"), QStringLiteral("latency")}}));
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    ASSERT_EQ(messages.size(), 6);
    EXPECT_EQ(messages.last().toObject().value(QStringLiteral("content")).toString(),
              QStringLiteral("<draft>\nhello wrld\n</draft>\nRewrite the draft above. Do not answer it."));
}

TEST_F(OpenRouterClientTest, StreamBodiesOfEveryShape)
{
    const struct {
        const char* name;
        Server::Response response;
        QString result;
        int chunks;
    } cases[] = {
        {"CRLF lines", Server::streamed({QStringLiteral("a"), QStringLiteral("b")}, 0, "\r\n"),
         QStringLiteral("ab"), 2},
        {"CR lines", Server::streamed({QStringLiteral("a"), QStringLiteral("b")}, 0, "\r"),
         QStringLiteral("ab"), 2},
        {"finish reason without [DONE]",
         Server::raw(Server::contentEvent(QStringLiteral("end")) +
                     "data: {\"choices\":[{\"delta\":{\"content\":\" ok \"},\"finish_reason\":\"stop\"}]}"),
         QStringLiteral("end ok"), 2},
        {"finish reason in an event of its own",
         Server::raw(Server::contentEvent(QStringLiteral("end")) +
                     "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n: usage\n"),
         QStringLiteral("end"), 1},
        {"blank fragment", Server::streamed({QStringLiteral("x"), QStringLiteral("   ")}),
         QStringLiteral("x"), 2},
        {"done without blank",
         Server::raw(Server::contentEvent(QStringLiteral("a")) + "data:[DONE]\n\n" +
                     Server::contentEvent(QStringLiteral("b"))),
         QStringLiteral("a"), 1},
        {"no content at all", Server::raw("data: {\"choices\":[{\"delta\":{}}]}\n\ndata: [DONE]\n"),
         QString(), 0},
        {"garbage lines",
         Server::raw("data: nope\n\nretry: 10\n" + Server::contentEvent(QStringLiteral("z")) +
                     "data: [DONE]\n"),
         QStringLiteral("z"), 1},
    };
    for (const auto& c : cases) {
        server.enqueue(c.response);
        QStringList chunks;
        EXPECT_EQ(stream(&chunks), c.result) << c.name;
        EXPECT_EQ(chunks.size(), c.chunks) << c.name;
    }
}

TEST_F(OpenRouterClientTest, HttpAndServiceErrorsBecomeTheirTexts)
{
    const QByteArray body80 =
        R"({"error":{"message":"No auth credentials found","code":401},"user_id":"u-12345"})";
    ASSERT_EQ(body80.size(), 80);
    QByteArray manyLines;
    for (int i = 0; i < 40; ++i)
        manyLines += "line " + QByteArray::number(i).rightJustified(2, '0') + " of the failure\n";
    QString joined;
    for (int i = 0; i < 40; ++i)
        joined += QStringLiteral("line %1 of the failure").arg(i, 2, 10, QLatin1Char('0'));

    const struct {
        Server::Response response;
        QString text;
    } cases[] = {
        {Server::error(401, body80), QStringLiteral("OpenRouter HTTP 401: No auth credentials found")},
        {Server::error(500, manyLines, "text/plain"),
         QStringLiteral("OpenRouter HTTP 500: ") + joined.left(300)},
        {Server::error(201, "created"), QStringLiteral("OpenRouter HTTP 201: created")},
        {Server::error(500, R"({"error":{"code":500}})"),
         QStringLiteral("OpenRouter HTTP 500: an error without a message (code 500)")},
        {Server::error(502, R"({"error":{"message":"  ","code":"upstream_down"}})"),
         QStringLiteral("OpenRouter HTTP 502: an error without a message (code upstream_down)")},
        {Server::error(500, R"({"error":{}})"),
         QStringLiteral("OpenRouter HTTP 500: an error without a message")},
        {Server::error(503, R"({"detail":"overloaded"})"),
         QStringLiteral("OpenRouter HTTP 503: {\"detail\":\"overloaded\"}")},
        {Server::error(503, ""), QStringLiteral("OpenRouter HTTP 503: an empty answer")},
        // Closed in good order without [DONE] or a finish reason: half an answer is no answer.
        {Server::raw(Server::contentEvent(QStringLiteral("Half a sent"))),
         QStringLiteral("OpenRouter's answer was cut off")},
        {Server::raw(": OPENROUTER PROCESSING\n\n" + Server::contentEvent(QStringLiteral("Half"))),
         QStringLiteral("OpenRouter's answer was cut off")},
        {Server::raw(""), QStringLiteral("OpenRouter sent an empty answer")},
        {Server::raw(
             Server::contentEvent(QStringLiteral("Half a sent")) +
             R"(data: {"error":{"code":502,"message":"Provider disconnected unexpectedly"},"choices":[{"delta":{"content":""},"finish_reason":"error"}]})"
             "\n\n"),
         QStringLiteral("OpenRouter error: Provider disconnected unexpectedly")},
    };
    for (const auto& c : cases) {
        server.enqueue(c.response);
        EXPECT_EQ(rewriteErrorOf([&] { stream(); }), c.text);
    }
}

// The service's moderation refusal names the flagged part of the user's own text; only the error's
// message may be shown or logged. Any other body is shown in part but never reaches the log.
TEST_F(OpenRouterClientTest, ErrorBodiesShowTheMessageOnlyAndLogTheStatusOnly)
{
    const QString flagged = QStringLiteral("my card number is 4111 1111");
    const QByteArray moderation =
        R"({"error":{"code":403,"message":"Input was flagged by moderation","metadata":{"reasons":["pii"],"flagged_input":")" +
        flagged.toUtf8() + R"(","provider_name":"Guard","model_slug":"x/y"}},"user_id":"u-1"})";
    const QString longMessage(400, u'm');
    const struct {
        const char* name;
        Server::Response response;
        QString shown;
        QString logged;
    } cases[] = {
        {"moderation", Server::error(403, moderation),
         QStringLiteral("OpenRouter HTTP 403: Input was flagged by moderation"),
         QStringLiteral("OpenRouter HTTP 403: Input was flagged by moderation")},
        {"long message", Server::error(400, R"({"error":{"message":")" + longMessage.toUtf8() + R"("}})"),
         QStringLiteral("OpenRouter HTTP 400: ") + longMessage.left(300),
         QStringLiteral("OpenRouter HTTP 400: ") + longMessage.left(300)},
        {"no message", Server::error(429, R"({"error":{"code":429,"metadata":{"flagged_input":"secret"}}})"),
         QStringLiteral("OpenRouter HTTP 429: an error without a message (code 429)"),
         QStringLiteral("OpenRouter HTTP 429: an error without a message (code 429)")},
        {"not JSON", Server::error(502, "<html>upstream said: " + flagged.toUtf8() + "</html>", "text/html"),
         QStringLiteral("OpenRouter HTTP 502: <html>upstream said: ") + flagged + QStringLiteral("</html>"),
         QStringLiteral("OpenRouter HTTP 502")},
    };
    for (const auto& c : cases) {
        for (bool streamed : {true, false}) {
            server.enqueue(c.response);
            const auto error = rewriteErrorFrom([&] {
                if (streamed)
                    stream();
                else
                    OpenRouterClient::rewrite(QStringLiteral("x"));
            });
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->description(), c.shown) << c.name << (streamed ? " streamed" : " whole");
            EXPECT_EQ(error->logDescription(), c.logged) << c.name << (streamed ? " streamed" : " whole");
        }
    }
}

// A redirect would hand the draft, the conversation and the key to another server.
TEST_F(OpenRouterClientTest, RedirectsAreNotFollowed)
{
    Server elsewhere;
    for (int status : {301, 302, 307, 308}) {
        for (bool streamed : {true, false}) {
            server.enqueue(Server::redirect(status, elsewhere.url().toUtf8()));
            const QString text = rewriteErrorOf([&] {
                if (streamed)
                    stream();
                else
                    OpenRouterClient::rewrite(QStringLiteral("x"));
            });
            EXPECT_EQ(text, QStringLiteral("OpenRouter HTTP %1: moved").arg(status));
        }
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(OpenRouterClientTest, PlainHttpOnlyForLoopbackAddresses)
{
    const QString port = QString::number(server.port());
    const struct {
        QString url;
        bool sent;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:%1/api/v1/chat/completions").arg(port), true},
        {QStringLiteral("http://localhost:%1/api/v1/chat/completions").arg(port), true},
        {QStringLiteral("HTTP://LocalHost:%1/api/v1/chat/completions").arg(port), true},
        {QStringLiteral("http://10.0.0.1:%1/api/v1/chat/completions").arg(port), false},
        {QStringLiteral("http://127.0.0.1.example.com:%1/x").arg(port), false},
        {QStringLiteral("http://localhost.example.com:%1/x").arg(port), false},
        {QStringLiteral("http://example.org/api/v1/chat/completions"), false},
        {QStringLiteral("ftp://127.0.0.1:%1/x").arg(port), false},
    };
    for (const auto& c : cases) {
        qputenv("SCRIVLO_API_URL", c.url.toUtf8());
        const qsizetype before = server.requests().size();
        QString refusal;
        try {
            stream();
        } catch (const RewriteError& error) {
            refusal = error.description();
        } catch (const TransportError&) {
        }
        if (c.sent) {
            EXPECT_EQ(server.requests().size(), before + 1) << c.url.toStdString();
            EXPECT_TRUE(refusal.isEmpty()) << c.url.toStdString();
        } else {
            EXPECT_TRUE(refusal.startsWith(QStringLiteral("The OpenRouter address must use https")))
                << c.url.toStdString() << ": " << refusal.toStdString();
            EXPECT_EQ(server.requests().size(), before);
        }
    }
}

TEST_F(OpenRouterClientTest, AnEndlessAnswerEndsAsAFailurePastItsBound)
{
    server.enqueue(Server::endlessContent(QString(50, u'w')));
    QStringList chunks;
    const qsizetype bound =
        OpenRouterClient::answerBound(SuggestionKind::rewrite, QStringLiteral("hello wrld"));
    try {
        stream(&chunks);
        ADD_FAILURE() << "no error";
    } catch (const OverlongAnswerError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("OpenRouter's answer was far longer than asked for"));
        EXPECT_EQ(error.reason(), QStringLiteral("over %1 chars for a 10-char draft (answered instead of "
                                                 "rewriting, stopped reading)")
                                      .arg(bound));
    }
    ASSERT_FALSE(chunks.isEmpty());
    EXPECT_LE(chunks.last().size(), bound);
    EXPECT_TRUE(server.waitForHangUp(5000));

    // A whole answer is capped the same way, far above any real one.
    Server::Response whole = Server::raw(R"({"choices":[{"message":{"content":")");
    whole.endless = [](int) { return QByteArray(4096, 'w'); };
    server.enqueue(whole);
    EXPECT_EQ(rewriteErrorOf([&] { OpenRouterClient::rewrite(QStringLiteral("x")); }),
              QStringLiteral("OpenRouter's answer was far longer than asked for"));
}

// The bound stops endless answers, never one the screening could accept: three times the draft's
// characters (any draft, as those under 40 have no ratio rule) plus a whole reply's length, each
// character counted as two UTF-16 units.
TEST_F(OpenRouterClientTest, AnswerBoundFollowsTheRequest)
{
    using OpenRouterClient::answerBound;
    const QString emoji = QStringLiteral("\U0001F44D\U0001F3FD"); // one character, four units
    for (const QString& draft :
         {QString(39, u'x'), QString(100, u'x'), QString(3000, u'x'), emoji.repeated(50)}) {
        const qsizetype characters = draft.size() / (draft.startsWith(u'x') ? 1 : emoji.size());
        EXPECT_GE(answerBound(SuggestionKind::rewrite, draft), 2 * 3 * characters + 1200) << characters;
        EXPECT_LT(answerBound(SuggestionKind::rewrite, draft), 10 * characters + 3000) << characters;
    }
    EXPECT_GT(answerBound(SuggestionKind::reply, QString(50000, u'x')), 1200);
    EXPECT_EQ(answerBound(SuggestionKind::reply, QString(50000, u'x')),
              answerBound(SuggestionKind::reply, QStringLiteral("x")));
}

// One byte now and then is no progress: the idle rule counts lines.
TEST_F(OpenRouterClientTest, ATrickleOfBytesIsIdle)
{
    OpenRouterClient::setLimitsForTesting({1, 60});
    server.enqueue(Server::trickle(100, 200));
    try {
        stream();
        FAIL() << "the trickle kept the request alive";
    } catch (const TransportError& error) {
        EXPECT_TRUE(error.description().contains(QStringLiteral("nothing new")))
            << error.description().toStdString();
    }
    EXPECT_TRUE(server.waitForHangUp(5000));
}

// The limits a program runs with (the rules themselves are tested above and below with shorter ones).
TEST(OpenRouterLimits, AnAnswerMayPauseTwentySecondsAndTakeTwoMinutes)
{
    const OpenRouterClient::Limits limits;
    EXPECT_EQ(limits.idleSeconds, 20);
    EXPECT_EQ(limits.deadlineSeconds, 120);
}

TEST_F(OpenRouterClientTest, LinesKeepASlowAnswerAliveUntilTheDeadline)
{
    // Keep-alive comments more often than the idle limit: alive, and the answer arrives.
    OpenRouterClient::setLimitsForTesting({3, 60});
    Server::Response slow;
    for (int i = 0; i < 6; ++i)
        slow.pieces.append({": OPENROUTER PROCESSING\n\n", 300});
    slow.pieces.append({Server::contentEvent(QStringLiteral("done")) + "data: [DONE]\n\n", 0});
    server.enqueue(slow);
    EXPECT_EQ(stream(), QStringLiteral("done"));

    // The same comments for ever end at the deadline.
    OpenRouterClient::setLimitsForTesting({5, 2});
    Server::Response forever;
    forever.endless = [](int) { return QByteArray(": OPENROUTER PROCESSING\n\n"); };
    forever.endlessDelayMs = 200;
    server.enqueue(forever);
    EXPECT_THROW(stream(), TransportError);
    EXPECT_TRUE(server.waitForHangUp(5000));
}

TEST_F(OpenRouterClientTest, MissingKeyFailsBeforeAnyRequest)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("   "));
    qputenv("OPENROUTER_API_KEY", "not consulted");
    const QString expected =
        QStringLiteral("No OpenRouter API key set. Open Settings from the Scrivlo icon in the system tray.");
    EXPECT_EQ(rewriteErrorOf([&] { stream(); }), expected);
    EXPECT_EQ(rewriteErrorOf([&] { OpenRouterClient::rewrite(QStringLiteral("x")); }), expected);
    EXPECT_TRUE(server.requests().isEmpty());
    qunsetenv("OPENROUTER_API_KEY");
}

TEST_F(OpenRouterClientTest, CancellingAStalledStreamClosesTheConnection)
{
    Server::Response response = Server::streamed({QStringLiteral("partial")});
    response.pieces.removeLast(); // no [DONE]: the service keeps the stream open
    response.stall = true;
    server.enqueue(response);

    // Cancelled from another thread once the first chunk has come: the transfer waits on a stream
    // that sends nothing more, as a new keystroke would find it.
    Cancellation cancellation;
    QStringList chunks;
    std::promise<void> firstChunk;
    std::thread canceller([&] {
        firstChunk.get_future().wait();
        cancellation.cancel();
    });
    EXPECT_THROW(OpenRouterClient::stream(
                     SuggestionKind::rewrite, QStringLiteral("hello wrld"), std::nullopt,
                     QStringLiteral("test/model"),
                     [&](const QString& soFar) {
                         chunks << soFar;
                         firstChunk.set_value();
                     },
                     &cancellation),
                 CancelledError);
    canceller.join();
    EXPECT_EQ(chunks, QStringList{QStringLiteral("partial")});
    EXPECT_TRUE(server.waitForHangUp(5000)) << "the transfer is aborted, not left open";
}

TEST_F(OpenRouterClientTest, TransportFailureCarriesTheTransportText)
{
    qputenv("SCRIVLO_API_URL", "http://127.0.0.1:9/api/v1/chat/completions");
    try {
        stream();
        FAIL() << "no error";
    } catch (const TransportError& error) {
        EXPECT_FALSE(error.description().isEmpty());
    }
}

// The connection drops after some text: the text seen so far was reported, but the call fails
// with the transport's error instead of returning it as the answer.
TEST_F(OpenRouterClientTest, AConnectionDroppedAfterSomeTextFailsInsteadOfReturningIt)
{
    Server::Response dropped = Server::streamed({QStringLiteral("Hello"), QStringLiteral(" wor")});
    dropped.pieces.removeLast(); // no [DONE]
    dropped.cutShort = true;
    server.enqueue(dropped);
    QStringList chunks;
    try {
        const QString text = stream(&chunks);
        FAIL() << "returned " << text.toStdString();
    } catch (const TransportError& error) {
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("transfer closed with ")))
            << error.description().toStdString();
    }
    EXPECT_EQ(chunks, (QStringList{QStringLiteral("Hello"), QStringLiteral("Hello wor")}));
}

TEST_F(OpenRouterClientTest, RewriteReadsTheWholeAnswer)
{
    AppSettings::shared().d().setString(QStringLiteral("model"), QStringLiteral("vendor/primary"));
    server.enqueue(Server::whole(QStringLiteral("  Hello there.\n")));
    EXPECT_EQ(OpenRouterClient::rewrite(QStringLiteral("hello ther")), QStringLiteral("Hello there."));
    const QJsonObject body = server.requests().first().json();
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("vendor/primary"));
    EXPECT_FALSE(body.value(QStringLiteral("stream")).toBool());

    const struct {
        Server::Response response;
        QString text;
    } failures[] = {
        {Server::raw(R"({"choices":[{"message":{"content":null}}]})"),
         QStringLiteral("Unexpected response shape from OpenRouter")},
        {Server::raw(R"({"choices":[]})"), QStringLiteral("Unexpected response shape from OpenRouter")},
        {Server::raw(R"([1])"), QStringLiteral("Unexpected response shape from OpenRouter")},
        {Server::error(404, "<html>not here</html>", "text/html"),
         QStringLiteral("OpenRouter HTTP 404: <html>not here</html>")},
        {Server::error(500, "\xff\xfe bad bytes"),
         QStringLiteral("OpenRouter HTTP 500: an answer that is not text")},
        {Server::error(500, ""), QStringLiteral("OpenRouter HTTP 500: an empty answer")},
        {Server::raw(""), QStringLiteral("OpenRouter sent an empty answer")},
        {Server::raw("<html>"), QStringLiteral("OpenRouter's answer is not JSON (illegal value)")},
    };
    for (const auto& f : failures) {
        server.enqueue(f.response);
        EXPECT_EQ(rewriteErrorOf([&] { OpenRouterClient::rewrite(QStringLiteral("x")); }), f.text);
    }
}

} // namespace
