#pragma once

#include "support/ChatCompletionsServer.h"
#include "update/UpdateTrust.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <map>
#include <mutex>
#include <vector>

// Shared pieces of the update tests: signing keys made with the openssl tool, test bundles whose
// program records that it ran, zip archives of any shape, a loopback file server.
namespace UpdateFixture {

inline const QString team = QStringLiteral("TESTTEAM01");

struct Key {
    QByteArray privatePem;
    QByteArray publicKey; // raw 32 bytes
};
// A fresh key, as `openssl genpkey -algorithm ed25519` makes it; the same two keys per process.
const Key& trustedKey();
const Key& otherKey();
UpdateSigner trustedSigner();

// PARENT/NAME: bin/scrivlo (a shell script appending `tag` to the file $SCRIVLO_TEST_MARKER), a
// library with a link to it, a data folder.
QString makeBundle(const QString& parent, const QString& name, const QByteArray& tag);
// Writes the bundle's signature file: a manifest naming the bundle `identifier` at `version`.
inline const QString releaseVersion = QStringLiteral("0.2.0");
void signBundle(const QString& bundle, const QString& signingTeam, const Key& key,
                const QString& version = releaseVersion,
                const QString& identifier = QStringLiteral("app.scrivlo.Scrivlo"));
// Writes a signature file over any manifest text, signed with `key`: what an attacker holding the
// key could not avoid the checks with.
void signManifestText(const QString& bundle, const QByteArray& manifest, const Key& key);

struct ZipEntry {
    enum class Kind { file, folder, link };
    QByteArray path;
    Kind kind = Kind::file;
    QByteArray data; // file contents or link target
    int mode = 0644;
};
// The tree below `folder` as entries named PREFIX/..., folders before their contents.
std::vector<ZipEntry> entriesOf(const QString& folder, const QByteArray& prefix);
QByteArray zip(const std::vector<ZipEntry>& entries);
QByteArray zipOfBundle(const QString& bundle); // the bundle under its own name

// What a tree holds: every path with its type and permission bits, the SHA-256 of each file and
// the target of each link, the top folder's mode; walked independently of the installer.
std::string snapshot(const QString& folder);
QStringList namesIn(const QString& folder);

// Runs PATH/bin/scrivlo and returns what it wrote to its marker.
QByteArray runProgram(const QString& bundle);
// Waits (up to `timeoutMs`) until `file` holds `contents`.
bool waitForFile(const QString& file, const QByteArray& contents, int timeoutMs);

// The port of a loopback address nobody listens on.
quint16 closedPort();

// Serves fixed bodies by path; anything else is a 404 HTML page.
class FileServer {
public:
    FileServer();
    void put(const QByteArray& path, const QByteArray& body, int status = 200);
    void putResponse(const QByteArray& path, const ChatCompletionsServer::Response& response);
    QString url(const QByteArray& path) const;
    QList<ChatCompletionsServer::Request> requests() const { return server_.requests(); }
    bool waitForRequests(int count, int timeoutMs) const { return server_.waitForRequests(count, timeoutMs); }

private:
    ChatCompletionsServer server_;
    mutable std::mutex lock_;
    std::map<QByteArray, ChatCompletionsServer::Response> files_;
};

// One byte every 0.1 s, for far longer than any deadline a test sets.
ChatCompletionsServer::Response trickleOf(const QByteArray& contentType, char byte);

} // namespace UpdateFixture
