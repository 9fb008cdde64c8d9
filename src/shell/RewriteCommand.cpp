// `scrivlo rewrite` and `scrivlo reply`: one request through the streaming client, from a terminal.
#include "shell/Commands.h"

#include "service/OpenRouterClient.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

QString readAll(FILE* stream)
{
    QFile in;
    if (!in.open(stream, QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(in.readAll());
}

// Streams one answer: on a terminal the growing text is redrawn in place, elsewhere only the final
// text is printed. Failures go to standard error with exit status 1.
int streamToStdout(SuggestionKind kind, const QString& text, const QString& model, bool skipMeansNothing)
{
    const bool live = ::isatty(STDOUT_FILENO);
    try {
        qsizetype shown = 0;
        const QString result =
            OpenRouterClient::stream(kind, text, std::nullopt, model, [&](const QString& soFar) {
                if (!live)
                    return;
                std::fputs(soFar.mid(shown).toUtf8().constData(), stdout);
                std::fflush(stdout);
                shown = soFar.size();
            });
        if (live)
            std::fputs("\n", stdout);
        if (skipMeansNothing && result == QStringLiteral("SKIP"))
            return 0;
        if (!live)
            std::printf("%s\n", result.toUtf8().constData());
        return 0;
    } catch (const UserError& error) {
        std::fprintf(stderr, "%s\n", error.description().toUtf8().constData());
    }
    return 1;
}

int usageError(const QString& message)
{
    std::fprintf(stderr, "scrivlo: %s\n", message.toUtf8().constData());
    return 2;
}

QString primaryModel()
{
    return AppSettings::shared().d().get(Pref::model);
}

} // namespace

namespace Commands {

int rewrite(const QCommandLineParser& parsed)
{
    const QString model =
        parsed.isSet(QStringLiteral("model")) ? parsed.value(QStringLiteral("model")) : primaryModel();
    if (parsed.isSet(QStringLiteral("tone"))) {
        const QString tone = parsed.value(QStringLiteral("tone"));
        if (!toneFromRawValue(tone))
            return usageError(
                QStringLiteral("unknown tone \"%1\"; use one of %2").arg(tone, quotedToneNames()));
        AppSettings::shared().d().overrideForProcess(Pref::tone.id(), tone);
    }
    const QStringList words = parsed.positionalArguments();
    const QString text = words.isEmpty() ? readAll(stdin) : words.join(u' ');
    if (text.trimmed().isEmpty())
        return usageError(QStringLiteral("nothing to rewrite (give TEXT or standard input)"));
    return streamToStdout(SuggestionKind::rewrite, text, model, false);
}

int reply(const QCommandLineParser& parsed)
{
    const QStringList args = parsed.positionalArguments();
    QString conversation;
    if (args.isEmpty() || args[0] == QStringLiteral("-")) {
        conversation = readAll(stdin);
    } else {
        QFile file(args[0]);
        if (!file.open(QIODevice::ReadOnly))
            return usageError(QStringLiteral("cannot read %1: %2").arg(args[0], file.errorString()));
        conversation = QString::fromUtf8(file.readAll());
    }
    if (conversation.trimmed().isEmpty())
        return usageError(QStringLiteral("the conversation is empty"));
    return streamToStdout(SuggestionKind::reply, conversation, primaryModel(), true);
}

} // namespace Commands
