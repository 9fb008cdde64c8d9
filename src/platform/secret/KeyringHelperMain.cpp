// scrivlo-keyring: the tray program's keyring calls, one per run, so that only this short-lived
// process loads libsecret. The protocol is described in KeyringHelper.h.
#include "core/CoreDumps.h"
#include "core/Descriptors.h"
#include "core/HelperWire.h"
#include "platform/secret/KeyringHelper.h"
#include "platform/secret/SecretServiceKeyring.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

void wipe(QByteArray& bytes)
{
    explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

int fail(const QString& reason)
{
    const QByteArray line = reason.simplified().toUtf8() + '\n';
    Descriptors::writeAll(STDERR_FILENO, line);
    return 1;
}

int answer(const char* line)
{
    return Descriptors::writeAll(STDOUT_FILENO, line) ? 0 : fail(QStringLiteral("cannot answer"));
}

int readKey(KeyItem item)
{
    const Keyring::Read read = SecretServiceKeyring(item).readKey();
    if (!read.available)
        return fail(read.error);
    if (read.key.isEmpty())
        return answer(KeyringHelper::noKeyLine);
    QByteArray key = read.key.toUtf8();
    const bool sent = answer(KeyringHelper::keyLine) == 0 && Descriptors::writeAll(STDOUT_FILENO, key);
    wipe(key);
    return sent ? 0 : fail(QStringLiteral("cannot answer"));
}

// Reads standard input to its end into `key`, sized once so that no copy is left behind.
bool readInput(QByteArray& key)
{
    qsizetype size = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, key.data() + size, static_cast<size_t>(key.size() - size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || size + n > KeyringHelper::maxMessage)
            return false;
        if (n == 0) {
            key.truncate(size);
            return true;
        }
        size += n;
    }
}

int writeKey(KeyItem item)
{
    QByteArray input(KeyringHelper::maxMessage + 1, '\0');
    if (!readInput(input)) {
        wipe(input);
        return fail(QStringLiteral("cannot read the key from standard input"));
    }
    const QString key = QString::fromUtf8(input);
    wipe(input);
    QString error;
    if (!SecretServiceKeyring(item).writeKey(key, &error))
        return fail(error);
    return answer(key.isEmpty() ? KeyringHelper::removedLine : KeyringHelper::storedLine);
}

} // namespace

int main(int argc, char** argv)
{
    refuseCoreDumps();
    if (!HelperWire::acceptCaller(argc, argv, "scrivlo-keyring", KeyringHelper::wireVersion))
        return HelperWire::mismatchStatus;
    if (!Descriptors::writeAll(STDOUT_FILENO, HelperWire::greeting(KeyringHelper::wireVersion)))
        return fail(QStringLiteral("cannot answer"));
    const QByteArray command = argc == 4 ? QByteArray(argv[2]) : QByteArray();
    // An item that is not ours is refused, never taken for the OpenRouter key.
    if (const std::optional<KeyItem> item = argc == 4 ? keyItemNamed(argv[3]) : std::nullopt) {
        if (command == "read")
            return readKey(item.value());
        if (command == "write")
            return writeKey(item.value());
    }
    fail(QStringLiteral("usage: scrivlo-keyring --wire=N read|write openrouter|server (Scrivlo runs it; the "
                        "key goes through standard input and output)"));
    return 2;
}
