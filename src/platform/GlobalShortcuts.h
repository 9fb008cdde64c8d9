#pragma once

#include "core/KeyCombination.h"

#include <QList>

#include <functional>

// Key combinations that reach Scrivlo whichever application has the keyboard. Only the exact
// combinations bound are taken; every other key, and the same key with other modifiers, stays
// with the focused application.
class GlobalShortcuts {
public:
    enum class Action { suggestNow, pause };
    struct Binding {
        Action action;
        KeyCombination combination;
    };

    virtual ~GlobalShortcuts() = default;
    // Takes exactly these combinations, giving back those bound before. Returns the actions whose
    // combination could not be taken (another program holds it, or the desktop has no such key);
    // the others work.
    virtual QList<Action> bind(const QList<Binding>& bindings) = 0;
    // Runs on the main thread, on a later turn of its loop than the key press.
    virtual void setHandler(std::function<void(Action)> handler) = 0;
};
