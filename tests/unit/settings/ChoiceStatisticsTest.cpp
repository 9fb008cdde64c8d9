#include "settings/ChoiceStatistics.h"

#include "support/TestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using namespace ChoiceStatistics;

// The fixture's "now"; a week back is 2026-03-13T12:00:00Z, thirty days back 2026-02-18T12:00:00Z.
const QDateTime now(QDate(2026, 3, 20), QTime(12, 0), Qt::UTC);

std::string seconds(std::optional<double> value)
{
    return value ? QString::asprintf("%.3f", *value).toStdString() : "-";
}

// The whole period as lines, so a comparison shows every figure that differs.
std::string text(const Period& p)
{
    std::string out = std::to_string(p.choices) + " choices, " + std::to_string(p.comparisons) +
                      " comparisons, winner " + (p.winner ? p.winner->toStdString() : "-") + "\n";
    for (const ModelFigures& m : p.models)
        out += "  " + m.model.toStdString() + ": taken " + std::to_string(m.takenCompared) + "/" +
               std::to_string(m.comparisons) + ", alone " + std::to_string(m.takenAlone) + ", median " +
               seconds(m.medianSeconds) + " of " + std::to_string(m.timed) + ", never completed " +
               std::to_string(m.neverCompleted) + "\n";
    return out;
}

std::string text(const Summary& s)
{
    return "state " + std::to_string(int(s.state)) + ", skipped " + std::to_string(s.skipped) + "\nweek " +
           text(s.lastWeek) + "month " + text(s.lastMonth) + "all " + text(s.allTime);
}

TEST(ChoiceStatisticsFile, FixtureWithABrokenLineAnOpenQuoteAndAThreeFieldLine)
{
    // Broken: "quick" for seconds, and a quote that never closes (the next record is still read).
    // Read: a CRLF line, a line without the competitors field, a quoted identifier.
    const Summary summary = summariseFile(QStringLiteral(SCRIVLO_TEST_DATA "/choices.csv"), now);
    EXPECT_EQ(text(summary), "state 2, skipped 2\n"
                             "week 4 choices, 4 comparisons, winner a/fast\n"
                             "  a/fast: taken 3/4, alone 0, median 1.200 of 3, never completed 1\n"
                             "  b/slow: taken 1/4, alone 0, median 2.400 of 3, never completed 1\n"
                             "month 7 choices, 6 comparisons, winner a/fast\n"
                             "  a/fast: taken 3/6, alone 0, median 1.200 of 5, never completed 1\n"
                             "  b/slow: taken 3/6, alone 0, median 2.400 of 5, never completed 1\n"
                             "  c/solo: taken 0/0, alone 1, median 0.800 of 1, never completed 0\n"
                             "all 8 choices, 7 comparisons, winner b/slow\n"
                             "  b/slow: taken 3/6, alone 0, median 2.400 of 5, never completed 1\n"
                             "  a/fast: taken 3/7, alone 0, median 1.250 of 6, never completed 1\n"
                             "  we,ird: taken 1/1, alone 0, median 1.000 of 1, never completed 0\n"
                             "  c/solo: taken 0/0, alone 1, median 0.800 of 1, never completed 0\n");
    EXPECT_EQ(skippedText(summary.skipped), QStringLiteral("2 lines skipped: not in the expected format"));
    EXPECT_EQ(skippedText(1), QStringLiteral("1 line skipped: not in the expected format"));
    EXPECT_EQ(skippedText(0), QString());
}

TEST(ChoiceStatisticsPeriods, AChoiceExactlySevenOrThirtyDaysOldIsInside)
{
    const auto at = [](qint64 secondsAgo) {
        Choice c{now.addSecs(-secondsAgo), QStringLiteral("a/m"), 1.0, {{QStringLiteral("b/n"), 2.0}}};
        return QList<Choice>{c};
    };
    const struct {
        qint64 ago;
        int inWeek, inMonth;
    } cases[] = {{weekSeconds - 1, 1, 1}, {weekSeconds, 1, 1},      {weekSeconds + 1, 0, 1},
                 {monthSeconds, 0, 1},    {monthSeconds + 1, 0, 0}, {-3600, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ago);
        EXPECT_EQ(summarise(at(c.ago), now.addSecs(-weekSeconds)).choices, c.inWeek);
        EXPECT_EQ(summarise(at(c.ago), now.addSecs(-monthSeconds)).choices, c.inMonth);
    }
}

