// Where a program finds its helper executables, on layouts built from real files.
#include "core/Libexec.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Layout {
    const char* name;
    QStringList programs;  // executable files
    QStringList dataFiles; // not executable
    QString programFolder;
    QString helper; // what is found, empty for nothing
};

void PrintTo(const Layout& layout, std::ostream* out)
{
    *out << layout.name;
}

class HelperLookup : public ::testing::TestWithParam<Layout> {};

TEST_P(HelperLookup, FindsTheHelperWhereTheLayoutPutsIt)
{
    const QString root = TestEnvironment::freshFolder(QStringLiteral("layout"));
    for (const QString& program : GetParam().programs)
        ASSERT_TRUE(
            TestEnvironment::writeFile(root + u'/' + program, "#!/bin/sh\n", TestEnvironment::executable));
    for (const QString& file : GetParam().dataFiles)
        ASSERT_TRUE(TestEnvironment::writeFile(root + u'/' + file, "data"));
    const QString found =
        Libexec::find(root + u'/' + GetParam().programFolder, QStringLiteral("scrivlo-unpack"));
    EXPECT_EQ(found, GetParam().helper.isEmpty() ? QString() : root + u'/' + GetParam().helper);
}

const Layout layouts[] = {
    {"build_folder",
     {QStringLiteral("bin/scrivlo"), QStringLiteral("bin/scrivlo-unpack")},
     {},
     QStringLiteral("bin"),
     QStringLiteral("bin/scrivlo-unpack")},
    {"bundle",
     {QStringLiteral("Scrivlo.app/bin/scrivlo"), QStringLiteral("Scrivlo.app/libexec/scrivlo-unpack")},
     {},
     QStringLiteral("Scrivlo.app/bin"),
     QStringLiteral("Scrivlo.app/libexec/scrivlo-unpack")},
    {"package",
     {QStringLiteral("usr/bin/scrivlo"), QStringLiteral("usr/libexec/scrivlo/scrivlo-unpack")},
     {},
     QStringLiteral("usr/bin"),
     QStringLiteral("usr/libexec/scrivlo/scrivlo-unpack")},
    {"none", {QStringLiteral("usr/bin/scrivlo")}, {}, QStringLiteral("usr/bin"), {}},
    {"not_executable",
     {QStringLiteral("usr/bin/scrivlo")},
     {QStringLiteral("usr/libexec/scrivlo/scrivlo-unpack")},
     QStringLiteral("usr/bin"),
     {}},
};

INSTANTIATE_TEST_SUITE_P(Libexec, HelperLookup, ::testing::ValuesIn(layouts),
                         [](const ::testing::TestParamInfo<Layout>& param) {
                             return std::string(param.param.name);
                         });

// A helper another user could change or replace is not run, and the search ends there.
struct Planted {
    const char* name;
    // Changes the bundle below `root`; false when this machine cannot (not root for chown).
    std::function<bool(const QString& root)> plant;
    QString refusal; // with ROOT for the bundle's folder; empty for a helper that is found
};

void PrintTo(const Planted& planted, std::ostream* out)
{
    *out << planted.name;
}

class PlantedHelper : public ::testing::TestWithParam<Planted> {};

