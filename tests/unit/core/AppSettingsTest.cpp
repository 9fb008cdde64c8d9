#include "core/AppSettings.h"
#include "core/ConfFormat.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <functional>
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
        R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","question":"q"}])", // no answer
        R"([{"id":"nope","question":"q","answer":"a"}])",                    // bad id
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

// The file as a user leaves it, read by a fresh start of the store.
void writeFile(const QString& path, const QByteArray& text)
{
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
    }
    AppSettings::useFileForTesting(path);
}

// Settings without a control in the window are typed into the file by hand; they mean what they say.
// However another program changes the file, the next read sees it: written in place, replaced by
// a rename (as editors and QSettings do), or in a folder that did not exist when the store was made
// or that was removed and made again.
TEST_F(AppSettingsTest, EveryKindOfOutsideEditIsSeenByTheNextRead)
{
    const QString parent = TestEnvironment::freshFolder(QStringLiteral("outside"));
    const QString folder = parent + QStringLiteral("/Scrivlo");
    const QString path = folder + QStringLiteral("/Scrivlo.conf");
    Preferences store(path);
    const auto tone = [&] { return store.string(QStringLiteral("tone")).value_or(QStringLiteral("(none)")); };
    EXPECT_EQ(tone(), QStringLiteral("(none)"));

    const auto inPlace = [&](const char* value) {
        writeFile(path, QByteArray("[General]\ntone=") + value + "\n");
    };
    const auto byRename = [&](const char* value) {
        const QString written = parent + QStringLiteral("/Scrivlo.conf.new"); // outside the folder
        writeFile(written, QByteArray("[General]\ntone=") + value + "\n");
        ASSERT_EQ(::rename(QFile::encodeName(written), QFile::encodeName(path)), 0);
    };
    const struct {
        const char* edit;
        std::function<void()> make;
        QString seen;
    } edits[] = {
        {"the folder and the file made", [&] { QDir().mkpath(folder), inPlace("Friendly"); }, "Friendly"},
        {"written in place", [&] { inPlace("Concise"); }, "Concise"},
        {"replaced by a rename", [&] { byRename("Grammar only"); }, "Grammar only"},
        {"the folder removed", [&] { QDir(folder).removeRecursively(); }, "(none)"},
        {"and made again", [&] { QDir().mkpath(folder), inPlace("Friendly"); }, "Friendly"},
        {"the store's own write, then one from outside",
         [&] {
             store.setString(QStringLiteral("tone"), QStringLiteral("Concise"));
             inPlace("Professional");
         },
         "Professional"},
    };
    for (const auto& e : edits) {
        e.make();
        EXPECT_EQ(tone(), e.seen) << e.edit;
    }
}

TEST_F(AppSettingsTest, HandWrittenValuesReadAsWritten)
{
    const struct {
        const char* line;
        const char* key;
        QString text;
    } strings[] = {
        {"faqKnowledge=We open 9 to 5, Monday to Friday", "faqKnowledge",
         QStringLiteral("We open 9 to 5, Monday to Friday")},
        {"businessProfile=Shop; call us", "businessProfile", QStringLiteral("Shop; call us")},
        {"businessProfile=The \"Corner\" shop", "businessProfile", QStringLiteral("The \"Corner\" shop")},
        {"businessProfile=He said \"hi\", then left", "businessProfile",
         QStringLiteral("He said \"hi\", then left")},
        {"businessProfile=\"  quoted, kept  \"", "businessProfile", QStringLiteral("  quoted, kept  ")},
        {"businessProfile=a = b", "businessProfile", QStringLiteral("a = b")},
        {"businessProfile=Line one\\nLine two", "businessProfile", QStringLiteral("Line one\nLine two")},
        {"businessProfile=C:\\shop\\prices", "businessProfile", QStringLiteral("C:\\shop\\prices")},
        {"  model =  vendor/model-1  ", "model", QStringLiteral("vendor/model-1")},
        {"tone=Grammar only", "tone", QStringLiteral("Grammar only")},
        {"faqKnowledge=صباح الخير, 9–5", "faqKnowledge", QStringLiteral("صباح الخير, 9–5")},
    };
    for (const auto& c : strings) {
        writeFile(file, QByteArray("[General]\n") + c.line + "\n");
        EXPECT_EQ(d().string(QString::fromLatin1(c.key)), c.text) << c.line;
    }

    const struct {
        const char* value;
        bool enabled; // registered default true
        bool compare; // registered default false
    } booleans[] = {
        {"true", true, true},    {"TRUE", true, true}, {"yes", true, true},    {"Yes", true, true},
        {"on", true, true},      {"ON", true, true},   {"1", true, true},      {"false", false, false},
        {"False", false, false}, {"no", false, false}, {"NO", false, false},   {"off", false, false},
        {"Off", false, false},   {"0", false, false},  {"maybe", true, false}, {"", true, false},
    };
    for (const auto& c : booleans) {
        writeFile(file, QByteArray("[General]\nenabled=") + c.value + "\ncompareMode = " + c.value + " \n");
        EXPECT_EQ(d().boolean(QStringLiteral("enabled")), c.enabled) << c.value;
        EXPECT_EQ(d().boolean(QStringLiteral("compareMode")), c.compare) << c.value;
    }

    writeFile(file, "debounceMs = 700 \nminChars=lots\n");
    EXPECT_EQ(d().integer(QStringLiteral("debounceMs")), 700);
    EXPECT_EQ(d().integer(QStringLiteral("minChars")), 8) << "not a number: the default";
}