TEST(ChoiceStatisticsParse, WhatTheWriterWritesReadsBackAndHandEditsAreSkipped)
{
    const QDateTime t(QDate(2026, 3, 14), QTime(15, 9, 26), Qt::UTC);
    using Competitors = QList<std::pair<QString, std::optional<double>>>;
    const struct {
        const char* line;
        std::optional<Choice> read; // absent: skipped
    } cases[] = {
        {"2026-03-14T15:09:26Z,a/m,1.84,b/n=2.31", Choice{t, "a/m", 1.84, Competitors{{"b/n", 2.31}}}},
        {"2026-03-14T15:09:26Z,a/m,,b/n=;c/o=0.50",
         Choice{t, "a/m", std::nullopt, Competitors{{"b/n", std::nullopt}, {"c/o", 0.5}}}},
        {"2026-03-14T15:09:26Z,a/m,12.50,", Choice{t, "a/m", 12.5, {}}},
        // Quoted identifiers, as the writer quotes them, with a line break inside one.
        {"2026-03-14T15:09:26Z,\"say \"\"hi\"\"\nnow\",,", Choice{t, "say \"hi\"\nnow", std::nullopt, {}}},
        {"2026-03-14T15:09:26Z,a/m,1.00,\"\"\"x=y;z\"\"=2.00\"",
         Choice{t, "a/m", 1.0, Competitors{{"x=y;z", 2.0}}}},
        // RFC 3339 with an offset and fractions reads as the same moment in UTC.
        {"2026-03-14T16:09:26.000+01:00,a/m,1,", Choice{t, "a/m", 1.0, {}}},
        {"2026-03-14 15:09:26,a/m,1.00,", std::nullopt},
        {"2026-03-14T15:09:26,a/m,1.00,", std::nullopt}, // no zone: which moment is unknown
        {"time,model,seconds,competitors", std::nullopt},
        {"2026-03-14T15:09:26Z,,1.00,", std::nullopt},
        {"2026-03-14T15:09:26Z,a/m,-1.00,", std::nullopt},
        {"2026-03-14T15:09:26Z,a/m,1,5,", std::nullopt},
        {"2026-03-14T15:09:26Z,a/m,1.00,b/n", std::nullopt},
        {"2026-03-14T15:09:26Z,a/m,1.00,b/n=1=2", std::nullopt},
        {"2026-03-14T15:09:26Z,a/m,1.00,a/m=2.00", std::nullopt},
        {"2026-03-14T15:09:26Z,a/m,1.00,b/n=2.00,extra", std::nullopt},
        {"2026-03-14T15:09:26Z,a\"m,1.00,", std::nullopt},
        {"2026-03-14T15:09:26Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Parsed parsed = parse(QByteArray(c.line) + "\n\n  \n");
        EXPECT_EQ(parsed.skipped, c.read ? 0 : 1);
        EXPECT_EQ(parsed.choices, c.read ? QList<Choice>{*c.read} : QList<Choice>{});
    }
}

TEST(ChoiceStatisticsMedian, EvenCountsTakeTheMeanOfTheMiddleTwo)
{
    const QDateTime t = now.addSecs(-60);
    const QList<Choice> choices{{t, "a/m", 4.0, {}},
                                {t, "a/m", 1.0, {}},
                                {t, "a/m", 3.0, {}},
                                {t, "a/m", 100.0, {}},
                                {t, "a/m", std::nullopt, {}}};
    const Period p = summarise(choices, std::nullopt);
    ASSERT_EQ(p.models.size(), 1);
    EXPECT_EQ(p.models[0].medianSeconds, 3.5);
    EXPECT_EQ(p.models[0].neverCompleted, 1);
    EXPECT_FALSE(p.winner.has_value()); // nothing was compared
}

TEST(ChoiceStatisticsFile, MissingAndUnreadableFilesSaySo)
{
    const QString folder = TestEnvironment::freshFolder(QStringLiteral("choice-statistics"));
    EXPECT_EQ(summariseFile(folder + QStringLiteral("/choices.csv"), now), Summary{});

    // A folder where the file should be cannot be read, whoever runs the test.
    const QString blocked = folder + QStringLiteral("/blocked.csv");
    ASSERT_TRUE(QDir().mkpath(blocked));
    const Summary summary = summariseFile(blocked, now);
    EXPECT_EQ(summary.state, FileState::unreadable);
    EXPECT_FALSE(summary.error.isEmpty());
}

} // namespace
