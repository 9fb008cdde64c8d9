#include "settings/AppSettings.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { file = TestEnvironment::freshSettings(); }
    void TearDown() override { qunsetenv("OPENROUTER_API_KEY"); }

    Preferences& d() { return AppSettings::shared().d(); }
    QString file;
};

TEST_F(AppSettingsTest, FreshStoreReadsTheRegisteredDefaultsAndWritesNothing)
{
    EXPECT_EQ(d().string(QStringLiteral("tone")), QStringLiteral("Professional"));
    EXPECT_EQ(d().integer(QStringLiteral("debounceMs")), 500);
    EXPECT_EQ(d().integer(QStringLiteral("minChars")), 8);
    EXPECT_EQ(d().integer(QStringLiteral("maxChars")), 3000);
    EXPECT_TRUE(d().boolean(QStringLiteral("enabled")));
    EXPECT_TRUE(d().boolean(QStringLiteral("assistantMode")));
    EXPECT_FALSE(d().boolean(QStringLiteral("compareMode")));
    EXPECT_FALSE(d().boolean(QStringLiteral("debugAcceptOnce")));
    EXPECT_EQ(d().string(QStringLiteral("model")), QStringLiteral("anthropic/claude-haiku-4.5"));
    EXPECT_EQ(d().string(QStringLiteral("secondModel")), QStringLiteral("google/gemini-2.5-flash-lite"));
    EXPECT_EQ(d().string(QStringLiteral("businessProfile")), std::nullopt);
    EXPECT_EQ(d().string(QStringLiteral("openRouterAPIKey")), std::nullopt);
    EXPECT_EQ(d().string(QStringLiteral("faqKnowledge")), std::nullopt);
    EXPECT_FALSE(QFile::exists(file)) << "defaults live in memory only";
}

TEST_F(AppSettingsTest, WritesPersistAndOutsideEditsAreSeen)
{
    d().setInteger(QStringLiteral("debounceMs"), 900);
    d().setBool(QStringLiteral("enabled"), false);
    {
        QSettings other(file, QSettings::IniFormat);
        EXPECT_EQ(other.value(QStringLiteral("debounceMs")).toInt(), 900);
        other.setValue(QStringLiteral("tone"), QStringLiteral("Concise")); // another process
    }
    EXPECT_EQ(d().string(QStringLiteral("tone")), QStringLiteral("Concise"));
    EXPECT_FALSE(d().boolean(QStringLiteral("enabled")));
}

TEST_F(AppSettingsTest, ApiKeyPrefersStoredTextThenEnvironment)
{
    EXPECT_EQ(AppSettings::shared().apiKey(), QString());
    qputenv("OPENROUTER_API_KEY", "from-env");
    EXPECT_EQ(AppSettings::shared().apiKey(), QStringLiteral("from-env"));
    d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("   "));
    EXPECT_EQ(AppSettings::shared().apiKey(), QStringLiteral("   ")) << "blanks count as a stored key";
    AppSettings::setKeySource([] { return QStringLiteral("from-keyring"); });
    EXPECT_EQ(AppSettings::shared().apiKey(), QStringLiteral("from-keyring"));
    AppSettings::setKeySource({});
}

TEST_F(AppSettingsTest, FaqListRoundTripsWithUpperCaseIds)
{
    const QList<FAQEntry> entries{{QUuid::createUuid(), QStringLiteral("Hours?"), QStringLiteral("9 to 5")},
                                  {QUuid::createUuid(), QStringLiteral("Ünïcode «q»"), QString()}};
    AppSettings::shared().setFaqEntries(entries);
    EXPECT_EQ(AppSettings::shared().faqEntries(), entries);
    const QByteArray stored = *d().data(QStringLiteral("faqEntries"));
    EXPECT_TRUE(stored.contains(entries[0].id.toString(QUuid::WithoutBraces).toUpper().toLatin1()));
}

TEST_F(AppSettingsTest, UndecodableFaqDataReadsEmptyAndStaysStored)
{
    const QByteArray cases[] = {
        "not json",
        R"({"id":"x"})",
        R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","question":"q"}])",       // no answer
        R"([{"id":"nope","question":"q","answer":"a"}])",                          // bad id
        R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","question":1,"answer":"a"}])",
        R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","question":"q","answer":"a"}, 5])",
    };
    d().setString(QStringLiteral("faqKnowledge"), QStringLiteral("  plain knowledge \n"));
    for (const QByteArray& bytes : cases) {
        d().setData(QStringLiteral("faqEntries"), bytes);
        EXPECT_TRUE(AppSettings::shared().faqEntries().isEmpty()) << bytes.constData();
        EXPECT_EQ(AppSettings::shared().knowledgeText(), QStringLiteral("  plain knowledge \n"));
        EXPECT_EQ(d().data(QStringLiteral("faqEntries")), bytes);
    }
}

TEST_F(AppSettingsTest, KnowledgeTextFormatsNonBlankEntries)
{
    struct Case {
        QList<FAQEntry> entries;
        QString expected;
    };
    const Case cases[] = {
        {{{QUuid::createUuid(), QStringLiteral("q1"), QStringLiteral("a1")},
          {QUuid::createUuid(), QStringLiteral(" \t"), QStringLiteral("")},
          {QUuid::createUuid(), QStringLiteral("q2"), QStringLiteral("a2")}},
         QStringLiteral("Q: q1\nA: a1\n\nQ: q2\nA: a2")},
        {{{QUuid::createUuid(), QStringLiteral("q"), QString()}}, QStringLiteral("Q: q\nA: ")},
        {{{QUuid::createUuid(), QStringLiteral("\n"), QString()}}, QStringLiteral("Q: \n\nA: ")},
        {{{QUuid::createUuid(), QStringLiteral(" "), QStringLiteral("\t")}}, QStringLiteral("fallback")},
    };
    d().setString(QStringLiteral("faqKnowledge"), QStringLiteral("fallback"));
    for (const Case& c : cases) {
        AppSettings::shared().setFaqEntries(c.entries);
        EXPECT_EQ(AppSettings::shared().knowledgeText(), c.expected);
    }
}

TEST_F(AppSettingsTest, ToneRawValuesAreExact)
{
    for (Tone tone : allTones)
        EXPECT_EQ(toneFromRawValue(rawValue(tone)), tone);
    EXPECT_EQ(rawValue(Tone::grammarOnly), QStringLiteral("Grammar only"));
    EXPECT_EQ(toneFromRawValue(QStringLiteral("professional")), std::nullopt);
    EXPECT_EQ(toneFromRawValue(QStringLiteral("Professional ")), std::nullopt);
}

// A worker reads only values the main thread wrote, never an older one after a newer, and sees the
// last write.
TEST_F(AppSettingsTest, ReadsFromWorkersWhileTheMainThreadWrites)
{
    d().setInteger(QStringLiteral("debounceMs"), 300);
    std::atomic_int wrong{0};
    std::atomic_int reads{0};
    std::thread reader([&] {
        qint64 seen = 300;
        while (seen != 599) {
            const qint64 value = AppSettings::shared().d().integer(QStringLiteral("debounceMs"));
            if (value < seen || value > 599)
                ++wrong;
            seen = std::max(seen, value);
            ++reads;
        }
    });
    for (int i = 1; i < 300; ++i)
        d().setInteger(QStringLiteral("debounceMs"), 300 + i);
    reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(reads, 0);
}

} // namespace
