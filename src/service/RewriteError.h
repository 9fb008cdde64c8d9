#pragma once

#include "core/UserError.h"

#include <QString>

#include <exception>

// A failure of the model service, told to the user (see UserError).
class RewriteError : public UserError {
public:
    enum class Kind { badResponse, missingKey };

    static RewriteError badResponse(const QString& message)
    {
        return RewriteError(Kind::badResponse, message);
    }
    static RewriteError badResponse(const QString& shown, const QString& logged)
    {
        return RewriteError(Kind::badResponse, shown, logged);
    }
    static RewriteError missingKey()
    {
        return RewriteError(
            Kind::missingKey,
            QStringLiteral(
                "No OpenRouter API key set. Open Settings from the Scrivlo icon in the system tray."));
    }

    Kind kind() const { return kind_; }

private:
    RewriteError(Kind kind, const QString& description, const QString& logged = QString())
        : UserError(description, logged), kind_(kind)
    {
    }

    Kind kind_;
};

// The transport's own failure (no connection, a time-out, TLS), with its description.
class TransportError : public UserError {
public:
    using UserError::UserError;
};

// The caller cancelled the request; callers end silently.
class CancelledError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};
