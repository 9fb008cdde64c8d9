#include "core/FileLog.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

namespace {

int modeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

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
    const QString file =
        TestEnvironment::freshFolder(QStringLiteral("log")) + QStringLiteral("/state/Scrivlo/Scrivlo.log");
};

TEST_F(FileLogTest, CreatesFolderAndAppendsStampedLinesInOrder)
{
    FileLog::log(QStringLiteral("first"));
    FileLog::log(QString());
    FileLog::log(QStringLiteral("two\nlines"));

    const QStringList lines = read(file).split(u'\n');
    ASSERT_EQ(lines.size(), 5); // the last is the empty rest after the final line feed
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch());
    EXPECT_EQ(lines[0].mid(24), QStringLiteral("first"));
    EXPECT_EQ(lines[1].size(), 24) << "an empty message is the stamp and a blank";
    EXPECT_EQ(lines[2].mid(24), QStringLiteral("two"));
    EXPECT_EQ(lines[3], QStringLiteral("lines")) << "the continuation carries no stamp";
    EXPECT_EQ(lines[4], QString());
}

// The stamp is the local date and time to the millisecond, and a line carries the moment of its call.
TEST_F(FileLogTest, LinesStartWithTheLocalDateAndTime)
{
    // Hours of a 24-hour clock, every field with its leading zeros.
    const QList<std::pair<QDateTime, QString>> stamps = {
        {QDateTime(QDate(2025, 3, 7), QTime(9, 5, 3, 7)), QStringLiteral("2025-03-07 09:05:03.007")},
        {QDateTime(QDate(2025, 3, 7), QTime(21, 45, 59, 70)), QStringLiteral("2025-03-07 21:45:59.070")},
        {QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, 0)), QStringLiteral("2000-01-01 00:00:00.000")},
        {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)), QStringLiteral("1999-12-31 23:59:59.999")},
    };
    for (const auto& [moment, stamp] : stamps)
        EXPECT_EQ(FileLog::stamp(moment), stamp);

    // Whole milliseconds, as the stamp keeps them.
    const QDateTime before = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch());
    FileLog::log(QStringLiteral("now"));
    const QDateTime after = QDateTime::currentDateTime();
    const QString line = read(file);
    ASSERT_EQ(line.size(), 24 + 4) << line.toStdString();
    EXPECT_EQ(line.mid(23), QStringLiteral(" now\n"));
    const QDateTime written = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    ASSERT_TRUE(written.isValid()) << line.toStdString();
    EXPECT_LE(before, written);
    EXPECT_LE(written, after);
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
    const QRegularExpression shape(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d writer (\\d) line (\\d+) x{60}$"));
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
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("state")});
    EXPECT_EQ(read(home + QStringLiteral("/state")), QStringLiteral("not a folder"));

    FileLog::setPathForTesting(file);
    FileLog::log(QStringLiteral("back"));
    EXPECT_TRUE(read(file).endsWith(QStringLiteral(" back\n")));
}

// The log may quote what the user typed in its diagnostics: nobody else reads it.
TEST_F(FileLogTest, FileAndTheFoldersItMadeAreTheUsersOnly)
{
    FileLog::log(QStringLiteral("first"));
    const QString scrivlo = QFileInfo(file).path();
    const QString state = QFileInfo(scrivlo).path();
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(scrivlo), 0700);
    EXPECT_EQ(modeOf(state), 0700);
}

// At 10 MB the log starts again, keeping one previous file; a line is never split between them.
TEST_F(FileLogTest, RotatesAtTenMegabytesKeepingOnePreviousFileOfWholeLines)
{
    constexpr qint64 limit = 10 * 1024 * 1024;
    const QString filler(70 * 1024, u'x');
    const QString previous = file + QStringLiteral(".1");
    int written = 0;
    // Three rotations' worth, so the previous file is replaced at least once.
    for (; written < 3 * limit / filler.size() + 5; ++written)
        FileLog::log(QStringLiteral("line %1 ").arg(written, 6, 10, QLatin1Char('0')) + filler);

    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".2")));
    ASSERT_TRUE(QFile::exists(previous));
    EXPECT_LE(QFileInfo(previous).size(), limit);
    EXPECT_LE(QFileInfo(file).size(), limit);
    EXPECT_GT(QFileInfo(previous).size(), limit - 2 * (filler.size() + 30));
    EXPECT_EQ(modeOf(previous), 0600);

    const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d line (\\d{6}) x+$"));
    QList<int> numbers;
    for (const QString& path : {previous, file}) {
        const QString text = read(path);
        ASSERT_TRUE(text.endsWith(u'\n')) << path.toStdString();
        for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
            const auto match = shape.match(line);
            ASSERT_TRUE(match.hasMatch() && line.size() == 24 + 12 + filler.size()) << "a whole line";
            numbers.append(match.captured(1).toInt());
        }
    }
    // The two files hold the newest lines, in order, without a gap between them.
    ASSERT_FALSE(numbers.isEmpty());
    EXPECT_EQ(numbers.last(), written - 1);
    for (qsizetype i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1);
}

} // namespace
