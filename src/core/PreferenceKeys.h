#pragma once

#include <QString>

#include <array>
#include <limits>

// Every preference Scrivlo keeps, each written once: its name in the preferences file, what it
// holds, its default and the range it may take. The store, the settings window, `scrivlo config`
// and every reader go through these, so a misspelt key does not compile.
namespace Pref {

enum class Type { text, boolean, integer, tone, faqList, service, serverUrl };

struct Key {
    const char* name;
    Type type;

    QString id() const { return QString::fromLatin1(name); }
};

struct BoolKey : Key {
    bool fallback;
};

struct IntKey : Key {
    qint64 fallback;
    qint64 min = 0;
    qint64 max = std::numeric_limits<qint64>::max();
};

// Text, a tone or the FAQ list's JSON; `fallback` is null for keys without a default.
struct TextKey : Key {
    const char* fallback = nullptr;
};

// The model that writes suggestions.
inline constexpr TextKey model{{"model", Type::text}, "anthropic/claude-haiku-4.5"};
// The second model when comparing.
inline constexpr TextKey secondModel{{"secondModel", Type::text}, "google/gemini-2.5-flash-lite"};
// Run two models side by side.
inline constexpr BoolKey compareMode{{"compareMode", Type::boolean}, false};
// The tone of rewrites.
inline constexpr TextKey tone{{"tone", Type::tone}, "Professional"};
// Typing pause before a request, in milliseconds. The ranges are those the settings window offers.
inline constexpr IntKey debounceMs{{"debounceMs", Type::integer}, 500, 300, 1500};
// Shortest draft that is sent.
inline constexpr IntKey minChars{{"minChars", Type::integer}, 8, 1, 100};
// Longest draft that is sent.
inline constexpr IntKey maxChars{{"maxChars", Type::integer}, 3000};
// Suggestions on or off.
inline constexpr BoolKey enabled{{"enabled", Type::boolean}, true};
// Draft replies in chats.
inline constexpr BoolKey assistantMode{{"assistantMode", Type::boolean}, true};
// What replies know of your business.
inline constexpr TextKey businessProfile{{"businessProfile", Type::text}};
// The FAQ list, as JSON.
inline constexpr TextKey faqEntries{{"faqEntries", Type::faqList}};
// Plain-text knowledge, used when the FAQ list is empty.
inline constexpr TextKey faqKnowledge{{"faqKnowledge", Type::text}};
// The service key (the keyring is the better place).
inline constexpr TextKey openRouterAPIKey{{"openRouterAPIKey", Type::text}};
// Which service answers: "openrouter" or "openai-compatible" (a server the user runs).
inline constexpr TextKey service{{"service", Type::service}, "openrouter"};
// The OpenAI-compatible server's base address, the one its /models and /chat/completions hang off.
inline constexpr TextKey serverURL{{"serverURL", Type::serverUrl}};
// That server's key, when it wants one; never sent to OpenRouter, and the OpenRouter key never to it.
inline constexpr TextKey serverAPIKey{{"serverAPIKey", Type::text}};
// Accept the next complete card by itself.
inline constexpr BoolKey debugAcceptOnce{{"debugAcceptOnce", Type::boolean}, false};

// Look for updates at start and now and then (a check from the menu or `scrivlo update` always runs).
inline constexpr BoolKey automaticUpdateChecks{{"automaticUpdateChecks", Type::boolean}, true};
// The update the user chose to skip: automatic checks do not offer it again.
inline constexpr TextKey skippedUpdateVersion{{"skippedUpdateVersion", Type::text}};

// All of them, in the order `scrivlo config` lists them, and those with defaults by kind.
inline constexpr std::array<const Key*, 19> all{
    &model,
    &secondModel,
    &compareMode,
    &tone,
    &debounceMs,
    &minChars,
    &maxChars,
    &enabled,
    &assistantMode,
    &businessProfile,
    &faqEntries,
    &faqKnowledge,
    &openRouterAPIKey,
    &service,
    &serverURL,
    &serverAPIKey,
    &debugAcceptOnce,
    &automaticUpdateChecks,
    &skippedUpdateVersion,
};
inline constexpr std::array<const BoolKey*, 4> booleans{&compareMode, &enabled, &assistantMode,
                                                        &automaticUpdateChecks};
inline constexpr std::array<const IntKey*, 3> integers{&debounceMs, &minChars, &maxChars};
inline constexpr std::array<const TextKey*, 4> textDefaults{&model, &secondModel, &tone, &service};

} // namespace Pref
