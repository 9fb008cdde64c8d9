// The model service as a setting: an OpenAI-compatible server the user runs, on a real loopback
// server, spoken to through the real HTTP helper.
#include "core/LoopbackHost.h"
#include "service/ModelService.h"
#include "service/OpenRouterClient.h"
#include "support/ChatCompletionsServer.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using Server = ChatCompletionsServer;

QJsonObject expectedBody(const QString& model, SuggestionKind kind, const QString& text, bool streamed)
{
    QJsonArray messages;
    for (const ChatMessage& message : OpenRouterClient::buildMessages(kind, text, std::nullopt))
        messages.append(QJsonObject{{QStringLiteral("role"), message.role},
                                    {QStringLiteral("content"), message.content}});
    return QJsonObject{{QStringLiteral("model"), model},
                       {QStringLiteral("messages"), messages},
                       {QStringLiteral("temperature"), 0.3},
                       {QStringLiteral("max_tokens"), 2048},
                       {QStringLiteral("stream"), streamed}};
}

class CompatibleServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnvironment::freshSettings();
        prefs().set(Pref::service, QStringLiteral("openai-compatible"));
        prefs().set(Pref::serverURL, server.baseUrl());
        prefs().set(Pref::model, QStringLiteral("qwen2.5:7b"));
        // Configured for OpenRouter: it must never reach another server.
        prefs().set(Pref::openRouterAPIKey, QStringLiteral("sk-or-secret"));
        host = QStringLiteral("127.0.0.1:%1").arg(server.port());
    }

    static Preferences& prefs() { return AppSettings::shared().d(); }

    QString stream(SuggestionKind kind = SuggestionKind::rewrite, QStringList* chunks = nullptr)
    {
        return OpenRouterClient::stream(kind, QStringLiteral("hello wrld"), std::nullopt,
                                        QStringLiteral("qwen2.5:7b"), [&](const QString& soFar) {
                                            if (chunks)
                                                *chunks << soFar;
                                        });
    }

    template <typename F> static QString errorOf(F&& call)
    {
        try {
            call();
        } catch (const UserError& error) {
            return error.description();
        }
        return QStringLiteral("<no error>");
    }

    Server server;
    QString host;
};

TEST_F(CompatibleServerTest, StreamsWithoutKeyProviderOrOpenRouterHeaders)
{
    for (SuggestionKind kind : {SuggestionKind::rewrite, SuggestionKind::reply}) {
        server.enqueue(Server::streamed({QStringLiteral("Hel"), QStringLiteral("lo")}));
        QStringList chunks;
        EXPECT_EQ(stream(kind, &chunks), QStringLiteral("Hello"));
        EXPECT_EQ(chunks, (QStringList{QStringLiteral("Hel"), QStringLiteral("Hello")}));
        const Server::Request request = server.requests().last();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/v1/chat/completions");
        EXPECT_EQ(request.json(),
                  expectedBody(QStringLiteral("qwen2.5:7b"), kind, QStringLiteral("hello wrld"), true));
        // OpenRouter's attribution headers and its key stay with OpenRouter.
        EXPECT_EQ(request.headers.value("content-type"), "application/json");
        for (const char* header : {"authorization", "x-title", "http-referer", "referer"})
            EXPECT_FALSE(request.headers.contains(header)) << header;
        EXPECT_FALSE(request.body.contains("sk-or-secret"));
    }

    server.enqueue(Server::whole(QStringLiteral(" Hello there. ")));
    EXPECT_EQ(OpenRouterClient::rewrite(QStringLiteral("hello ther")), QStringLiteral("Hello there."));
    EXPECT_EQ(server.requests().last().json(),
              expectedBody(QStringLiteral("qwen2.5:7b"), SuggestionKind::rewrite,
                           QStringLiteral("hello ther"), false));
}

TEST_F(CompatibleServerTest, ItsOwnKeyGoesWithEveryRequest)
{
    prefs().set(Pref::serverAPIKey, QStringLiteral(" local-key \n"));
    server.setModels({QStringLiteral("m")});
    server.enqueue(Server::streamed({QStringLiteral("ok")}));
    stream();
    OpenRouterClient::models();
    ASSERT_EQ(server.requests().size(), 2);
    for (const Server::Request& request : server.requests())
        EXPECT_EQ(request.headers.value("authorization"), "Bearer local-key") << request.path.toStdString();
}

