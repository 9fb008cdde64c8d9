#pragma once

#include <QString>

// Whether a URL's host names this computer: "localhost", 127.0.0.0/8 written as four numbers, or
// ::1. Plain http is allowed only to such hosts, so anything else (a name that merely starts with
// "127.", another address) is not loopback.
bool isLoopbackHost(const QString& host);

// Whether a host is this computer or an address of a private network written as numbers:
// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16 (link-local), fc00::/7 (unique
// local), fe80::/10 (link-local), besides what isLoopbackHost accepts. A name other than
// "localhost" is never one: it could resolve to any address.
bool isPrivateNetworkHost(const QString& host);
