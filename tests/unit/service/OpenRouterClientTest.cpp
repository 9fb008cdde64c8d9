#include "service/OpenRouterClient.h"
#include "support/ChatCompletionsServer.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using Server = ChatCompletionsServer;

class OpenRouterClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnvironment::freshSettings();
        AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("  sk-test \n"));
        qputenv("SCRIVLO_API_URL", server.url().toUtf8());
    }
    void TearDown() override { qunsetenv("SCRIVLO_API_URL"); }

    QString stream(QStringList* chunks = nullptr, Cancellation* cancellation = nullptr)
    {
        return OpenRouterClient::stream(SuggestionKind::rewrite, QStringLiteral("hello wrld"), std::nullopt,
                                        QStringLiteral("test/model"),
                                        [&](const QString& soFar) {
                                            if (chunks)
                                                *chunks << soFar;
                                        },
                                        cancellation);
    }

    template <typename F>
    static QString rewriteErrorOf(F&& call)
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
    EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("max_tokens"), QStringLiteral("messages"), QStringLiteral("model"),
                                        QStringLiteral("provider"), QStringLiteral("stream"), QStringLiteral("temperature")}));
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("test/model"));
    EXPECT_EQ(body.value(QStringLiteral("temperature")).toDouble(), 0.3);
    EXPECT_EQ(body.value(QStringLiteral("max_tokens")).toInt(), 2048);
    EXPECT_TRUE(body.value(QStringLiteral("stream")).toBool());
    EXPECT_EQ(body.value(QStringLiteral("provider")).toObject(), (QJsonObject{{QStringLiteral("sort"), QStringLiteral("latency")}}));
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
        {"CRLF lines", Server::streamed({QStringLiteral("a"), QStringLiteral("b")}, 0, "\r\n"), QStringLiteral("ab"), 2},
        {"CR lines", Server::streamed({QStringLiteral("a"), QStringLiteral("b")}, 0, "\r"), QStringLiteral("ab"), 2},
        {"no [DONE]", Server::raw(Server::contentEvent(QStringLiteral("end")) + "data: {\"choices\":[{\"delta\":{\"content\":\" ok \"}}]}"),
         QStringLiteral("end ok"), 2},
        {"blank fragment", Server::streamed({QStringLiteral("x"), QStringLiteral("   ")}), QStringLiteral("x"), 2},
        {"done without blank", Server::raw(Server::contentEvent(QStringLiteral("a")) + "data:[DONE]\n\n" + Server::contentEvent(QStringLiteral("b"))),
         QStringLiteral("a"), 1},
        {"no content at all", Server::raw("data: {\"choices\":[{\"delta\":{}}]}\n\ndata: [DONE]\n"), QString(), 0},
        {"garbage lines", Server::raw("data: nope\n\nretry: 10\n" + Server::contentEvent(QStringLiteral("z"))), QStringLiteral("z"), 1},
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
    const QByteArray body80 = R"({"error":{"message":"No auth credentials found","code":401},"user_id":"u-12345"})";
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
        {Server::error(401, body80), QStringLiteral("OpenRouter HTTP 401: ") + QString::fromUtf8(body80)},
        {Server::error(500, manyLines, "text/plain"), QStringLiteral("OpenRouter HTTP 500: ") + joined.left(300)},
        {Server::error(201, "created"), QStringLiteral("OpenRouter HTTP 201: created")},
        {Server::raw(Server::contentEvent(QStringLiteral("Half a sent")) +
                     R"(data: {"error":{"code":502,"message":"Provider disconnected unexpectedly"},"choices":[{"delta":{"content":""},"finish_reason":"error"}]})"
                     "\n\n"),
         QStringLiteral("OpenRouter error: Provider disconnected unexpectedly")},
    };
    for (const auto& c : cases) {
        server.enqueue(c.response);
        EXPECT_EQ(rewriteErrorOf([&] { stream(); }), c.text);
    }
}

TEST_F(OpenRouterClientTest, MissingKeyFailsBeforeAnyRequest)
{
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("   "));
    qputenv("OPENROUTER_API_KEY", "not consulted");
    const QString expected = QStringLiteral("No OpenRouter API key set. Open Settings from the menu bar icon.");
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
    EXPECT_THROW(OpenRouterClient::stream(SuggestionKind::rewrite, QStringLiteral("hello wrld"), std::nullopt,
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
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("transfer closed with "))) << error.description().toStdString();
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
        {Server::raw(R"({"choices":[{"message":{"content":null}}]})"), QStringLiteral("Unexpected response shape from OpenRouter")},
        {Server::raw(R"({"choices":[]})"), QStringLiteral("Unexpected response shape from OpenRouter")},
        {Server::raw(R"([1])"), QStringLiteral("Unexpected response shape from OpenRouter")},
        {Server::error(404, "<html>not here</html>", "text/html"), QStringLiteral("OpenRouter HTTP 404: <html>not here</html>")},
        {Server::error(500, "\xff\xfe bad bytes"), QStringLiteral("OpenRouter HTTP 500: ")},
    };
    for (const auto& f : failures) {
        server.enqueue(f.response);
        EXPECT_EQ(rewriteErrorOf([&] { OpenRouterClient::rewrite(QStringLiteral("x")); }), f.text);
    }
}

} // namespace
