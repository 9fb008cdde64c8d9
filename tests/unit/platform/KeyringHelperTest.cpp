// The tray program's side of scrivlo-keyring, against stand-in helpers: how each way a run can go
// wrong reaches the caller, and that the key travels only through the standard streams.
#include "platform/secret/KeyringHelper.h"
#include "support/KeyringReads.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <optional>

#include <gtest/gtest.h>

namespace {

// A shell script standing in for the helper, which it runs after the handshake (or, with
// `handshake` false, alone).
QString standIn(const QString& folder, const QByteArray& script, bool handshake = true)
{
    const QString path = folder + QStringLiteral("/scrivlo-keyring");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\ncd \"$(dirname \"$0\")\"\n" +
               (handshake
                    ? QByteArray("[ \"$1\" = --wire=3 ] || exit 86; shift; printf 'scrivlo-wire 3\\n'\n")
                    : QByteArray()) +
               script + '\n');
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

struct FailureCase {
    const char* name;
    const char* script; // nullptr: no file at the path; "": the lookup found no helper
    const char* reason; // %1 is the helper's folder
};

const FailureCase failureCases[] = {
    {"not installed", "", "the keyring helper scrivlo-keyring is not installed with Scrivlo"},
    {"missing", nullptr, "cannot start the keyring helper %1/scrivlo-keyring: No such file or directory"},
    {"fails with a reason after GLib's noise",
     "echo 'GLib-GIO-WARNING: noise' >&2; echo 'Cannot create an item in a locked collection' >&2; exit 1",
     "Cannot create an item in a locked collection"},
    {"fails without a reason", "exit 3", "the keyring helper failed with exit status 3"},
    {"killed", "kill -KILL $$", "the keyring helper was killed by signal 9"},
    {"prints garbage", "printf 'sk-or-leaked\\n'", "the keyring helper's answer was not understood"},
    // Never "no key stored": that would show the stored key as gone.
    {"says nothing", "exit 0", "the keyring helper's answer was not understood"},
    {"answers a key line without a key", "printf 'key\\n'", "the keyring helper's answer was not understood"},
};

TEST(KeyringHelperTest, AFailedRunIsAFailureWithItsReasonForReadsAndWrites)
{
    for (const FailureCase& c : failureCases) {
        SCOPED_TRACE(c.name);
        const QString folder = TestEnvironment::freshFolder(QStringLiteral("helper"));
        QString program;
        if (!c.script)
            program = folder + QStringLiteral("/scrivlo-keyring");
        else if (*c.script)
            program = standIn(folder, c.script);
        KeyringHelper helper(program);
        const QString reason = QString::fromUtf8(c.reason).replace(QStringLiteral("%1"), folder);

        EXPECT_EQ(helper.readKey(), (Keyring::Read{false, QString(), reason}));
        QString error;
        EXPECT_FALSE(helper.writeKey(QStringLiteral("sk-or-new"), &error));
        EXPECT_EQ(error, reason);
    }
}

// The item to use is named after the command; the key itself never is.
TEST(KeyringHelperTest, TheKeyTravelsOnlyThroughStandardInputAndOutput)
{
    const struct {
        const char* name;
        std::optional<KeyItem> item; // none: the default
        QByteArray itemName;
    } items[] = {
        {"by default the OpenRouter key", std::nullopt, "openrouter"},
        {"the server key", KeyItem::server, "server"},
    };
    for (const auto& c : items) {
        SCOPED_TRACE(c.name);
        const QString folder = TestEnvironment::freshFolder(QStringLiteral("helper"));
        const QString program = standIn(
            folder, "env > environment; printf '%s\\n' \"$@\" > arguments\n"
                    "case $1 in\n"
                    "  read) printf 'key\\nsk-or-read \\303\\251' ;;\n"
                    "  write) cat > input; if [ -s input ]; then echo stored; else echo removed; fi ;;\n"
                    "esac");
        KeyringHelper helper = c.item ? KeyringHelper(program, *c.item) : KeyringHelper(program);

        EXPECT_EQ(helper.readKey(), (Keyring::Read{true, QStringLiteral("sk-or-read \u00e9"), QString()}));
        EXPECT_EQ(contents(folder + QStringLiteral("/arguments")), "read\n" + c.itemName + '\n');

        QString error;
        ASSERT_TRUE(helper.writeKey(QStringLiteral("sk-or-written \u00e9"), &error)) << error.toStdString();
        EXPECT_EQ(contents(folder + QStringLiteral("/input")), "sk-or-written \u00e9");
        EXPECT_EQ(contents(folder + QStringLiteral("/arguments")), "write\n" + c.itemName + '\n');
        EXPECT_FALSE(contents(folder + QStringLiteral("/environment")).contains("sk-or-written"));

        ASSERT_TRUE(helper.writeKey(QString(), &error)) << error.toStdString();
        EXPECT_EQ(contents(folder + QStringLiteral("/input")), "");
    }
}

// A helper of another build (a package upgrade while the program runs) is never read as ours.
TEST(KeyringHelperTest, AHelperOfAnotherBuildIsRefusedWithAClearError)
{
    const struct {
        const char* name;
        const char* script;
    } others[] = {
        {"speaks another version", "printf 'scrivlo-wire 1\\nkey\\nsk-or-other'"},
        {"came before the handshake", "printf 'key\\nsk-or-other'"},
        {"refuses our version", "echo 'scrivlo-keyring speaks wire version 4' >&2; exit 86"},
        {"fails before the handshake", "echo 'usage: scrivlo-keyring read | write' >&2; exit 2"},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        const QString folder = TestEnvironment::freshFolder(QStringLiteral("helper"));
        KeyringHelper helper(standIn(folder, other.script, false));
        const QString reason =
            QStringLiteral("The keyring helper %1/scrivlo-keyring belongs to another build "
                           "of Scrivlo (it was updated while this one runs): restart Scrivlo")
                .arg(folder);
        EXPECT_EQ(helper.readKey(), (Keyring::Read{false, QString(), reason}));
        QString error;
        EXPECT_FALSE(helper.writeKey(QStringLiteral("sk-or-new"), &error));
        EXPECT_EQ(error, reason);
    }
}

TEST(KeyringHelperTest, AConfirmationForTheOtherWriteIsAFailure)
{
    const QString folder = TestEnvironment::freshFolder(QStringLiteral("helper"));
    KeyringHelper helper(standIn(folder, "cat > /dev/null; echo removed"));
    QString error;
    EXPECT_FALSE(helper.writeKey(QStringLiteral("sk-or-new"), &error));
    EXPECT_EQ(error, QStringLiteral("the keyring helper's answer was not understood"));
}

} // namespace
