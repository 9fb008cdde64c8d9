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

protected:
    RewriteError(Kind kind, const QString& description, const QString& logged = QString())
        : UserError(description, logged), kind_(kind)
    {
    }

private:
    Kind kind_;
};

// The answer ran past what any acceptable answer could need, and reading stopped: the model went
// off script, as the screening would have found had it read the answer whole. `reason` is for the
// log.
class OverlongAnswerError : public RewriteError {
public:
    OverlongAnswerError(const QString& description, const QString& reason)
        : RewriteError(Kind::badResponse, description), reason_(reason)
    {
    }
    QString reason() const { return reason_; }

private:
    QString reason_;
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
