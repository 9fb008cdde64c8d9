// Where a program finds its helper executables, on layouts built from real files.
#include "core/Libexec.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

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

} // namespace
