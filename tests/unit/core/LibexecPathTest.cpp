// Where the program finds its companion programs in each layout it ships in.
#include "core/LibexecPath.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

struct LayoutCase {
    const char* name;
    const char* file; // the helper's place below the layout's root, or nullptr for none
    bool executable;
    const char* found; // what the program in bin/ finds; "" for nothing
};

const LayoutCase layoutCases[] = {
    {"build tree", "bin/scrivlo-keyring", true, "bin/scrivlo-keyring"},
    {"bundle", "libexec/scrivlo-keyring", true, "libexec/scrivlo-keyring"},
    {"installed package", "libexec/scrivlo/scrivlo-keyring", true, "libexec/scrivlo/scrivlo-keyring"},
    {"not executable", "libexec/scrivlo/scrivlo-keyring", false, ""},
    {"absent", nullptr, true, ""},
};

TEST(LibexecPathTest, FindsTheHelperInEachLayout)
{
    for (const LayoutCase& c : layoutCases) {
        SCOPED_TRACE(c.name);
        const QString root = TestEnvironment::freshFolder(QStringLiteral("layout"));
        QDir().mkpath(root + QStringLiteral("/bin"));
        if (c.file) {
            const QString path = root + u'/' + QString::fromUtf8(c.file);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner |
                                (c.executable ? QFile::ExeOwner : QFile::Permissions()));
        }
        const QString expected = *c.found ? root + u'/' + QString::fromUtf8(c.found) : QString();
        EXPECT_EQ(libexecPath(QStringLiteral("scrivlo-keyring"), root + QStringLiteral("/bin")), expected);
    }
}

} // namespace
