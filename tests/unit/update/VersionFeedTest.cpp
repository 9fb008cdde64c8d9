// The pure rules of an update check: version comparison, feed parsing, what is logged and shown.
#include "update/VersionFeed.h"
#include "update/UpdateChecker.h"
#include "update/UpdateDecision.h"
#include "update/UpdateTrust.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>

#include <gtest/gtest.h>

namespace {

struct Comparison {
    const char* a;
    const char* b;
    bool newer;
};

TEST(IsNewer, FollowsEveryRule)
{
    const Comparison cases[] = {
        {"1.2.10", "1.2.9", true},
        {"1.10", "1.9", true},
        {"2", "1.99.99", true},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2.3", "1.2.3", false},
        {"1.2.3", "1.2.4", false},
        {"1.2.1", "1.2", true},
        {"1.2", "1.2.0.1", false},
        {"1..2", "1.2", false},
        {"1.2", "1..2", false},
        {".1.2.", "1.2", false},
        {"1.2.3-beta", "1.2.0", false},
        {"1.2.3-beta", "1.1.9", true}, // a piece like 3-beta is 0
        {"", "", false},
        {"0.0.1", "", true},
        {"", "0", false},
        {"+2", "1", true},
        {"-1", "0", false},
        {"0", "-1", true},
        {"1.a", "1.0", false},
        {"1. 2", "1.0", false},
        {"v2", "1", false},
        {"9223372036854775807", "9223372036854775806", true},
        {"9223372036854775808", "1", false}, // overflows: counts as 0
        {"-9223372036854775808", "-9223372036854775807", false},
        {"-9223372036854775807", "-9223372036854775808", true},
        {"１.2", "0.2", false}, // only ASCII digits count
    };
    for (const Comparison& c : cases)
        EXPECT_EQ(UpdateChecker::isNewer(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.newer)
            << c.a << " vs " << c.b;
}

TEST(UpdateChecker, BuildValuesAndTheirOverrides)
{
    EXPECT_EQ(UpdateChecker::currentVersion(), QStringLiteral(SCRIVLO_VERSION));
    qunsetenv("SCRIVLO_UPDATE_FEED");
    qunsetenv("SCRIVLO_INSTALL_PATH");
    EXPECT_TRUE(UpdateChecker::feedURL().startsWith(QStringLiteral("https://")))
        << UpdateChecker::feedURL().toStdString();
    EXPECT_TRUE(UpdateChecker::feedURL().endsWith(QStringLiteral("/version.json")));
    EXPECT_EQ(UpdateChecker::installPath(), QDir::homePath() + QStringLiteral("/.local/opt/Scrivlo.app"));
    qputenv("SCRIVLO_UPDATE_FEED", "http://127.0.0.1:9/version.json");
    qputenv("SCRIVLO_INSTALL_PATH", "/srv/Scrivlo.app");
    EXPECT_EQ(UpdateChecker::feedURL(), QStringLiteral("http://127.0.0.1:9/version.json"));
    EXPECT_EQ(UpdateChecker::installPath(), QStringLiteral("/srv/Scrivlo.app"));
    qunsetenv("SCRIVLO_UPDATE_FEED");
    qunsetenv("SCRIVLO_INSTALL_PATH");
}

QString jsonError(const QByteArray& body)
{
    QJsonParseError error{};
    QJsonDocument::fromJson(body, &error);
    return error.errorString();
}

struct FeedCase {
    const char* name;
    QByteArray body;
    QString error; // empty: the feed is good
};

TEST(VersionFeed, RequiredKeysAndTypes)
{
    const QString bad = QStringLiteral("bad version feed");
    const FeedCase cases[] = {
        {"complete", R"({"version":"1.3","url":"https://h/S.zip","notes":"n","extra":[1]})", {}},
        {"no notes", R"({"version":"1.3","url":"https://h/S.zip"})", {}},
        {"numeric version", R"({"version":1.3,"url":"https://h/S.zip"})", bad},
        {"no version", R"({"url":"https://h/S.zip"})", bad},
        {"no url", R"({"version":"1.3"})", bad},
        {"url not text", R"({"version":"1.3","url":7})", bad},
        {"url does not parse", R"({"version":"1.3","url":"https://h/a b"})", bad},
        {"empty url", R"({"version":"1.3","url":""})", bad},
        {"array", R"([{"version":"1.3","url":"https://h/S.zip"}])", bad},
        {"html page", "<html><body>Not Found</body></html>",
         jsonError("<html><body>Not Found</body></html>")},
        {"empty body", "", jsonError("")},
        {"truncated", R"({"version":"1.3","url":)", jsonError(R"({"version":"1.3","url":)")},
        {"version with a line feed",
         "{\"version\":\"1.3\\n2026-01-01 update installed\",\"url\":\"https://h/S.zip\"}", bad},
        {"version with an escape sequence", "{\"version\":\"1.3\\u001b[2J\",\"url\":\"https://h/S.zip\"}",
         bad},
        {"version with letters", R"({"version":"1.3-beta","url":"https://h/S.zip"})", bad},
        {"version with markup", R"({"version":"<a href='x'>1.3</a>","url":"https://h/S.zip"})", bad},
        {"empty version", R"({"version":"","url":"https://h/S.zip"})", bad},
        {"empty piece", R"({"version":"1..3","url":"https://h/S.zip"})", bad},
        {"six pieces", R"({"version":"1.3.0.0.0.0","url":"https://h/S.zip"})", bad},
        {"ten-digit piece", R"({"version":"1.3000000000","url":"https://h/S.zip"})", bad},
    };
    for (const FeedCase& c : cases) {
        const auto parsed = VersionFeedFormat::parse(c.body);
        if (c.error.isEmpty()) {
            ASSERT_TRUE(std::holds_alternative<VersionFeed>(parsed)) << c.name;
            EXPECT_EQ(std::get<VersionFeed>(parsed).version, QStringLiteral("1.3")) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<QString>(parsed)) << c.name;
            EXPECT_EQ(std::get<QString>(parsed), c.error) << c.name;
            EXPECT_FALSE(c.error.isEmpty()) << c.name;
        }
    }
}

TEST(VersionFeed, NotesThatAreNotTextCountAsEmpty)
{
    const auto parsed = VersionFeedFormat::parse(R"({"version":"2","url":"https://h/S.zip","notes":["x"]})");
    ASSERT_TRUE(std::holds_alternative<VersionFeed>(parsed));
    EXPECT_EQ(std::get<VersionFeed>(parsed).notes, QString());
}

TEST(UpdateDecision, OutcomesLogLinesAndDialogs)
{
    const QString running = QStringLiteral("1.2.0");
    const FeedFetch newer{std::nullopt, R"({"version":"1.3","url":"https://h/S.zip","notes":"Faster."})"};
    const CheckOutcome offer = UpdateDecision::evaluate(newer, running);
    ASSERT_EQ(offer.kind, CheckOutcome::Kind::updateAvailable);
    EXPECT_EQ(offer.url, QStringLiteral("https://h/S.zip"));
    EXPECT_EQ(UpdateDecision::logLine(offer, running),
              QStringLiteral("update available: 1.3 (running 1.2.0)"));
    for (bool userInitiated : {false, true}) {
        const auto dialog = UpdateDecision::dialogFor(offer, running, userInitiated);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->message, QStringLiteral("Scrivlo 1.3 is available"));
        EXPECT_EQ(dialog->informative,
                  QStringLiteral("Faster.\n\nYou have Scrivlo 1.2.0. Install now and relaunch?"));
        EXPECT_EQ(dialog->buttons,
                  QStringList({QStringLiteral("Install && Relaunch"), QStringLiteral("Skip This Version"),
                               QStringLiteral("Later")}));
    }
    EXPECT_EQ(UpdateDecision::offerDialog(QStringLiteral("1.3"), {}, QStringLiteral("1.2")).informative,
              QStringLiteral("You have Scrivlo 1.2. Install now and relaunch?"));
    const DialogText packaged =
        UpdateDecision::packagedOfferDialog(QStringLiteral("1.3"), QStringLiteral("Faster."));
    EXPECT_EQ(packaged.message, QStringLiteral("Scrivlo 1.3 is available"));
    EXPECT_EQ(packaged.informative,
              QStringLiteral("Faster.\n\nUpdate Scrivlo through your package manager."));
    EXPECT_TRUE(packaged.buttons.isEmpty()); // the single OK

    for (const char* feed :
         {R"({"version":"1.2","url":"https://h/S.zip"})", R"({"version":"1.1.9","url":"https://h/S.zip"})"}) {
        const CheckOutcome same = UpdateDecision::evaluate({std::nullopt, feed}, running);
        EXPECT_EQ(same.kind, CheckOutcome::Kind::upToDate) << feed;
        EXPECT_EQ(UpdateDecision::logLine(same, running), QStringLiteral("update check: up to date (1.2.0)"));
        EXPECT_FALSE(UpdateDecision::dialogFor(same, running, false));
        const auto dialog = UpdateDecision::dialogFor(same, running, true);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->message, QStringLiteral("You're up to date"));
        EXPECT_EQ(dialog->informative, QStringLiteral("Scrivlo 1.2.0 is the latest version."));
        EXPECT_TRUE(dialog->buttons.isEmpty());
    }

    const CheckOutcome offline =
        UpdateDecision::evaluate({QStringLiteral("Could not resolve host"), {}}, running);
    EXPECT_EQ(offline.kind, CheckOutcome::Kind::failed);
    EXPECT_EQ(UpdateDecision::logLine(offline, running),
              QStringLiteral("update check failed: Could not resolve host"));
    EXPECT_FALSE(UpdateDecision::dialogFor(offline, running, false));
    const auto failed = UpdateDecision::dialogFor(offline, running, true);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, QStringLiteral("Update check failed"));
    EXPECT_EQ(failed->informative, QStringLiteral("Could not resolve host"));

    // A running version of "0" is offered anything with a positive number in it.
    EXPECT_EQ(UpdateDecision::evaluate(newer, QStringLiteral("0")).kind, CheckOutcome::Kind::updateAvailable);
}

TEST(UpdateDecision, ControlCharactersNeverReachTheTerminalOrTheLog)
{
    const QString hostile = QStringLiteral("Fixes\x1b[2J\r\n\tmore\u0085\u202Eevil\x07");
    EXPECT_EQ(UpdateDecision::printable(hostile), QStringLiteral("Fixes[2Jmoreevil"));
    EXPECT_EQ(UpdateDecision::printable(hostile, true), QStringLiteral("Fixes[2J\n\tmoreevil"));
    CheckOutcome failed;
    failed.error = QStringLiteral("bad\n2026-01-01 update installed");
    EXPECT_EQ(UpdateDecision::logLine(failed, QStringLiteral("1.0")),
              QStringLiteral("update check failed: bad2026-01-01 update installed"));
    EXPECT_EQ(UpdateDecision::offerDialog(QStringLiteral("1.3"), hostile, QStringLiteral("1.2")).informative,
              QStringLiteral("Fixes[2J\n\tmoreevil\n\nYou have Scrivlo 1.2. Install now and relaunch?"));
}

TEST(UpdateTrust, ArchivesAndFeedsComeOverHttpsOrFromThisMachine)
{
    for (const char* url :
         {"https://updates.scrivlo.app/S.zip", "http://127.0.0.1:8080/S.zip", "http://127.8.9.10/S.zip",
          "http://[::1]:9/S.zip", "http://localhost/S.zip", "http://LOCALHOST/S.zip"})
        EXPECT_TRUE(UpdateTrust::isAllowedUrl(QString::fromLatin1(url))) << url;
    for (const char* url :
         {"http://updates.scrivlo.app/S.zip", "http://128.0.0.1/S.zip", "http://10.0.0.1/S.zip",
          "http://localhost.example.com/S.zip", "http://[::2]/S.zip", "ftp://127.0.0.1/S.zip",
          "file:///tmp/S.zip", "https:///S.zip", "S.zip"})
        EXPECT_FALSE(UpdateTrust::isAllowedUrl(QString::fromLatin1(url))) << url;
}

} // namespace
