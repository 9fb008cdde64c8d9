#pragma once

#include <QString>

// Whether a URL's host names this computer: "localhost", 127.0.0.0/8 written as four numbers, or
// ::1. Plain http is allowed only to such hosts, so anything else (a name that merely starts with
// "127.", another address) is not loopback.
bool isLoopbackHost(const QString& host);
