#include "settings/StatisticsTab.h"

#include "core/AppSettings.h"
#include "support/TestEnvironment.h"

#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

const QString fixture = QStringLiteral(SCRIVLO_TEST_DATA "/choices.csv");
const QDateTime now(QDate(2026, 3, 20), QTime(12, 0), Qt::UTC);

class StatisticsTabTest : public ::testing::Test {
protected:
    void SetUp() override { TestEnvironment::freshSettings(); }

    StatisticsTab& tab(const QString& file = fixture)
    {
        if (!tab_) {
            tab_ = std::make_unique<StatisticsTab>(file, [] { return now; });
            tab_->resize(536, 360); // the page inside the 560 by 430 window
            tab_->show();
        }
        return *tab_;
    }

    template <typename W> W* child(const char* name)
    {
        W* widget = tab().findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString text(const char* label) { return child<QLabel>(label)->text(); }
    QStringList chartLines() { return child<ChoiceChart>("choiceChart")->lines(); }

    Preferences& d() { return AppSettings::shared().d(); }

    std::unique_ptr<StatisticsTab> tab_;
};

TEST_F(StatisticsTabTest, ShowsTheFiguresOfEachPeriodAndWhatItSkipped)
{
    EXPECT_TRUE(child<QPushButton>("rangeAll")->isChecked());
    EXPECT_EQ(text("statisticsHeadline"), QStringLiteral("All time: 8 choices, 7 of them comparisons."));
    EXPECT_EQ(chartLines(), (QStringList{
                                "b/slow: 3 of 6 taken (50%), median 2.40 s",
                                "a/fast: 3 of 7 taken (43%), median 1.25 s",
                                "we,ird: 1 of 1 taken (100%), median 1.00 s",
                                "c/solo: not compared, taken 1 time, median 0.80 s",
                            }));
    EXPECT_EQ(text("skippedNote"), QStringLiteral("2 lines skipped: not in the expected format"));
    EXPECT_TRUE(child<QLabel>("skippedNote")->isVisible());
    EXPECT_EQ(text("winnerLabel"), QStringLiteral("Taken most often: b/slow (3 of 6)"));

    QTest::mouseClick(child<QPushButton>("range7"), Qt::LeftButton);
    EXPECT_EQ(text("statisticsHeadline"), QStringLiteral("Last 7 days: 4 choices, 4 of them comparisons."));
    EXPECT_EQ(chartLines(), (QStringList{
                                "a/fast: 3 of 4 taken (75%), median 1.20 s",
                                "b/slow: 1 of 4 taken (25%), median 2.40 s",
                            }));
    EXPECT_EQ(text("winnerLabel"), QStringLiteral("Taken most often: a/fast (3 of 4)"));

    QTest::mouseClick(child<QPushButton>("range30"), Qt::LeftButton);
    EXPECT_EQ(chartLines(), (QStringList{
                                "a/fast: 3 of 6 taken (50%), median 1.20 s",
                                "b/slow: 3 of 6 taken (50%), median 2.40 s",
                                "c/solo: not compared, taken 1 time, median 0.80 s",
                            }));
    EXPECT_EQ(child<ChoiceChart>("choiceChart")->accessibleDescription(), chartLines().join(u'\n'));
}

// The bars as drawn: on one scale, each as long as its model's comparisons and filled as far as its
// card was taken, the winner's in the highlight colour. The pictures are kept as build artefacts.
TEST_F(StatisticsTabTest, ScreenshotsShowTheComparisonsAndTheCardsTakenAsBars)
{
    const QString folder = QStringLiteral(SCRIVLO_ARTIFACTS_DIR "/settings");
    QDir().mkpath(folder);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab()));
    auto* chart = child<ChoiceChart>("choiceChart");
    const ChoiceChart::Inks inks = chart->inks();
    enum Ink { winner, other, bare, none, unknown };
    const auto inkAt = [&](const QImage& image, int row, double fraction) {
        const QRect bar = ChoiceChart::barTrack(row, chart->width());
        const int x = bar.left() + int(bar.width() * fraction);
        const QColor c = image.pixelColor(chart->mapTo(&tab(), QPoint(x, bar.center().y())));
        const QColor gap = image.pixelColor(chart->mapTo(&tab(), QPoint(x, bar.top() + 22))); // between rows
        return c == inks.winner  ? winner
               : c == inks.other ? other
               : c == inks.track ? bare
               : c == gap        ? none
                                 : unknown;
    };
    const struct {
        StatisticsTab::Range range;
        const char* file;
        int row;
        double fraction;
        Ink ink;
    } cases[] = {
        // a/fast 3 of 4, b/slow 1 of 4: both bars full length.
        {StatisticsTab::Range::lastWeek, "statistics-week.png", 0, 0.70, winner},
        {StatisticsTab::Range::lastWeek, "statistics-week.png", 0, 0.80, bare},
        {StatisticsTab::Range::lastWeek, "statistics-week.png", 1, 0.20, other},
        {StatisticsTab::Range::lastWeek, "statistics-week.png", 1, 0.30, bare},
        {StatisticsTab::Range::lastWeek, "statistics-week.png", 1, 0.99, bare},
        // b/slow 3 of 6, a/fast 3 of 7, we,ird 1 of 1, on the scale of 7; c/solo has no bar.
        {StatisticsTab::Range::allTime, "statistics-all.png", 0, 0.40, winner},
        {StatisticsTab::Range::allTime, "statistics-all.png", 0, 0.46, bare},
        {StatisticsTab::Range::allTime, "statistics-all.png", 0, 0.83, bare},
        {StatisticsTab::Range::allTime, "statistics-all.png", 0, 0.88, none},
        {StatisticsTab::Range::allTime, "statistics-all.png", 1, 0.40, other},
        {StatisticsTab::Range::allTime, "statistics-all.png", 1, 0.99, bare},
        {StatisticsTab::Range::allTime, "statistics-all.png", 2, 0.12, other},
        {StatisticsTab::Range::allTime, "statistics-all.png", 2, 0.16, none},
        {StatisticsTab::Range::allTime, "statistics-all.png", 3, 0.80, none}, // past its text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " row " + std::to_string(c.row) + " at " +
                     std::to_string(c.fraction));
        tab().showRange(c.range);
        const QImage image = tab().grab().toImage();
        EXPECT_TRUE(image.save(folder + u'/' + QString::fromLatin1(c.file)));
        EXPECT_EQ(inkAt(image, c.row, c.fraction), c.ink);
    }
}

