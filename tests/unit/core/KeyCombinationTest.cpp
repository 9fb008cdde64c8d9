#include "core/KeyCombination.h"

#include <gtest/gtest.h>

// The written form of every accepted text, and for every refused one, none.
TEST(KeyCombination, ParsesWhatAShortcutMayBeAndRefusesTypingKeys)
{
    const struct {
        const char* text;
        const char* written; // nullptr: refused
    } cases[] = {
        {"Ctrl+Alt+Space", "Ctrl+Alt+Space"},
        {" control + alt + p ", "Ctrl+Alt+P"},
        {"super+shift+ctrl+alt+9", "Ctrl+Alt+Shift+Super+9"},
        {"Meta+x", "Super+X"},
        {"F9", "F9"}, // a function key types nothing
        {"shift+f24", "Shift+F24"},
        {"p", nullptr},
        {"Shift+P", nullptr},
        {"Space", nullptr},
        {"F", nullptr}, // the letter, not a function key
        {"Ctrl+F25", nullptr},
        {"Ctrl+F05", nullptr},
        {"Ctrl+Tab", nullptr},
        {"Ctrl+", nullptr},
        {"Ctrl+Alt+PP", nullptr},
        {"Hyper+P", nullptr},
        {"Ctrl+\u00e9", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const KeyCombination::Parsed parsed = KeyCombination::parse(QString::fromUtf8(c.text));
        if (!c.written) {
            EXPECT_FALSE(parsed.combination) << c.text;
            EXPECT_FALSE(parsed.problem.isEmpty()) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed.combination) << c.text << ": " << parsed.problem.toStdString();
        EXPECT_EQ(parsed.combination->text(), QString::fromLatin1(c.written)) << c.text;
        EXPECT_EQ(parsed.problem, QString());
    }
}
