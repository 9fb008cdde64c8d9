// The AT-SPI back end's event count for a reader that leaves one element out (the message box):
// which events move it, on a small tree of paths.
#include "platform/atspi/AtspiChangeTally.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// document > column > {message, box > paragraph}; "gone" has no parent any more.
const QHash<QString, QString> parents = {
    {QStringLiteral("column"), QStringLiteral("document")},
    {QStringLiteral("message"), QStringLiteral("column")},
    {QStringLiteral("box"), QStringLiteral("column")},
    {QStringLiteral("paragraph"), QStringLiteral("box")},
};

AXElement element(const QString& path)
{
    return AXElement{QStringLiteral(":1.9"), path, nullptr};
}

struct Tree {
    int parentCalls = 0;
    AtspiChangeTally::ParentOf parentOf = [this](const AXElement& of) -> std::optional<AXElement> {
        ++parentCalls;
        const auto parent = parents.constFind(of.path);
        if (parent == parents.constEnd())
            return std::nullopt;
        return element(*parent);
    };
};

} // namespace

TEST(AtspiChangeTallyTest, OnlyEventsFromOutsideTheLeftOutElementMoveTheCount)
{
    struct Case {
        const char* what;
        QStringList sources;
        bool moves;
    };
    const QList<Case> cases = {
        {"no event", {}, false},
        {"letters typed into the box", {"box", "box", "box"}, false},
        {"a line of the draft", {"paragraph", "box"}, false},
        {"a message", {"message"}, true},
        {"the box's parent", {"column"}, true},
        {"a letter, then a message", {"box", "paragraph", "message"}, true},
        {"a source that is gone", {"gone"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        AtspiChangeTally tally;
        const quint64 before = tally.countOutside(element(QStringLiteral("box")), tree.parentOf);
        for (const QString& source : c.sources)
            tally.note(element(source));
        EXPECT_EQ(tally.countOutside(element(QStringLiteral("box")), tree.parentOf) != before, c.moves);
    }
}

TEST(AtspiChangeTallyTest, AnotherLeftOutElementOrAFloodOfSourcesMovesTheCount)
{
    Tree tree;
    AtspiChangeTally tally;
    const AXElement box = element(QStringLiteral("box"));
    const quint64 first = tally.countOutside(box, tree.parentOf);
    tally.note(element(QStringLiteral("paragraph")));
    EXPECT_EQ(tally.countOutside(box, tree.parentOf), first);
    const int callsForTheFirstLine = tree.parentCalls;
    tally.note(element(QStringLiteral("paragraph")));
    EXPECT_EQ(tally.countOutside(box, tree.parentOf), first);
    EXPECT_EQ(tree.parentCalls, callsForTheFirstLine) << "a source found inside is not placed again";

    // What was left out of one element's count is a change to another's.
    const quint64 forMessage = tally.countOutside(element(QStringLiteral("message")), tree.parentOf);
    EXPECT_NE(forMessage, first);
    EXPECT_NE(tally.countOutside(box, tree.parentOf), forMessage);

    const quint64 settled = tally.countOutside(box, tree.parentOf);
    for (int i = 0; i <= AtspiChangeTally::pendingLimit; ++i)
        tally.note(element(QStringLiteral("new%1").arg(i)));
    const int callsBefore = tree.parentCalls;
    EXPECT_NE(tally.countOutside(box, tree.parentOf), settled);
    EXPECT_LE(tree.parentCalls - callsBefore, 1) << "sorted out only until the first source outside";
}
