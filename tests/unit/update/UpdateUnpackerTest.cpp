// The process boundary of unpacking: what the installer makes of a helper that is missing, fails,
// is killed or answers nonsense. What the real helper unpacks and
// refuses is tested through the installer (UpdateInstallTest).
#include "update/UpdateUnpacker.h"
#include "core/UserError.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The description of what `step` threw, or nothing when it succeeded.
std::optional<QString> errorOf(const std::function<void()>& step)
{
    try {
        step();
        return std::nullopt;
    } catch (const UserError& error) {
        return error.description();
    }
}

const QByteArray shell = "#!/bin/sh\n";
const QByteArray handshake = "[ \"$1\" = --wire=2 ] || exit 86\nshift\nprintf 'scrivlo-wire 2\\n'\n";

struct Fault {
    const char* name;
    std::optional<QByteArray> helper; // the fake helper's contents; nothing for no file at all
    std::optional<QString> sizeError;
    std::optional<QString> extractError;
};

void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << fault.name;
}

class BrokenHelper : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override
    {
        helper_ = TestEnvironment::freshFolder(QStringLiteral("helper")) + QStringLiteral("/scrivlo-unpack");
        if (GetParam().helper) {
            QByteArray script = *GetParam().helper;
            // A fake of this build answers after the handshake, as the real helper does.
            if (script.startsWith(shell) && !QByteArray(GetParam().name).startsWith("other_build"))
                script.insert(shell.size(), handshake);
            ASSERT_TRUE(TestEnvironment::writeFile(helper_, script, TestEnvironment::executable));
        }
        UpdateUnpacker::setHelperForTesting(helper_);
    }
    void TearDown() override { UpdateUnpacker::setHelperForTesting({}); }

    QString helper_;
};

TEST_P(BrokenHelper, IsAFailureThatSaysWhy)
{
    const QString folder = TestEnvironment::freshFolder(QStringLiteral("unpacked"));
    const QString zip = folder + QStringLiteral("/update.zip");
    const auto expected = [this](std::optional<QString> error) {
        if (error)
            error->replace(QStringLiteral("HELPER"), helper_);
        return error;
    };
    EXPECT_EQ(errorOf([&] { UpdateUnpacker::declaredSize(zip); }), expected(GetParam().sizeError));
    EXPECT_EQ(errorOf([&] { UpdateUnpacker::extract(zip, folder); }), expected(GetParam().extractError));
}

const QString missing =
    QStringLiteral("the update unpacker scrivlo-unpack is missing \u2014 reinstall Scrivlo");
const QString killed = QStringLiteral("the update unpacker crashed or was killed");
const QString noSize = QStringLiteral("the update unpacker gave no size");

const QString otherBuild =
    QStringLiteral("The update unpacker HELPER belongs to another build of Scrivlo (it "
                   "was updated while this one runs): restart Scrivlo");

const Fault faults[] = {
    {"other_build_speaks_another_version", QByteArray("#!/bin/sh\nprintf 'scrivlo-wire 1\\n12\\n'\n"),
     otherBuild, otherBuild},
    {"other_build_before_the_handshake", QByteArray("#!/bin/sh\necho 12\n"), otherBuild, otherBuild},
    {"other_build_refuses_our_version", QByteArray("#!/bin/sh\necho 'speaks wire version 3' >&2\nexit 86\n"),
     otherBuild, otherBuild},
    {"other_build_fails_before_the_handshake",
     QByteArray("#!/bin/sh\necho 'usage: scrivlo-unpack' >&2\nexit 2\n"), otherBuild, otherBuild},
    {"missing", std::nullopt, missing, missing},
    {"not_a_program", QByteArray("\x01\x02\x03 not a program\n"),
     QStringLiteral("cannot start the update unpacker HELPER"),
     QStringLiteral("cannot start the update unpacker HELPER")},
    {"fails_with_a_reason",
     QByteArray("#!/bin/sh\necho 'warning: something' >&2\necho 'cannot write /x: No space left on device' "
                ">&2\nexit 1\n"),
     QStringLiteral("cannot write /x: No space left on device"),
     QStringLiteral("cannot write /x: No space left on device")},
    {"fails_without_a_reason", QByteArray("#!/bin/sh\nexit 3\n"),
     QStringLiteral("the update unpacker failed with status 3"),
     QStringLiteral("the update unpacker failed with status 3")},
    {"killed", QByteArray("#!/bin/sh\nkill -KILL $$\n"), killed, killed},
    {"crashed", QByteArray("#!/bin/sh\nkill -SEGV $$\n"), killed, killed},
    {"answers_words", QByteArray("#!/bin/sh\necho 'twelve bytes'\n"), noSize, std::nullopt},
    {"answers_a_negative_size", QByteArray("#!/bin/sh\nprintf -- '-12\\n'\n"), noSize, std::nullopt},
    {"answers_without_an_end_of_line", QByteArray("#!/bin/sh\nprintf 12\n"), noSize, std::nullopt},
    {"answers_nothing", QByteArray("#!/bin/sh\n"), noSize, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(UpdateUnpacker, BrokenHelper, ::testing::ValuesIn(faults),
                         [](const ::testing::TestParamInfo<Fault>& param) {
                             return std::string(param.param.name);
                         });

TEST(UpdateUnpacker, PassesEachPathAsOneArgument)
{
    const QString work = TestEnvironment::freshFolder(QStringLiteral("arguments"));
    const QString helper = work + QStringLiteral("/scrivlo-unpack");
    // Records its arguments one a line and answers a size.
    ASSERT_TRUE(TestEnvironment::writeFile(helper,
                                           "#!/bin/sh\nprintf 'scrivlo-wire 2\\n'\nprintf '%s\\n' \"$@\" "
                                           ">>\"$0.arguments\"\necho 123456789012\n",
                                           TestEnvironment::executable));
    UpdateUnpacker::setHelperForTesting(helper);
    const auto restore = qScopeGuard([] { UpdateUnpacker::setHelperForTesting({}); });
    // Paths that would run commands or split if they went through a shell.
    const QString zip = work + QStringLiteral("/it's \"$(touch pwned)\" ; x.zip");
    const QString folder = work + QStringLiteral("/un packed `id`");

    EXPECT_EQ(UpdateUnpacker::declaredSize(zip), 123456789012);
    UpdateUnpacker::extract(zip, folder);

    QFile recorded(helper + QStringLiteral(".arguments"));
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(recorded.readAll()),
              QStringLiteral("--wire=2\nsize\n%1\n--wire=2\nextract\n%1\n%2\n").arg(zip, folder));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
}

} // namespace