// The program writing one setting keeps every hand-written line's meaning.
TEST_F(AppSettingsTest, HandWrittenValuesSurviveTheProgramsWrites)
{
    writeFile(file, "; my shop\n[General]\nfaqKnowledge=We open 9 to 5, Monday to Friday\n"
                    "businessProfile=Shop; call us \"any time\"\nenabled=no\n");
    d().setBool(QStringLiteral("compareMode"), true);
    d().setString(QStringLiteral("tone"), QStringLiteral("Friendly"));

    AppSettings::useFileForTesting(file); // a fresh start reads the file again
    EXPECT_EQ(d().string(QStringLiteral("faqKnowledge")), QStringLiteral("We open 9 to 5, Monday to Friday"));
    EXPECT_EQ(d().string(QStringLiteral("businessProfile")), QStringLiteral("Shop; call us \"any time\""));
    EXPECT_FALSE(d().boolean(QStringLiteral("enabled")));
    EXPECT_TRUE(d().boolean(QStringLiteral("compareMode")));
    EXPECT_EQ(d().string(QStringLiteral("tone")), QStringLiteral("Friendly"));
}

// What the format reads, it writes so that it reads the same again: a write never changes a
// setting it did not touch (the cases the fuzz target found).
TEST(ConfFormatTest, WhatIsReadIsWrittenSoThatItReadsTheSame)
{
    const auto read = [](QByteArray bytes) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QSettings::SettingsMap map;
        ConfFormat::read(buffer, map);
        return map;
    };
    const auto written = [](const QSettings::SettingsMap& map) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ConfFormat::write(buffer, map);
        return bytes;
    };
    for (const QByteArray& file : {
             QByteArray("'=\\xdddd"),           // half of a surrogate pair: no UTF-8 holds it
             QByteArray("a=\\xd83d"),           // the other half, at the end
             QByteArray("a=\\xd83d\\xde00 ok"), // a whole pair
             QByteArray("/Y=\xdb\nY="),
         }) {
        SCOPED_TRACE(file.toStdString());
        const QSettings::SettingsMap first = read(file);
        EXPECT_FALSE(first.isEmpty());
        EXPECT_EQ(read(written(first)), first);
    }
}

// Names the file spells differently but QSettings takes for one key are one key, the last line
// winning, before and after the program writes; a group named like the top-level section keeps
// its own name.
TEST_F(AppSettingsTest, OneKeyHowEverItsNameIsSpelled)
{
    writeFile(file, "[General]\n/model=first\nmodel//=vendor/kept\nY=\n/Y=\xdb\n[%47ENERAL]\nx=1\n"
                    "[general]\ntone=Friendly\n");
    const auto check = [&](const char* when) {
        EXPECT_EQ(d().string(QStringLiteral("model")), QStringLiteral("vendor/kept")) << when;
        EXPECT_EQ(d().string(QStringLiteral("Y")), QStringLiteral("\uFFFD")) << when;
        EXPECT_EQ(d().string(QStringLiteral("GENERAL/x")), QStringLiteral("1")) << when;
        EXPECT_EQ(d().string(QStringLiteral("tone")), QStringLiteral("Friendly")) << when;
    };
    AppSettings::useFileForTesting(file);
    check("read");
    d().setBool(QStringLiteral("compareMode"), true);
    AppSettings::useFileForTesting(file);
    check("written and read again");
}

