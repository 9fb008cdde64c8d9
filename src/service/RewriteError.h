#pragma once

#include <QString>

#include <exception>

// A failure of the model service whose description is shown to the user as it stands. What goes to
// the log may be less: a service's error body can quote the user's own text back.
class RewriteError : public std::exception {
public:
    enum class Kind { badResponse, missingKey };

    static RewriteError badResponse(const QString& message) { return RewriteError(Kind::badResponse, message); }
    static RewriteError badResponse(const QString& shown, const QString& logged)
    {
        return RewriteError(Kind::badResponse, shown, logged);
    }
    static RewriteError missingKey()
    {
        return RewriteError(Kind::missingKey,
                            QStringLiteral("No OpenRouter API key set. Open Settings from the Scrivlo icon in the system tray."));
    }

    Kind kind() const { return kind_; }
    QString description() const { return description_; }
    // The description as the log may keep it.
    QString logDescription() const { return logged_.isNull() ? description_ : logged_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    RewriteError(Kind kind, const QString& description, const QString& logged = QString())
        : kind_(kind), description_(description), logged_(logged), utf8_(description.toUtf8())
    {
    }

    Kind kind_;
    QString description_;
    QString logged_;
    QByteArray utf8_;
};

// The transport's own failure (no connection, a time-out, TLS), with its description.
class TransportError : public std::exception {
public:
    explicit TransportError(const QString& description) : description_(description), utf8_(description.toUtf8()) {}
    QString description() const { return description_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString description_;
    QByteArray utf8_;
};

// The caller cancelled the request; callers end silently.
class CancelledError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};