TEST_F(CompatibleServerTest, ModelListComesFromTheServer)
{
    server.setModels(
        {QStringLiteral("qwen2.5:7b"), QStringLiteral("Llama3.2:3b"), QStringLiteral("gemma3:4b")});
    EXPECT_EQ(OpenRouterClient::models(),
              (QStringList{QStringLiteral("gemma3:4b"), QStringLiteral("Llama3.2:3b"),
                           QStringLiteral("qwen2.5:7b")}));
    const Server::Request request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/v1/models");
    EXPECT_FALSE(request.headers.contains("authorization"));

    // A trailing slash in the stored address is no part of the paths.
    prefs().set(Pref::serverURL, server.baseUrl() + u'/');
    OpenRouterClient::models();
    EXPECT_EQ(server.requests().last().path, "/v1/models");

    const struct {
        Server::Response response;
        QString text;
    } failures[] = {
        {Server::error(404, R"({"detail":"Not Found"})"),
         QStringLiteral("The server at %1 answered HTTP 404: Not Found")},
        {Server::raw(R"({"models":[]})"),
         QStringLiteral("The answer from the server at %1 is no model list")},
    };
    for (const auto& f : failures) {
        server.enqueue(f.response);
        EXPECT_EQ(errorOf([] { OpenRouterClient::models(); }), f.text.arg(host));
    }
}

TEST_F(CompatibleServerTest, AServerThatIsDownIsNamed)
{
    prefs().set(Pref::serverURL, QStringLiteral("http://127.0.0.1:9/v1"));
    const QString head = QStringLiteral("Could not get an answer from the server at 127.0.0.1:9: ");
    for (const auto& call : std::initializer_list<std::function<void()>>{
             [] { OpenRouterClient::models(); }, [this] { stream(); },
             [] { OpenRouterClient::rewrite(QStringLiteral("x")); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const TransportError& error) {
            EXPECT_TRUE(error.description().startsWith(head)) << error.description().toStdString();
            EXPECT_GT(error.description().size(), head.size()) << "the transport's own text follows";
        }
    }
}

// Servers other than OpenRouter answer errors in shapes of their own; the texts name the server.
TEST_F(CompatibleServerTest, ErrorsInEveryShapeNameTheServer)
{
    const struct {
        const char* name;
        Server::Response response;
        QString text;
    } cases[] = {
        {"error as text",
         Server::error(404, R"({"error":"model \"llama9\" not found, try pulling it first"})"),
         QStringLiteral(
             "The server at %1 answered HTTP 404: model \"llama9\" not found, try pulling it first")},
        {"OpenAI error object",
         Server::error(400, R"({"error":{"message":"context too long","type":"invalid_request_error"}})"),
         QStringLiteral("The server at %1 answered HTTP 400: context too long")},
        {"detail text", Server::error(503, R"({"detail":"Model is loading"})"),
         QStringLiteral("The server at %1 answered HTTP 503: Model is loading")},
        // The other fields of a validation problem quote the request: only its "msg" is shown.
        {"detail list",
         Server::error(
             422,
             R"({"detail":[{"loc":["body","messages",0],"msg":"Field required","type":"missing","input":"my card 4111"},{"loc":["body","model"],"msg":"Input should be a string","input":3}]})"),
         QStringLiteral("The server at %1 answered HTTP 422: Field required; Input should be a string")},
        {"detail without a message", Server::error(500, R"({"detail":[{"loc":["body"]}]})"),
         QStringLiteral("The server at %1 answered HTTP 500: an error without a message")},
        {"plain text", Server::error(502, "Bad Gateway", "text/plain"),
         QStringLiteral("The server at %1 answered HTTP 502: Bad Gateway")},
        {"error event",
         Server::raw(R"(data: {"error":{"message":"out of memory"}})"
                     "\n\n"),
         QStringLiteral("The server at %1 sent an error: out of memory")},
        {"cut off", Server::raw(Server::contentEvent(QStringLiteral("Half"))),
         QStringLiteral("The answer from the server at %1 was cut off")},
        {"empty", Server::raw(""), QStringLiteral("The server at %1 sent an empty answer")},
    };
    for (const auto& c : cases) {
        server.enqueue(c.response);
        EXPECT_EQ(errorOf([&] { stream(); }), c.text.arg(host)) << c.name;
    }
    server.enqueue(Server::raw(R"({"choices":[]})"));
    EXPECT_EQ(errorOf([] { OpenRouterClient::rewrite(QStringLiteral("x")); }),
              QStringLiteral("Unexpected response shape from the server at %1").arg(host));
    server.enqueue(Server::endlessContent(QString(50, u'w')));
    EXPECT_EQ(errorOf([&] { stream(); }),
              QStringLiteral("The answer from the server at %1 was far longer than asked for").arg(host));
}

