#pragma once

#include <QString>

#include <optional>

// A global shortcut as the user writes it ("Ctrl+Alt+Space"): modifiers and one key. The key is a
// letter, a digit, Space or a function key; anything else, or a key that typing needs (a letter or
// Space without Ctrl, Alt or Super), is refused, so a shortcut never takes a key from a field.
struct KeyCombination {
    enum Modifier : unsigned { shift = 1, control = 2, alt = 4, super = 8 };

    unsigned modifiers = 0;
    QString key; // "A".."Z", "0".."9", "Space", "F1".."F24"

    bool operator==(const KeyCombination&) const = default;

    // The written form, modifiers in a fixed order: "Ctrl+Alt+P".
    QString text() const;

    // The combination, or why `text` is none. (A setting left empty means no shortcut: its
    // readers test for that first.)
    struct Parsed;
    static Parsed parse(const QString& text);
};

struct KeyCombination::Parsed {
    std::optional<KeyCombination> combination;
    QString problem; // empty when parsed
};
