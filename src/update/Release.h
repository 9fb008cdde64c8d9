#pragma once

#include <QByteArray>
#include <QString>

// Making a release: a built bundle folder becomes the signed zip archive and the version feed
// that points at it. Used by the scrivlo-release tool and by the tests.
namespace Release {

struct Options {
    QString bundle;           // the built bundle folder, named *.app
    QByteArray privateKeyPem; // as `openssl genpkey -algorithm ed25519` writes it
    QString team;             // the signer's 10-character team identifier
    QString version;          // dotted numbers, e.g. 1.4.2
    QString baseUrl;          // where the archive will be published (the feed's "url" is this + its name)
    QString notes;
    QString outputFolder;
};

struct Result {
    QString archive; // OUTPUT/Scrivlo-VERSION.zip
    QString feed;    // OUTPUT/version.json
};

// Throws UserError. The archive is unpacked and checked again before it is reported.
Result make(const Options& options);

QByteArray feedJson(const QString& version, const QString& url, const QString& notes);

} // namespace Release
