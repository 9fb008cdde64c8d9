#include "core/Graphemes.h"

#include <gtest/gtest.h>

TEST(Graphemes, CountsAndCutsUserPerceivedCharacters)
{
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one cluster
    const QString accented = QStringLiteral("e\u0301"); // e + combining acute
    const QString text = family + accented + QStringLiteral("ab");

    EXPECT_EQ(Graphemes::count(QString()), 0);
    EXPECT_EQ(Graphemes::count(text), 4);
    EXPECT_EQ(Graphemes::prefix(text, 1), family);
    EXPECT_EQ(Graphemes::prefix(text, 2), family + accented);
    EXPECT_EQ(Graphemes::prefix(text, 10), text);
    EXPECT_EQ(Graphemes::prefix(QStringLiteral("abc"), 0), QString());
}
