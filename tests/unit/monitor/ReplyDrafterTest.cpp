// When a read conversation gets a reply drafted, and when a taken reply belongs to another chat.
#include "monitor/ReplyDrafter.h"

#include <QHash>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

const QDateTime start(QDate(2026, 5, 4), QTime(9, 0), Qt::UTC);

QDateTime at(double seconds)
{
    return start.addMSecs(qRound64(seconds * 1000));
}

ChatConversation conversation(const QStringList& lines)
{
    const QString text = lines.join(u'\n');
    return {text, int(lines.size()), qint64(qHash(text))};
}

QStringList customerLines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines.append(QStringLiteral("\u00ABcustomer\u00BB Customer message %1").arg(i));
    return lines;
}

QStringList replaced(QStringList lines, int index, const QString& line)
{
    lines[index] = line;
    return lines;
}

// One read of the conversation and what the drafter makes of it.
struct Read {
    double at;
    QStringList lines;
    bool drafts;
    bool active = false; // a card on screen or a request running
    std::optional<QString> inserted = std::nullopt;
    bool dismissAfter = false;
};

struct DraftCase {
    const char* name;
    QList<Read> reads;
};

class Drafting : public ::testing::TestWithParam<DraftCase> {};

TEST_P(Drafting, DraftsWhenTheConversationCallsForIt)
{
    ReplyDrafter drafter;
    QList<bool> drafted;
    QList<bool> expected;
    for (const Read& read : GetParam().reads) {
        drafted.append(drafter.draftNow(conversation(read.lines), {at(read.at), read.active, read.inserted}));
        expected.append(read.drafts);
        if (read.dismissAfter)
            drafter.dismiss();
    }
    EXPECT_EQ(drafted, expected);
}

const QStringList four = customerLines(4);
const QStringList ten = customerLines(10);
const QStringList tenEdited =
    replaced(ten, 2, QStringLiteral("\u00ABcustomer\u00BB Customer message 3 (edited)"));
const QStringList tenAndOne = ten + QStringList{QStringLiteral("\u00ABcustomer\u00BB One more thing")};
const QStringList otherChat = {QStringLiteral("\u00ABcustomer\u00BB Hello, new customer here")};
const QString reply = QStringLiteral("Thank you, the parcel goes out this morning.");
// As the chat shows it once sent: its application has changed the end.
const QStringList fourAndSent =
    four + QStringList{QStringLiteral("\u00AByou\u00BB Thank you, the parcel goes out today")};

INSTANTIATE_TEST_SUITE_P(
    ReplyDrafter, Drafting,
    ::testing::Values(
        DraftCase{"FirstConversationAtOnce", {{0, four, true}}},
        DraftCase{"EmptyConversationNever", {{0, {}, false}, {0.4, four, true}}},
        DraftCase{"SameConversationWaitsForItsSuggestionThenRetriesAfterASecond",
                  {{0, four, true},
                   {0.4, four, false},
                   {1.0, four, false},
                   {2.0, four, false, true},
                   {2.4, four, true}}},
        DraftCase{"DismissedUntilItChanges",
                  {{0, four, true, false, {}, true}, {5, four, false}, {5.4, customerLines(5), true}}},
        DraftCase{"AnotherChatAtOnceEvenWhileShown", {{0, four, true}, {0.4, otherChat, true, true}}},
        DraftCase{"ChurnWaitsPoint8SecondsAfterTheDraft",
                  {{0, ten, true},
                   {0.4, tenAndOne, false, true},
                   {0.79, tenAndOne, false},
                   {0.8, tenAndOne, true}}},
        // The edited conversation counts as drafted: once the suggestion is gone, it is drafted
        // again only by the retry a second after the draft, not by the shorter churn wait.
        DraftCase{
            "MinorChangeAboveTheLastLineKeepsTheSuggestion",
            {{0, ten, true}, {0.4, tenEdited, false, true}, {0.9, tenEdited, false}, {1.2, tenEdited, true}}},
        DraftCase{"MinorChangeWithoutASuggestionIsChurn",
                  {{0, ten, true}, {0.4, tenEdited, false}, {0.8, tenEdited, true}}},
        DraftCase{"OneLineOfFourChangedIsNotMinor",
                  {{0, four, true}, {2.0, replaced(four, 1, QStringLiteral("Edited")), true, true}}},
        DraftCase{
            "OwnSentReplyIsNeverAnswered",
            {{0, four, true},
             {3.0, fourAndSent, false, false, reply},
             {6.0, fourAndSent, false, false, reply},
             {9.0, fourAndSent + QStringList{QStringLiteral("Great, thank you")}, true, false, reply}}}),
    [](const ::testing::TestParamInfo<DraftCase>& param) { return std::string(param.param.name); });

TEST(ReplyDrafter, ReadsTheConversationAtMostEveryPoint4Seconds)
{
    ReplyDrafter drafter;
    QList<bool> due;
    for (double seconds : {0.0, 0.1, 0.39, 0.4, 0.7, 0.8, 0.81})
        due.append(drafter.readDue(at(seconds)));
    EXPECT_EQ(due, (QList<bool>{true, false, false, true, false, true, false}));
}

TEST(ReplyDrafter, AChatSwitchIsUnderHalfOfTheDraftedLinesStillThere)
{
    ReplyDrafter drafter;
    EXPECT_FALSE(drafter.hasConversation());
    EXPECT_EQ(drafter.switchedChat(QStringLiteral("a")), std::nullopt);

    ASSERT_TRUE(drafter.draftNow(conversation({"a", "b", "c", "d"}), {at(0)}));
    EXPECT_TRUE(drafter.hasConversation());
    const QList<QPair<QString, std::optional<qsizetype>>> cases = {
        {"a\nb\nc\nd", std::nullopt},
        {"a\n\nb\nx\ny\nz", std::nullopt}, // half is not a switch
        {"x\na\ny", 25},
        {"a\na\na", 25}, // distinct lines count once
        {"w\nx\ny\nz", 0},
        {"", 0},
    };
    for (const auto& [read, percent] : cases)
        EXPECT_EQ(drafter.switchedChat(read), percent) << read.toStdString();
}

} // namespace
