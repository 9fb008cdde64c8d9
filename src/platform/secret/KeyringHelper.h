#pragma once

#include "platform/Keyring.h"

#include <QtGlobal>

// The keyring through the companion program scrivlo-keyring, one run per call, so that libsecret
// and GLib's D-Bus stack live only as long as a call and not all day in the tray program.
//
// The key never travels in arguments or the environment (others can read both in /proc):
//   scrivlo-keyring read ITEM    stdout: "none\n", or "key\n" followed by the key (UTF-8, to the end)
//   scrivlo-keyring write ITEM   stdin: the key (UTF-8, to the end; empty removes the entry);
//                                stdout: "stored\n" or "removed\n"
// ITEM is keyItemName() of the key ("openrouter" or "server"); any other is refused.
// Before the answer, on standard output, the HelperWire greeting; the first argument names the
// version (wireVersion) both sides speak.
// Exit status 0 on success; otherwise one line on stderr saying why (never the key), status 1.
class KeyringHelper final : public Keyring {
public:
    // `program` is the helper's path; empty when it could not be found.
    explicit KeyringHelper(QString program, KeyItem item = KeyItem::openRouter);

    Read readKey() override;
    bool writeKey(const QString& key, QString* error) override;

    // The version of the protocol above, checked through HelperWire. Bump it with every change.
    static constexpr int wireVersion = 3;
    // The answers, shared with the helper.
    static constexpr char noKeyLine[] = "none\n";
    static constexpr char keyLine[] = "key\n";
    static constexpr char storedLine[] = "stored\n";
    static constexpr char removedLine[] = "removed\n";
    // The longest answer or key either side takes; a key is about a hundred bytes.
    static constexpr qsizetype maxMessage = 64 * 1024;

private:
    QString program_;
    KeyItem item_;
};