bool changeMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool giveAway(const QString& path)
{
    return ::getuid() == 0 && ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

const QString helperName = QStringLiteral("/Scrivlo.app/libexec/scrivlo-unpack");
const QString libexecName = QStringLiteral("/Scrivlo.app/libexec");

TEST_P(PlantedHelper, IsRefusedWithTheReason)
{
    const QString root = TestEnvironment::freshFolder(QStringLiteral("planted"));
    ASSERT_TRUE(TestEnvironment::writeFile(root + QStringLiteral("/Scrivlo.app/bin/scrivlo"), "#!/bin/sh\n",
                                           TestEnvironment::executable));
    ASSERT_TRUE(TestEnvironment::writeFile(root + helperName, "#!/bin/sh\n", TestEnvironment::executable));
    if (!GetParam().plant(root))
        GTEST_SKIP() << "needs root";
    QString refused = QStringLiteral("untouched");
    const QString found =
        Libexec::find(root + QStringLiteral("/Scrivlo.app/bin"), QStringLiteral("scrivlo-unpack"), &refused);
    QString expected = GetParam().refusal;
    expected.replace(QStringLiteral("ROOT"), root);
    EXPECT_EQ(found, expected.isEmpty() ? root + helperName : QString());
    EXPECT_EQ(refused, expected.isEmpty() ? QStringLiteral("untouched") : expected);
    EXPECT_EQ(Libexec::refusal(root + helperName), expected);
}

const QString refusedHelper = QStringLiteral("refusing to run ROOT") + helperName + QStringLiteral(": ");

const Planted planted[] = {
    {"private", [](const QString& root) { return changeMode(root + helperName, 0700); }, {}},
    {"readable_by_all", [](const QString& root) { return changeMode(root + helperName, 0755); }, {}},
    {"group_writable", [](const QString& root) { return changeMode(root + helperName, 0775); },
     refusedHelper + QStringLiteral("ROOT") + helperName + QStringLiteral(" is writable by other users")},
    {"writable_by_all", [](const QString& root) { return changeMode(root + helperName, 0757); },
     refusedHelper + QStringLiteral("ROOT") + helperName + QStringLiteral(" is writable by other users")},
    {"in_a_group_writable_folder", [](const QString& root) { return changeMode(root + libexecName, 0775); },
     refusedHelper + QStringLiteral("ROOT") + libexecName + QStringLiteral(" is writable by other users")},
    {"in_a_sticky_folder_all_write_to",
     [](const QString& root) { return changeMode(root + libexecName, 01777); },
     refusedHelper + QStringLiteral("ROOT") + libexecName + QStringLiteral(" is writable by other users")},
    {"of_another_user", [](const QString& root) { return giveAway(root + helperName); },
     refusedHelper + QStringLiteral("ROOT") + helperName +
         QStringLiteral(" belongs to another user (uid 65534)")},
    {"in_a_folder_of_another_user", [](const QString& root) { return giveAway(root + libexecName); },
     refusedHelper + QStringLiteral("ROOT") + libexecName +
         QStringLiteral(" belongs to another user (uid 65534)")},
    {"a_link_into_a_folder_all_write_to",
     [](const QString& root) {
         const QString open = root + QStringLiteral("/open");
         return QDir().mkpath(open) && changeMode(open, 0777) &&
                QFile::rename(root + helperName, open + QStringLiteral("/scrivlo-unpack")) &&
                QFile::link(open + QStringLiteral("/scrivlo-unpack"), root + helperName);
     },
     refusedHelper + QStringLiteral("ROOT/open is writable by other users")},
};

INSTANTIATE_TEST_SUITE_P(Libexec, PlantedHelper, ::testing::ValuesIn(planted),
                         [](const ::testing::TestParamInfo<Planted>& param) {
                             return std::string(param.param.name);
                         });

TEST(Libexec, ARefusedHelperEndsTheSearch)
{
    const QString root = TestEnvironment::freshFolder(QStringLiteral("layout"));
    for (const char* program : {"bin/scrivlo", "bin/scrivlo-unpack", "libexec/scrivlo-unpack"})
        ASSERT_TRUE(TestEnvironment::writeFile(root + u'/' + QLatin1String(program), "#!/bin/sh\n",
                                               TestEnvironment::executable));
    ASSERT_TRUE(changeMode(root + QStringLiteral("/bin/scrivlo-unpack"), 0777));
    QString refused;
    EXPECT_EQ(Libexec::find(root + QStringLiteral("/bin"), QStringLiteral("scrivlo-unpack"), &refused),
              QString());
    EXPECT_EQ(refused,
              QStringLiteral("refusing to run %1/bin/scrivlo-unpack: %1/bin/scrivlo-unpack is writable "
                             "by other users")
                  .arg(root));
}

} // namespace
