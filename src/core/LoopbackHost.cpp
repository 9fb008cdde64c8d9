#include "core/LoopbackHost.h"

#include "core/LoopbackName.h"

#include <QStringList>

#include <arpa/inet.h>

bool isLoopbackHost(const QString& host)
{
    return isLoopbackHostName(host.toStdString());
}

bool isPrivateNetworkHost(const QString& host)
{
    if (isLoopbackHost(host))
        return true;
    // inet_pton takes only the plain forms: four decimal numbers without leading zeros, or IPv6
    // (QUrl gives it without brackets). A zone ("fe80::1%eth0") is no address to it.
    const QByteArray text = host.toLatin1();
    unsigned char v4[4];
    if (::inet_pton(AF_INET, text.constData(), v4) == 1)
        return v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xf0) == 16) || (v4[0] == 192 && v4[1] == 168) ||
               (v4[0] == 169 && v4[1] == 254);
    unsigned char v6[16];
    if (::inet_pton(AF_INET6, text.constData(), v6) == 1)
        return (v6[0] & 0xfe) == 0xfc || (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80);
    return false;
}