TEST(ServerAddress, PlainHttpOnlyForThisComputerAndPrivateNetworks)
{
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:11434/v1", true},     {"http://localhost:1234/v1", true},
        {"http://[::1]:8000/v1", true},          {"http://10.1.2.3:8000/v1", true},
        {"http://172.16.0.9/v1", true},          {"http://172.31.255.255/v1", true},
        {"http://192.168.1.20:8080/v1", true},   {"http://169.254.3.4/v1", true},
        {"http://[fd12:3456::1]:8000/v1", true}, {"http://[fc00::1]/v1", true},
        {"http://[fe80::1]/v1", true},           {"https://llm.example.com/v1", true},
        {"https://203.0.113.5/v1", true},        {"http://172.32.0.1/v1", false},
        {"http://172.15.255.255/v1", false},     {"http://192.169.0.1/v1", false},
        {"http://11.0.0.1/v1", false},           {"http://203.0.113.5:8000/v1", false},
        {"http://[2001:db8::1]/v1", false},      {"http://[fec0::1]/v1", false},
        {"http://010.0.0.1/v1", false}, // a leading zero may be read as octal: 8.0.0.1
        {"http://llm.local:8000/v1", false},     {"http://10.0.0.1.example.com/v1", false},
        {"http://example.org/v1", false},        {"ftp://127.0.0.1/v1", false},
        {"127.0.0.1:11434/v1", false},           {"", false},
    };
    for (const auto& c : cases) {
        const auto problem = ModelServices::serverAddressProblem(QString::fromUtf8(c.url));
        EXPECT_EQ(!problem.has_value(), c.allowed)
            << c.url << ": " << problem.value_or(QString()).toStdString();
    }
}

TEST_F(CompatibleServerTest, AHttpAddressOnThePublicInternetIsRefusedBeforeAnyRequest)
{
    prefs().set(Pref::serverURL, QStringLiteral("http://203.0.113.5:%1/v1").arg(server.port()));
    const QString refusal =
        QStringLiteral("The server address must use https (plain http only for this computer "
                       "or a private network address): http://203.0.113.5:%1/v1")
            .arg(server.port());
    EXPECT_EQ(errorOf([&] { stream(); }), refusal);
    EXPECT_EQ(errorOf([] { OpenRouterClient::models(); }), refusal);
    prefs().remove(Pref::serverURL.id());
    EXPECT_TRUE(errorOf([&] { stream(); }).startsWith(QStringLiteral("No server address set")));
}

TEST_F(CompatibleServerTest, TheProbeSaysWhichServiceAnsweredAndWhenItsFirstWordsCame)
{
    server.enqueue(Server::streamed({QStringLiteral("Hello"), QStringLiteral(" there")}, 30));
    const OpenRouterClient::Probe probe = OpenRouterClient::probe(QStringLiteral("helo"));
    EXPECT_EQ(probe.service, QStringLiteral("the server at ") + host);
    EXPECT_EQ(probe.model, QStringLiteral("qwen2.5:7b"));
    EXPECT_GE(probe.firstTokenMs, 0);
    EXPECT_LE(probe.firstTokenMs, probe.totalMs);

    prefs().set(Pref::service, QStringLiteral("openrouter"));
    qputenv("SCRIVLO_API_URL", server.url().toUtf8());
    server.enqueue(Server::streamed({QStringLiteral("Hi")}));
    EXPECT_EQ(OpenRouterClient::probe(QStringLiteral("helo")).service, QStringLiteral("OpenRouter"));
    // OpenRouter as before: its key, its title header and its provider field.
    const Server::Request request = server.requests().last();
    qunsetenv("SCRIVLO_API_URL");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer sk-or-secret");
    EXPECT_EQ(request.headers.value("x-title"), "Scrivlo");
    QJsonObject withProvider =
        expectedBody(QStringLiteral("qwen2.5:7b"), SuggestionKind::rewrite, QStringLiteral("helo"), true);
    withProvider.insert(QStringLiteral("provider"),
                        QJsonObject{{QStringLiteral("sort"), QStringLiteral("latency")}});
    EXPECT_EQ(request.json(), withProvider);
}

} // namespace
