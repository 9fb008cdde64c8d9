#include "monitor/ChoiceStats.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Competitors = QList<ChoiceStats::Competitor>;

const QDateTime stamp(QDate(2026, 3, 14), QTime(15, 9, 26, 535), Qt::UTC);

QString line(const QString& chosen, std::optional<double> elapsed, const Competitors& competitors)
{
    return QString::fromUtf8(ChoiceStats::line(stamp, chosen, elapsed, competitors));
}

QByteArray contents(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ChoiceStatsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = TestEnvironment::freshFolder(QStringLiteral("stats")) + QStringLiteral("/Scrivlo");
        ChoiceStats::useFolderForTesting(folder);
    }
    void TearDown() override { ChoiceStats::useFolderForTesting(QString()); }

    QString folder;
};

TEST(ChoiceStatsLine, StampModelTwoDecimalSecondsAndCompetitorsQuotedWhenTheyHoldSeparators)
{
    const QList<QPair<QString, QString>> cases = {
        {line("google/gemini-2.5-flash-lite", 1.844, {{"anthropic/claude-haiku-4.5", 2.305}}),
         "2026-03-14T15:09:26Z,google/gemini-2.5-flash-lite,1.84,anthropic/claude-haiku-4.5=2.31\n"},
        {line("a/m", std::nullopt, {}), "2026-03-14T15:09:26Z,a/m,,\n"},
        {line("a/m", 12.5, {{"b/n", std::nullopt}}), "2026-03-14T15:09:26Z,a/m,12.50,b/n=\n"},
        {line("a/m", 0.004, {{"b/n", 1.0}, {"c/o", std::nullopt}}),
         "2026-03-14T15:09:26Z,a/m,0.00,b/n=1.00;c/o=\n"},
        // Identifiers holding the format's separators are quoted so the line keeps four fields.
        {line("we,ird", 1.0, {}), "2026-03-14T15:09:26Z,\"we,ird\",1.00,\n"},
        {line("a/m", 1.0, {{"x=y;z", 2.0}}), "2026-03-14T15:09:26Z,a/m,1.00,\"\"\"x=y;z\"\"=2.00\"\n"},
        {line("a/m", 1.0, {{"p,q", 2.0}}), "2026-03-14T15:09:26Z,a/m,1.00,\"\"\"p,q\"\"=2.00\"\n"},
        {line("say \"hi\"\nnow", std::nullopt, {}), "2026-03-14T15:09:26Z,\"say \"\"hi\"\"\nnow\",,\n"},
    };
    for (const auto& [got, want] : cases)
        EXPECT_EQ(got.toStdString(), want.toStdString());
}

TEST(ChoiceStatsLine, StampIsUtcWholeSeconds)
{
    const QDateTime local(QDate(2026, 3, 14), QTime(16, 9, 26, 999), QTimeZone(3600));
    EXPECT_TRUE(QString::fromUtf8(ChoiceStats::line(local, "m", 1, {})).startsWith("2026-03-14T15:09:26Z,"));
}

TEST_F(ChoiceStatsFile, FirstRecordCreatesTheFileWithoutHeaderThenAppends)
{
    ChoiceStats& stats = ChoiceStats::shared();
    EXPECT_EQ(stats.fileName(), folder + QStringLiteral("/choices.csv"));
    stats.record("a/m", 1.5, {});
    const QByteArray first = contents(stats.fileName());
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ,a/m,1.50,\n$")
                    .match(QString::fromUtf8(first))
                    .hasMatch())
        << first.toStdString();

    // Edited meanwhile: the next line goes after whatever is there now.
    QFile file(stats.fileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("kept");
    file.close();
    stats.record("b/n", std::nullopt, {{"a/m", 2.0}});
    const QByteArray after = contents(stats.fileName());
    EXPECT_TRUE(after.startsWith("kept")) << after.toStdString();
    EXPECT_TRUE(after.endsWith(",b/n,,a/m=2.00\n")) << after.toStdString();
    EXPECT_EQ(after.count('\n'), 1);

    // An identifier with a line break is quoted in the file and one line in the log.
    TestEnvironment::clearLog();
    stats.record("lab/a\nforged", std::nullopt, {});
    EXPECT_TRUE(contents(stats.fileName()).endsWith(",\"lab/a\nforged\",,\n"));
    EXPECT_TRUE(TestEnvironment::readLog().endsWith(QStringLiteral(" choice recorded: lab/a forged\n")))
        << TestEnvironment::readLog().toStdString();
}

TEST_F(ChoiceStatsFile, FileAndFolderAreTheUsersOnly)
{
    ChoiceStats::shared().record("a/m", 1.0, {});
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(folder + QStringLiteral("/choices.csv")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(ChoiceStatsFile, UnwritableFolderLosesTheLineButLogs)
{
    // A plain file where the folder should be: neither the folder nor the file can be made.
    const QString blocked =
        TestEnvironment::freshFolder(QStringLiteral("blocked")) + QStringLiteral("/Scrivlo");
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ChoiceStats::useFolderForTesting(blocked);
    TestEnvironment::clearLog();

    ChoiceStats::shared().record("a/m", 1.0, {});
    EXPECT_FALSE(QFile::exists(blocked + QStringLiteral("/choices.csv")));
    EXPECT_TRUE(TestEnvironment::readLog().contains(QStringLiteral(" choice recorded: a/m\n")));
}

TEST(ChoiceStatsDefault, LivesUnderXdgDataHome)
{
    ChoiceStats::useFolderForTesting(QString());
    EXPECT_EQ(ChoiceStats::shared().fileName(),
              qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Scrivlo/choices.csv"));
}

} // namespace
