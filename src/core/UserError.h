#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure whose description is shown to the user as it stands: an update that cannot be
// installed, a request the service refused. What goes to the log may be less, as when a
// service's error body quotes the user's own text back.
class UserError : public std::exception {
public:
    explicit UserError(const QString& description, const QString& logged = QString())
        : description_(description), logged_(logged), utf8_(description.toUtf8())
    {
    }

    QString description() const { return description_; }
    // The description as the log may keep it.
    QString logDescription() const { return logged_.isNull() ? description_ : logged_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString description_;
    QString logged_;
    QByteArray utf8_;
};