TEST_F(StatisticsTabTest, UseThisModelMakesTheWinnerTheModelAndKeepsComparingTwo)
{
    const struct {
        const char *model, *second, *wantModel, *wantSecond;
    } cases[] = {
        {"b/slow", "a/fast", "a/fast", "b/slow"}, // the winner was the second model: they swap
        {"x/other", "y/third", "a/fast", "y/third"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        tab_.reset();
        d().set(Pref::model, QString::fromLatin1(c.model));
        d().set(Pref::secondModel, QString::fromLatin1(c.second));
        tab().showRange(StatisticsTab::Range::lastWeek);
        auto* use = child<QPushButton>("useWinnerButton");
        ASSERT_TRUE(use->isEnabled());
        QTest::mouseClick(use, Qt::LeftButton);
        EXPECT_EQ(d().get(Pref::model), QString::fromLatin1(c.wantModel));
        EXPECT_EQ(d().get(Pref::secondModel), QString::fromLatin1(c.wantSecond));
        EXPECT_FALSE(use->isEnabled());
        EXPECT_EQ(text("winnerLabel"), QStringLiteral("Taken most often: a/fast (3 of 4), the model in use"));
    }
}

TEST_F(StatisticsTabTest, AMissingFileSaysHowChoicesGetRecorded)
{
    tab(TestEnvironment::freshFolder(QStringLiteral("no-choices")) + QStringLiteral("/choices.csv"));
    EXPECT_EQ(
        text("statisticsHeadline"),
        QStringLiteral("No choices recorded yet. Turn on Compare mode in the Scrivlo menu: each card you "
                       "take is recorded in choices.csv."));
    EXPECT_EQ(chartLines(), QStringList());
    EXPECT_FALSE(child<QLabel>("skippedNote")->isVisible());
    EXPECT_FALSE(child<QPushButton>("useWinnerButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("openChoicesButton")->isEnabled());
}

TEST_F(StatisticsTabTest, APeriodWithoutComparisonsOffersNoWinner)
{
    const QString file =
        TestEnvironment::freshFolder(QStringLiteral("alone")) + QStringLiteral("/choices.csv");
    ASSERT_TRUE(TestEnvironment::writeFile(file, "2026-03-20T09:00:00Z,a/m,1.00,\n"
                                                 "2026-01-01T09:00:00Z,a/m,1.00,b/n=2.00\n"));
    tab(file).showRange(StatisticsTab::Range::lastWeek);
    EXPECT_EQ(text("statisticsHeadline"), QStringLiteral("Last 7 days: 1 choice, 0 of them comparisons."));
    EXPECT_EQ(text("winnerLabel"),
              QStringLiteral("No comparisons in this period: Compare mode runs two models side by side."));
    EXPECT_FALSE(child<QPushButton>("useWinnerButton")->isEnabled());
    EXPECT_FALSE(child<QLabel>("skippedNote")->isVisible());
    ASSERT_TRUE(TestEnvironment::writeFile(file, "2026-01-01T09:00:00Z,a/m,1.00,b/n=2.00\n"));
    tab().reload();
    EXPECT_EQ(text("statisticsHeadline"), QStringLiteral("Last 7 days: no choices recorded."));
    tab().showRange(StatisticsTab::Range::allTime);
    EXPECT_TRUE(child<QPushButton>("useWinnerButton")->isEnabled());
}

TEST_F(StatisticsTabTest, ShowingTheTabAgainReadsTheFileAgain)
{
    const QString file =
        TestEnvironment::freshFolder(QStringLiteral("growing")) + QStringLiteral("/choices.csv");
    ASSERT_TRUE(TestEnvironment::writeFile(file, "2026-03-20T09:00:00Z,a/m,1.00,b/n=2.00\n"));
    tab(file);
    EXPECT_EQ(chartLines().size(), 2);
    ASSERT_TRUE(TestEnvironment::writeFile(file, "2026-03-20T09:00:00Z,a/m,1.00,b/n=2.00\n"
                                                 "2026-03-20T10:00:00Z,c/o,1.00,a/m=2.00\n"));
    tab().hide();
    tab().show();
    EXPECT_EQ(chartLines().size(), 3);
}

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(StatisticsTabTest, OpenTheFileHandsItsAddressToTheDesktop)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QTest::mouseClick(child<QPushButton>("openChoicesButton"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(fixture)});
    EXPECT_FALSE(child<QLabel>("fileNote")->isVisible());
}

} // namespace

#include "StatisticsTabTest.moc"
