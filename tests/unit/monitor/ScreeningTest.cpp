// The pure rules of the monitor: screening of answers, comparison form, model names, card times.
#include "monitor/Screening.h"
#include "monitor/ModelChoice.h"
#include "monitor/Moments.h"
#include "monitor/Normalized.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

using Verdict = Screened::Verdict;

QString repeated(const QString& piece, int times)
{
    return piece.repeated(times);
}

struct ScreeningCase {
    const char* name;
    SuggestionKind kind;
    QString source;
    QString answer;
    Verdict verdict;
    QString text;   // the cleaned text (checked for accepted answers)
    QString reason; // checked for rejections
};

class Screening : public ::testing::TestWithParam<ScreeningCase> {};

TEST_P(Screening, JudgesTheAnswer)
{
    const ScreeningCase& c = GetParam();
    const Screened result = screen(c.kind, c.source, c.answer);
    EXPECT_EQ(result.verdict, c.verdict);
    if (c.verdict == Verdict::accepted) {
        EXPECT_EQ(result.text, c.text);
    }
    if (c.verdict == Verdict::rejected) {
        EXPECT_EQ(result.reason, c.reason);
    }
}

const QString draft39 = repeated(QStringLiteral("x"), 39);
const QString draft40 = repeated(QStringLiteral("x"), 40);
// 40 user-perceived characters, 80 UTF-16 units: e + combining acute accent.
const QString accented40 = repeated(QStringLiteral("e\u0301"), 40);

INSTANTIATE_TEST_SUITE_P(
    Answers, Screening,
    ::testing::Values(
        ScreeningCase{"TagsAndTheirLineBreaksGo",
                      SuggestionKind::rewrite,
                      "hi there",
                      "<draft>\nHi there!\n</draft>",
                      Verdict::accepted,
                      "Hi there!",
                      {}},
        ScreeningCase{"ConversationTagsGo",
                      SuggestionKind::reply,
                      "c",
                      "<conversation>Sure</conversation>",
                      Verdict::accepted,
                      "Sure",
                      {}},
        ScreeningCase{"SkipUpperCase", SuggestionKind::reply, "c", "SKIP", Verdict::skip, {}, {}},
        ScreeningCase{
            "SkipAnyCaseWithPunctuation", SuggestionKind::reply, "c", " \"skip.\" ", Verdict::skip, {}, {}},
        ScreeningCase{"SkipWithTabsAndBang", SuggestionKind::reply, "c", "\tSkip!", Verdict::skip, {}, {}},
        // Blanks (a tab, a no-break space) between the marks and the word go too; line breaks stay.
        ScreeningCase{"SkipWithBlanksInsideThePunctuation",
                      SuggestionKind::reply,
                      "c",
                      "\" \u00A0Skip\t!\"",
                      Verdict::skip,
                      {},
                      {}},
        ScreeningCase{"SkipOnALineOfItsOwnInsideQuotesIsAReply",
                      SuggestionKind::reply,
                      "c",
                      "\"\nSKIP\n\"",
                      Verdict::accepted,
                      "\"\nSKIP\n\"",
                      {}},
        ScreeningCase{"SkipInsideASentenceIsAReply",
                      SuggestionKind::reply,
                      "c",
                      "Skip the queue, come at 9",
                      Verdict::accepted,
                      "Skip the queue, come at 9",
                      {}},
        ScreeningCase{"SkipOnlyAppliesToReplies",
                      SuggestionKind::rewrite,
                      "skip",
                      "SKIP",
                      Verdict::accepted,
                      "SKIP",
                      {}},
        ScreeningCase{"Reply1200IsShown",
                      SuggestionKind::reply,
                      "c",
                      repeated("a", 1200),
                      Verdict::accepted,
                      repeated("a", 1200),
                      {}},
        ScreeningCase{"Reply1201IsTooLong",
                      SuggestionKind::reply,
                      "c",
                      repeated("a", 1201),
                      Verdict::rejected,
                      {},
                      "reply too long (1201 chars)"},
        ScreeningCase{"LongSkipIsTooLongNotSkip",
                      SuggestionKind::reply,
                      "c",
                      "SKIP " + repeated("a", 4995),
                      Verdict::rejected,
                      {},
                      "reply too long (5000 chars)"},
        ScreeningCase{"ReplyLengthCountsGraphemes",
                      SuggestionKind::reply,
                      "c",
                      repeated("\U0001F44D", 1200),
                      Verdict::accepted,
                      repeated("\U0001F44D", 1200),
                      {}},
        ScreeningCase{"ShortDraftHasNoRatioLimit",
                      SuggestionKind::rewrite,
                      draft39,
                      repeated("y", 500),
                      Verdict::accepted,
                      repeated("y", 500),
                      {}},
        ScreeningCase{"ThreeTimesIsAllowed",
                      SuggestionKind::rewrite,
                      draft40,
                      repeated("y", 120),
                      Verdict::accepted,
                      repeated("y", 120),
                      {}},
        ScreeningCase{"MoreThanThreeTimesIsAnAnswer",
                      SuggestionKind::rewrite,
                      draft40,
                      repeated("y", 121),
                      Verdict::rejected,
                      {},
                      "121 chars for a 40-char draft (answered instead of rewriting)"},
        ScreeningCase{"RatioCountsGraphemesOfTheDraft",
                      SuggestionKind::rewrite,
                      accented40,
                      repeated("y", 121),
                      Verdict::rejected,
                      {},
                      "121 chars for a 40-char draft (answered instead of rewriting)"},
        ScreeningCase{"RatioCountsGraphemesOfTheAnswer",
                      SuggestionKind::rewrite,
                      draft40,
                      repeated("\U0001F44D", 120),
                      Verdict::accepted,
                      repeated("\U0001F44D", 120),
                      {}},
        ScreeningCase{"RepliesHaveNoRatioLimit",
                      SuggestionKind::reply,
                      draft40,
                      repeated("y", 500),
                      Verdict::accepted,
                      repeated("y", 500),
                      {}}),
    [](const ::testing::TestParamInfo<ScreeningCase>& param) { return std::string(param.param.name); });

