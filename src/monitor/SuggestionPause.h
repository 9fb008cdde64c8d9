#pragma once

#include <QDateTime>

#include <optional>

// A pause of suggestions, as the tray shows it: until `end`, or until resumed when it has none.
struct SuggestionPause {
    std::optional<QDateTime> end;
};
