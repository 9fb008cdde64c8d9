#pragma once

#include <QString>

#include <optional>

// Which chat-completions service answers: OpenRouter, or an OpenAI-compatible server the user runs
// (on this computer or the local network). What is sent and how failures read depend on it; the
// prompts and the streaming do not.
struct ModelService {
    enum class Kind { openRouter, compatible };

    Kind kind = Kind::openRouter;
    QString chatUrl;   // where chat completions are posted ($SCRIVLO_API_URL replaces it)
    QString modelsUrl; // the model list (a compatible server)
    QString host;      // the server's host and port, for the texts

    bool isOpenRouter() const { return kind == Kind::openRouter; }
    // "OpenRouter" or "the server at HOST", for the middle of a sentence; named() capitalised.
    QString name() const;
    QString named() const;
    // "OpenRouter's answer" or "The answer from the server at HOST", at the start of a sentence.
    QString answer() const;
};

namespace ModelServices {

// The stored values of "service".
inline constexpr const char* openRouterId = "openrouter";
inline constexpr const char* compatibleId = "openai-compatible";

// The service the settings choose now (read afresh at every call).
ModelService current();

// Why an address of a compatible server is refused, or nothing when it may be used: https always,
// plain http only for this computer and private network addresses written as numbers (a name
// could resolve anywhere, and the key and the chats travel with every request).
std::optional<QString> serverAddressProblem(const QString& url);

// A compatible server's base address as stored: trimmed, without a trailing slash.
QString normalizedServerUrl(const QString& url);

} // namespace ModelServices
