// The process boundary of unpacking: what the installer makes of a helper that is missing, fails,
// is killed or answers nonsense; and the modes the real helper gives what it unpacks, before any
// check has looked at them. What the real helper refuses is tested through the installer
// (UpdateInstallTest).
#include "update/UpdateUnpacker.h"
#include "UpdateFixture.h"
#include "core/UserError.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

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

TEST(UpdateUnpacker, RefusesAHelperOtherUsersCouldHaveChanged)
{
    const QString folder = TestEnvironment::freshFolder(QStringLiteral("shared"));
    const QString helper = folder + QStringLiteral("/scrivlo-unpack");
    ASSERT_TRUE(TestEnvironment::writeFile(helper, "#!/bin/sh\ntouch \"$0.ran\"\necho 1\n",
                                           TestEnvironment::executable));
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::Permissions(0x7777))); // rwx for all
    UpdateUnpacker::setHelperForTesting(helper);
    const auto restore = qScopeGuard([] { UpdateUnpacker::setHelperForTesting({}); });
    const QString refused =
        QStringLiteral("refusing to run %1: %2 is writable by other users \u2014 reinstall Scrivlo")
            .arg(helper, folder);
    EXPECT_EQ(errorOf([&] { UpdateUnpacker::declaredSize(folder + QStringLiteral("/u.zip")); }), refused);
    EXPECT_EQ(errorOf([&] { UpdateUnpacker::extract(folder + QStringLiteral("/u.zip"), folder); }), refused);
    EXPECT_FALSE(QFile::exists(helper + QStringLiteral(".ran")));
}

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

// Every path below `folder` with its whole mode (type and permission bits), one a line, sorted.
std::string modesBelow(const QString& folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        lines << QStringLiteral("%1 %2").arg(QDir(folder).relativeFilePath(path)).arg(info.st_mode, 0, 8);
    }
    lines.sort();
    return lines.join(u'\n').toStdString();
}

// Special bits and others' write access never reach the disk, whatever the archive says: the
// unpacked tree waits for its signature check with nothing in it another user could run as us or
// change.
TEST(UpdateUnpacker, TheRealHelperMasksTheModesItUnpacks)
{
    const QString work = TestEnvironment::freshFolder(QStringLiteral("modes"));
    const QString zip = work + QStringLiteral("/update.zip");
    using Kind = UpdateFixture::ZipEntry::Kind;
    ASSERT_TRUE(TestEnvironment::writeFile(
        zip, UpdateFixture::zip({{"B/", Kind::folder, {}, 0755},
                                 {"B/setuid", Kind::file, "#!/bin/sh\n", 04755},
                                 {"B/setgid", Kind::file, "#!/bin/sh\n", 02755},
                                 {"B/everyone-writes", Kind::file, "data", 0666},
                                 {"B/everyone-runs", Kind::file, "#!/bin/sh\n", 0777},
                                 {"B/owner-only", Kind::file, "data", 0600},
                                 {"B/sticky/", Kind::folder, {}, 01777},
                                 {"B/group-writes/", Kind::folder, {}, 0775},
                                 {"B/link", Kind::link, "setuid", 0777}})));
    const QString folder = TestEnvironment::freshFolder(QStringLiteral("unpacked"));
    UpdateUnpacker::extract(zip, folder);
    EXPECT_EQ(modesBelow(folder), "B 40755\n"
                                  "B/everyone-runs 100755\n"
                                  "B/everyone-writes 100644\n"
                                  "B/group-writes 40755\n"
                                  "B/link 120777\n"
                                  "B/owner-only 100600\n"
                                  "B/setgid 100755\n"
                                  "B/setuid 100755\n"
                                  "B/sticky 40755");
}

// `zip` with the Unix mode (type and permission bits) of entry `name` set to `mode` in its central
// directory, which is where the archive's reader takes modes from: types no archive writer makes.
QByteArray withMode(QByteArray zip, const QByteArray& name, quint32 mode)
{
    constexpr qsizetype nameOffset = 46, attributesOffset = 38;
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 1)) {
        if (zip.mid(at + nameOffset, name.size()) != name)
            continue;
        const quint32 attributes = mode << 16;
        for (int i = 0; i < 4; ++i)
            zip[at + attributesOffset + i] = char((attributes >> (8 * i)) & 0xff);
        return zip;
    }
    ADD_FAILURE() << "no entry " << name.constData();
    return zip;
}

TEST(UpdateUnpacker, TheRealHelperUnpacksNothingButFilesFoldersAndLinks)
{
    const QString work = TestEnvironment::freshFolder(QStringLiteral("types"));
    const QString zip = work + QStringLiteral("/update.zip");
    using Kind = UpdateFixture::ZipEntry::Kind;
    const QByteArray plain =
        UpdateFixture::zip({{"B/", Kind::folder, {}, 0755}, {"B/special", Kind::file, {}, 04666}});
    const struct {
        quint32 mode;
        std::optional<QString> error;
        std::string unpacked;
    } cases[] = {
        // The archive reader itself takes a pipe for an empty file.
        {S_IFIFO | 04666, std::nullopt, "B 40755\nB/special 100644"},
        {S_IFCHR | 0666, QStringLiteral("unzip failed"), "B 40755"},
        {S_IFBLK | 0666, QStringLiteral("unzip failed"), "B 40755"},
        {S_IFSOCK | 0666, QStringLiteral("unzip failed"), "B 40755"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(TestEnvironment::writeFile(zip, withMode(plain, "B/special", c.mode)));
        const QString folder = TestEnvironment::freshFolder(QStringLiteral("unpacked"));
        EXPECT_EQ(errorOf([&] { UpdateUnpacker::extract(zip, folder); }), c.error) << std::oct << c.mode;
        EXPECT_EQ(modesBelow(folder), c.unpacked) << std::oct << c.mode;
    }
}

} // namespace
