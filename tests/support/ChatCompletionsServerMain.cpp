// scrivlo-test-server: the loopback chat-completions service for the end-to-end suite and the
// benchmarks. A rewrite request is answered with "Rewritten: " and the draft, a reply request with
// the --reply text, both streamed a word at a time. Every request is appended to --requests FILE as
// one JSON line.
#include "support/ChatCompletionsServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

QString lastUserMessage(const QJsonObject& body)
{
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    return messages.isEmpty() ? QString()
                              : messages.last().toObject().value(QStringLiteral("content")).toString();
}

QStringList words(const QString& text)
{
    QStringList pieces;
    const QRegularExpression word(QStringLiteral("\\S+\\s*"));
    for (auto it = word.globalMatch(text); it.hasNext();)
        pieces << it.next().captured();
    return pieces;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port to listen on (0: any)."),
                      QStringLiteral("PORT"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("reply"), QStringLiteral("Text of every drafted reply."),
                      QStringLiteral("TEXT"),
                      QStringLiteral("Thanks for your message! We are open from 9 am to 6 pm.")});
    parser.addOption({QStringLiteral("prefix"), QStringLiteral("What a rewrite starts with."),
                      QStringLiteral("TEXT"), QStringLiteral("Rewritten: ")});
    parser.addOption({QStringLiteral("delay-ms"), QStringLiteral("Pause before each word."),
                      QStringLiteral("MS"), QStringLiteral("20")});
    parser.addOption({QStringLiteral("requests"), QStringLiteral("Append each request body here."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("heads"),
                      QStringLiteral("Append each chat request's method, path and headers here."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("models"),
                      QStringLiteral("Answer GET .../models with these ids (comma-separated), as an "
                                     "OpenAI-compatible server does."),
                      QStringLiteral("IDS")});
    parser.process(app);

    qputenv("SCRIVLO_TEST_SERVER_PORT", parser.value(QStringLiteral("port")).toUtf8());
    ChatCompletionsServer server;
    const QString reply = parser.value(QStringLiteral("reply"));
    const QString prefix = parser.value(QStringLiteral("prefix"));
    const int delay = parser.value(QStringLiteral("delay-ms")).toInt();
    const QString requestsFile = parser.value(QStringLiteral("requests"));
    const QString headsFile = parser.value(QStringLiteral("heads"));
    if (parser.isSet(QStringLiteral("models")))
        server.setModels(parser.value(QStringLiteral("models")).split(u',', Qt::SkipEmptyParts));

    server.setHandler([=](const ChatCompletionsServer::Request& request) {
        const QJsonObject body = request.json();
        if (!requestsFile.isEmpty()) {
            QFile out(requestsFile);
            if (out.open(QIODevice::WriteOnly | QIODevice::Append))
                out.write(QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n');
        }
        if (!headsFile.isEmpty()) {
            QJsonObject headers;
            for (auto it = request.headers.begin(); it != request.headers.end(); ++it)
                headers.insert(QString::fromUtf8(it.key()), QString::fromUtf8(it.value()));
            const QJsonObject head{{QStringLiteral("method"), QString::fromUtf8(request.method)},
                                   {QStringLiteral("path"), QString::fromUtf8(request.path)},
                                   {QStringLiteral("headers"), headers}};
            QFile out(headsFile);
            if (out.open(QIODevice::WriteOnly | QIODevice::Append))
                out.write(QJsonDocument(head).toJson(QJsonDocument::Compact) + '\n');
        }
        const QString user = lastUserMessage(body);
        static const QRegularExpression draft(QStringLiteral("<draft>\\n(.*)\\n</draft>"),
                                              QRegularExpression::DotMatchesEverythingOption);
        const auto match = draft.match(user);
        const QString answer = match.hasMatch() ? prefix + match.captured(1) : reply;
        if (!body.value(QStringLiteral("stream")).toBool())
            return ChatCompletionsServer::whole(answer);
        return ChatCompletionsServer::streamed(words(answer), delay);
    });

    std::printf("listening on %s\n", qPrintable(server.url()));
    std::fflush(stdout);
    std::signal(SIGTERM, [](int) { _exit(0); });
    std::signal(SIGINT, [](int) { _exit(0); });
    for (;;)
        pause();
}
