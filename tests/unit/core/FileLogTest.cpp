#include "shell/FileLog.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

QString read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class FileLogTest : public ::testing::Test {
protected:
    void SetUp() override { FileLog::setPathForTesting(file); }
    void TearDown() override { FileLog::setPathForTesting(TestEnvironment::logPath()); }

    // A folder that does not exist yet, as on a fresh account.
    const QString file = TestEnvironment::freshFolder(QStringLiteral("log")) + QStringLiteral("/state/Scrivlo/Scrivlo.log");
};

TEST_F(FileLogTest, CreatesFolderAndAppendsStampedLinesInOrder)
{
    FileLog::log(QStringLiteral("first"));
    FileLog::log(QString());
    FileLog::log(QStringLiteral("two\nlines"));

    const QStringList lines = read(file).split(u'\n');
    ASSERT_EQ(lines.size(), 5); // the last is the empty rest after the final line feed
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch());
    EXPECT_EQ(lines[0].mid(13), QStringLiteral("first"));
    EXPECT_EQ(lines[1].size(), 13) << "an empty message is the stamp and a blank";
    EXPECT_EQ(lines[2].mid(13), QStringLiteral("two"));
    EXPECT_EQ(lines[3], QStringLiteral("lines")) << "the continuation carries no stamp";
    EXPECT_EQ(lines[4], QString());
}

TEST_F(FileLogTest, ConcurrentWritersNeverSplitALine)
{
    constexpr int threads = 8, perThread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                FileLog::log(QStringLiteral("writer %1 line %2 ").arg(t).arg(i) + QString(60, u'x'));
        });
    for (auto& writer : writers)
        writer.join();

    const QStringList lines = read(file).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), threads * perThread);
    QList<int> next(threads, 0);
    const QRegularExpression shape(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d writer (\\d) line (\\d+) x{60}$"));
    for (const QString& line : lines) {
        const auto match = shape.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const int writer = match.captured(1).toInt();
        EXPECT_EQ(match.captured(2).toInt(), next[writer]++) << "one thread's lines keep their order";
    }
}

// The log's folder cannot be made (a plain file stands where it goes, which stops root too): the
// line is lost, nothing is written anywhere else, and a writable place gets lines again.
TEST_F(FileLogTest, UnwritablePlaceLosesTheLineQuietly)
{
    const QString home = TestEnvironment::freshFolder(QStringLiteral("unwritable-log"));
    QFile blocker(home + QStringLiteral("/state"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder");
    blocker.close();

    FileLog::setPathForTesting(home + QStringLiteral("/state/Scrivlo/Scrivlo.log"));
    FileLog::log(QStringLiteral("lost"));
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("state")});
    EXPECT_EQ(read(home + QStringLiteral("/state")), QStringLiteral("not a folder"));

    FileLog::setPathForTesting(file);
    FileLog::log(QStringLiteral("back"));
    EXPECT_TRUE(read(file).endsWith(QStringLiteral(" back\n")));
}

} // namespace