TEST(Normalized, IgnoresWhiteSpaceButNotCase)
{
    const QString single = QStringLiteral("Hello there, see you soon");
    EXPECT_EQ(normalized(QStringLiteral("  Hello\nthere,\t see\u00A0you   soon \n")), single);
    EXPECT_EQ(normalized(QStringLiteral("Hello\u00A0\u00A0there,\r\nsee you soon")), single);
    EXPECT_NE(normalized(QStringLiteral("hello there, see you soon")), single);
    EXPECT_EQ(normalized(QStringLiteral(" \n\t ")), QString());
}

TEST(PrettyModelName, KeepsTheLastPathPieceAndCapitalisesWords)
{
    const QList<QPair<QString, QString>> cases = {
        {"anthropic/claude-haiku-4.5", "Claude Haiku 4.5"},
        {"google/gemini-2.5-flash-lite", "Gemini 2.5 Flash Lite"},
        {"openai/gpt-4o/", "Gpt 4o"},
        {"a/b/mistral--large", "Mistral Large"},
        {"llama", "Llama"},
        {"", ""},
        {"//--/", ""},
        {"x/élan-vital", "Élan Vital"},
        {"lab/evil\n00:00:00.000 forged\u2028line\tend", "Evil 00:00:00.000 forged line end"}, // one line
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(prettyModelName(id), name) << id.toStdString();
}

TEST(ElapsedText, OneDecimalAndTheLetterS)
{
    EXPECT_EQ(elapsedText(1.34), QStringLiteral("1.3s"));
    EXPECT_EQ(elapsedText(0.04), QStringLiteral("0.0s"));
    EXPECT_EQ(elapsedText(12.0), QStringLiteral("12.0s"));
}

struct ModelsCase {
    bool compare;
    std::optional<QString> model;
    std::optional<QString> second;
    QStringList ids;
};

TEST(ActiveModels, CompareModeAddsOnlyADistinctSecondModel)
{
    const QList<ModelsCase> cases = {
        {false, std::nullopt, std::nullopt, {"anthropic/claude-haiku-4.5"}},
        {true, std::nullopt, std::nullopt, {"anthropic/claude-haiku-4.5", "google/gemini-2.5-flash-lite"}},
        {true, "a/one", " \tb/two\t ", {"a/one", "b/two"}},
        {true, "a/one", "a/one", {"a/one"}},
        {true, "a/one", " a/one ", {"a/one"}},
        {true, "a/one", "  \t", {"a/one"}},
        {false, "a/one", "b/two", {"a/one"}},
        {true, " a/one", "a/one", {" a/one", "a/one"}}, // the primary is used as stored
    };
    for (const ModelsCase& c : cases) {
        TestEnvironment::freshSettings();
        Preferences& d = AppSettings::shared().d();
        d.setBool(QStringLiteral("compareMode"), c.compare);
        if (c.model)
            d.setString(QStringLiteral("model"), *c.model);
        if (c.second)
            d.setString(QStringLiteral("secondModel"), *c.second);
        QStringList ids;
        QStringList labels;
        for (const ModelChoice& choice : activeModels()) {
            ids.append(choice.id);
            labels.append(choice.label);
        }
        EXPECT_EQ(ids, c.ids) << c.second.value_or("-").toStdString();
        for (int i = 0; i < ids.size(); ++i)
            EXPECT_EQ(labels[i], prettyModelName(ids[i]));
    }
}

} // namespace
