#include "shell/UpdatePrompter.h"
#include "update/UpdateChecker.h"

#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace {

// Every update dialog shows Scrivlo's icon (no blank space where a message box's icon goes), the
// installed version, and lines wide enough for release notes.
TEST(UpdateDialogTest, ShowsTheIconTheInstalledVersionAndIsWideEnough)
{
    const QString installed = UpdateChecker::currentVersion();
    struct Case {
        const char* name;
        DialogText text;
        int installedMentions;
    };
    const Case cases[] = {
        {"offer",
         UpdateDecision::offerDialog(QStringLiteral("99.0.0"), QStringLiteral("Faster cards"), installed), 1},
        {"failure", UpdateDecision::installFailedDialog(QStringLiteral("The download was cut off")), 1},
        {"up to date",
         {QStringLiteral("You're up to date"),
          QStringLiteral("Scrivlo ") + installed + QStringLiteral(" is the latest version."),
          {}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMessageBox* box = UpdatePrompter::showDialog(c.text);
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->iconPixmap().isNull());
        EXPECT_GE(box->width(), UpdatePrompter::dialogWidth);
        EXPECT_EQ(box->informativeText().count(installed), c.installedMentions)
            << box->informativeText().toStdString();
        EXPECT_TRUE(box->informativeText().startsWith(c.text.informative));
        delete box;
    }
}

} // namespace
