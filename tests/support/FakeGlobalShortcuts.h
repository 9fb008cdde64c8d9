#pragma once

#include "platform/GlobalShortcuts.h"

#include <QList>

// Global shortcuts on no desktop: what is bound, and presses of combinations by the user.
class FakeGlobalShortcuts final : public GlobalShortcuts {
public:
    QList<Action> bind(const QList<Binding>& bindings) override
    {
        bound = bindings;
        ++bindCalls;
        QList<Action> refused;
        for (const Binding& binding : bindings)
            if (held.contains(binding.combination))
                refused << binding.action;
        return refused;
    }
    void setHandler(std::function<void(Action)> handler) override { handler_ = std::move(handler); }

    // The user presses `combination`: true when it is bound (and its action ran), else it went to
    // the focused application.
    bool press(const KeyCombination& combination)
    {
        for (const Binding& binding : bound)
            if (binding.combination == combination && !held.contains(combination)) {
                if (handler_)
                    handler_(binding.action);
                return true;
            }
        return false;
    }
    bool press(const QString& written) { return press(*KeyCombination::parse(written).combination); }

    QList<Binding> bound;
    QList<KeyCombination> held; // taken by another program
    int bindCalls = 0;

private:
    std::function<void(Action)> handler_;
};
