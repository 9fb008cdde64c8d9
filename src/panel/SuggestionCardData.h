#pragma once

#include <QString>

#include <optional>

// What one card shows. Cards are told apart by their position in the list.
struct SuggestionCardData {
    QString label;
    std::optional<QString> text; // absent until the first text arrives
    bool isComplete = false;
    std::optional<QString> elapsedText; // e.g. "1.4s", set when the card is finished
    bool failed = false;

    bool operator==(const SuggestionCardData&) const = default;
};