// A settings file of many megabytes is neither read (whatever it costs) nor written over with
// only what this process knows; the log says why, on one line each.
TEST_F(AppSettingsTest, AHugeFileIsLeftAsItIs)
{
    const QByteArray huge = "[General]\nmodel=vendor/kept\n; " + QByteArray(2 * 1024 * 1024, 'x') + '\n';
    TestEnvironment::clearLog();
    writeFile(file, huge); // and a fresh start reads it
    EXPECT_EQ(d().string(QStringLiteral("model")), QStringLiteral("anthropic/claude-haiku-4.5"));
    d().setString(QStringLiteral("tone"), QStringLiteral("Friendly"));
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll() == huge);
    const QStringList lines = TestEnvironment::readLog().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << TestEnvironment::readLog().toStdString();
    EXPECT_EQ(lines[0].mid(24),
              QStringLiteral("settings file not read: %1 bytes, more than 1048576: ").arg(huge.size()) +
                  file);
    EXPECT_EQ(
        lines[1].mid(24),
        QStringLiteral("settings file too large (%1 bytes), not changed: tone not saved").arg(huge.size()));
}

// Files written before (by Qt's own INI writer) read the same, and what we write Qt reads the same.
TEST_F(AppSettingsTest, ValuesWrittenByTheProgramKeepWorking)
{
    const QList<FAQEntry> faqs{
        {QUuid::createUuid(), QStringLiteral("Where, exactly?"), QStringLiteral("Manama; \"Block 3\" — ok")},
        {QUuid::createUuid(), QStringLiteral("مرحبا"), QStringLiteral("line\nbreak \\ tab\t😀")}};
    const QList<QPair<QString, QVariant>> values = {
        {QStringLiteral("businessProfile"), QStringLiteral("Shop; call us, \"now\"\nLine 2\t\\ end")},
        {QStringLiteral("faqKnowledge"), QStringLiteral("  leading and trailing  ")},
        {QStringLiteral("model"), QStringLiteral("@vendor/model")},
        {QStringLiteral("secondModel"), QStringLiteral("a=b")},
        {QStringLiteral("tone"), QStringLiteral("\x01"
                                                "abc\x7f")},
        {QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-or-v1-0123456789abcdef")},
        {QStringLiteral("enabled"), false},
        {QStringLiteral("compareMode"), true},
        {QStringLiteral("debounceMs"), 750},
        {QStringLiteral("faqEntries"), encodeFaqEntries(faqs)},
    };
    const auto check = [&](const char* how) {
        for (const auto& [key, value] : values) {
            if (value.typeId() == QMetaType::Bool)
                EXPECT_EQ(d().boolean(key), value.toBool()) << how << " " << key.toStdString();
            else if (value.typeId() == QMetaType::Int)
                EXPECT_EQ(d().integer(key), value.toInt()) << how << " " << key.toStdString();
            else if (value.typeId() == QMetaType::QByteArray)
                EXPECT_EQ(d().data(key), value.toByteArray()) << how << " " << key.toStdString();
            else
                EXPECT_EQ(d().string(key), value.toString()) << how << " " << key.toStdString();
        }
        EXPECT_EQ(AppSettings::shared().faqEntries(), faqs) << how;
    };

    {
        QSettings qt(file, QSettings::IniFormat);
        for (const auto& [key, value] : values)
            qt.setValue(key, value);
    }
    AppSettings::useFileForTesting(file);
    check("written by Qt");

    QFile::remove(file);
    AppSettings::useFileForTesting(file);
    for (const auto& [key, value] : values) {
        if (value.typeId() == QMetaType::Bool)
            d().setBool(key, value.toBool());
        else if (value.typeId() == QMetaType::Int)
            d().setInteger(key, value.toInt());
        else if (value.typeId() == QMetaType::QByteArray)
            d().setData(key, value.toByteArray());
        else
            d().setString(key, value.toString());
    }
    AppSettings::useFileForTesting(file);
    check("written by us");
    QSettings qt(file, QSettings::IniFormat);
    for (const auto& [key, value] : values) {
        if (value.typeId() == QMetaType::Bool || value.typeId() == QMetaType::Int)
            EXPECT_EQ(qt.value(key).toString(), value.toString()) << key.toStdString();
        else
            EXPECT_EQ(qt.value(key), value) << "Qt reads ours: " << key.toStdString();
    }
}

// The file holds the business profile and FAQ and may hold the key.
TEST_F(AppSettingsTest, TheFileAndTheFoldersItMadeAreTheUsersOnly)
{
    const QString root = TestEnvironment::freshFolder(QStringLiteral("private-config"));
    const QString nested = root + QStringLiteral("/config/Scrivlo/Scrivlo.conf");
    AppSettings::useFileForTesting(nested);
    d().setString(QStringLiteral("businessProfile"), QStringLiteral("Shop"));
    d().setBool(QStringLiteral("enabled"), false);
    const auto mode = [](const QString& path) {
        struct stat info = {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    EXPECT_EQ(mode(nested), 0600);
    EXPECT_EQ(mode(root + QStringLiteral("/config/Scrivlo")), 0700);
    EXPECT_EQ(mode(root + QStringLiteral("/config")), 0700);
    AppSettings::useFileForTesting(file);
}

} // namespace
