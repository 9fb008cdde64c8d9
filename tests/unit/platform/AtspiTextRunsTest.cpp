// How Gecko's folded text becomes children: the runs between the children a host's text stands
// U+FFFC for, and how long a run may stay unmeasured.
#include "platform/atspi/AtspiTextRuns.h"

#include <gtest/gtest.h>

namespace {

using AtspiTextRuns::Slot;
using AtspiTextRuns::UnmeasuredGrace;

// "run START-END" or "child N", in order.
QStringList described(const QList<Slot>& slots)
{
    QStringList out;
    for (const Slot& slot : slots)
        out.append(slot.child >= 0 ? QStringLiteral("child %1").arg(slot.child)
                                   : QStringLiteral("run %1-%2").arg(slot.run.start).arg(slot.run.end));
    return out;
}

TEST(AtspiTextRuns, SplitsTheTextAroundItsChildrenInCodePoints)
{
    struct Case {
        const char* what;
        std::optional<QString> text;
        int children;
        bool linesAreRuns;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"text, a child, text", QStringLiteral("ab\uFFFCcd"), 1, false, {"run 0-2", "child 0", "run 3-5"}},
        {"children only", QStringLiteral("\uFFFC\uFFFC"), 2, false, {"child 0", "child 1"}},
        {"offsets count code points",
         QStringLiteral("\U0001F600x\uFFFCy"),
         1,
         false,
         {"run 0-2", "child 0", "run 3-4"}},
        {"a mark beyond the children stands for nothing",
         QStringLiteral("a\uFFFC\uFFFCb"),
         1,
         false,
         {"run 0-1", "child 0", "run 3-4"}},
        {"children the text leaves out follow",
         QStringLiteral("ab"),
         2,
         false,
         {"run 0-2", "child 0", "child 1"}},
        {"no text", std::nullopt, 1, false, {"child 0"}},
        {"a line feed is text", QStringLiteral("ab\ncd"), 0, false, {"run 0-5"}},
        {"a line feed ends a run", QStringLiteral("ab\ncd"), 0, true, {"run 0-2", "run 3-5"}},
        {"line feeds alone are no run", QStringLiteral("\n\n"), 0, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(described(AtspiTextRuns::slotsOf(c.text, c.children, c.linesAreRuns)), c.expected);
    }
}

// A second from the first unmeasured answer a run is waited for; then it is placed by its host,
// until it is measured once and the grace starts again.
TEST(AtspiTextRuns, AnUnmeasuredRunIsWaitedForOneSecond)
{
    UnmeasuredGrace grace;
    const QString run = QStringLiteral(":1.5/org/a11y/atspi/accessible/7#run:0-5");
    EXPECT_TRUE(grace.waiting(run, 10'000));
    EXPECT_TRUE(grace.waiting(run, 10'999));
    const QString another = QStringLiteral(":1.5/org/a11y/atspi/accessible/7#run:6-9");
    EXPECT_TRUE(grace.waiting(another, 10'999));
    EXPECT_FALSE(grace.waiting(run, 11'000));
    EXPECT_TRUE(grace.waiting(another, 11'500)) << "each run has its own second";
    EXPECT_FALSE(grace.waiting(run, 20'000));
    grace.measured(run);
    EXPECT_TRUE(grace.waiting(run, 20'500));
    EXPECT_FALSE(grace.waiting(run, 21'500));
}

} // namespace
