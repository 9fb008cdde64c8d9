#include "service/ModelService.h"

#include "core/AppSettings.h"
#include "core/LoopbackHost.h"

#include <QUrl>

#ifndef SCRIVLO_API_ENDPOINT
#define SCRIVLO_API_ENDPOINT "https://openrouter.ai/api/v1/chat/completions"
#endif

namespace {

QString hostOf(const QString& url)
{
    const QUrl parsed(url);
    QString host = parsed.host();
    if (host.contains(u':'))
        host = u'[' + host + u']';
    return parsed.port() < 0 ? host : host + u':' + QString::number(parsed.port());
}

} // namespace

QString ModelService::name() const
{
    return isOpenRouter() ? QStringLiteral("OpenRouter") : QStringLiteral("the server at ") + host;
}

QString ModelService::named() const
{
    QString text = name();
    text[0] = text[0].toUpper();
    return text;
}

QString ModelService::answer() const
{
    return isOpenRouter() ? QStringLiteral("OpenRouter's answer")
                          : QStringLiteral("The answer from the server at ") + host;
}

namespace ModelServices {

QString normalizedServerUrl(const QString& url)
{
    QString text = url.trimmed();
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

ModelService current()
{
    Preferences& d = AppSettings::shared().d();
    const QString overridden = qEnvironmentVariable("SCRIVLO_API_URL");
    ModelService service;
    if (d.get(Pref::service) == QLatin1String(compatibleId)) {
        service.kind = ModelService::Kind::compatible;
        const QString base = normalizedServerUrl(d.get(Pref::serverURL));
        service.chatUrl = overridden.isEmpty() ? base + QStringLiteral("/chat/completions") : overridden;
        service.modelsUrl =
            overridden.isEmpty()
                ? base + QStringLiteral("/models")
                : QString(overridden).replace(QStringLiteral("/chat/completions"), QStringLiteral("/models"));
    } else {
        service.chatUrl = overridden.isEmpty() ? QStringLiteral(SCRIVLO_API_ENDPOINT) : overridden;
    }
    service.host = hostOf(service.chatUrl);
    return service;
}

std::optional<QString> serverAddressProblem(const QString& url)
{
    const QString text = normalizedServerUrl(url);
    if (text.isEmpty())
        return QStringLiteral("No server address set: enter it in Settings (for example "
                              "http://127.0.0.1:11434/v1).");
    const QUrl parsed(text, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")))
        return QStringLiteral("The server address is not a web address (for example "
                              "http://127.0.0.1:11434/v1): ") +
               text;
    if (scheme == QStringLiteral("http") && !isPrivateNetworkHost(parsed.host()))
        return QStringLiteral("The server address must use https (plain http only for this computer or "
                              "a private network address): ") +
               parsed.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    return std::nullopt;
}

} // namespace ModelServices
