#pragma once

#include <functional>

// The desktop's light or dark preference, as the user set it for every application, and word
// when the user changes it.
class ColorScheme {
public:
    enum class Preference { none, dark, light };

    virtual ~ColorScheme() = default;
    virtual Preference preference() = 0;
    // `handler` runs on the main thread after each change, with the new preference.
    virtual void onChange(std::function<void(Preference)> handler) = 0;
};
