// The pieces of the Linux backends that need no other process: identifiers, clipboard formats,
// the accessibility interface's attribute names, the background pool.
#include "platform/AXAttribute.h"
#include "platform/qt/QtBackground.h"
#include "platform/qt/QtPasteboard.h"
#include "platform/x11/LinuxDisplaySession.h"
#include "platform/x11/LinuxRunningApps.h"
#include "platform/x11/X11Display.h"
#include "support/FakeBackground.h"
#include "support/FakeClock.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// Callers name attributes as the accessibility documentation does; each name is one attribute both
// ways, and nothing else (a role name, another case) is one.
TEST(AXAttributeTest, EachNameIsOneAttributeAndNothingElseIs)
{
    const QList<QPair<QString, AXAttribute>> names = {
        {QStringLiteral("AXRole"), AXAttribute::Role},
        {QStringLiteral("AXValue"), AXAttribute::Value},
        {QStringLiteral("AXParent"), AXAttribute::Parent},
        {QStringLiteral("AXChildren"), AXAttribute::Children},
        {QStringLiteral("AXPosition"), AXAttribute::Position},
        {QStringLiteral("AXSize"), AXAttribute::Size},
        {QStringLiteral("AXWindow"), AXAttribute::Window},
        {QStringLiteral("AXURL"), AXAttribute::URL},
        {QStringLiteral("AXFocusedWindow"), AXAttribute::FocusedWindow},
        {QStringLiteral("AXTitle"), AXAttribute::Title},
        {QStringLiteral("AXNumberOfCharacters"), AXAttribute::NumberOfCharacters},
        {QStringLiteral("AXPlaceholderValue"), AXAttribute::PlaceholderValue},
        {QStringLiteral("AXInsertionPointPosition"), AXAttribute::InsertionPointPosition},
        {QStringLiteral("AXSelectedTextRange"), AXAttribute::SelectedTextRange},
    };
    ASSERT_EQ(names.size(), axAttributeCount);
    QStringList all;
    for (const auto& [name, attribute] : names) {
        EXPECT_EQ(parseAXAttribute(name), attribute) << name.toStdString();
        EXPECT_EQ(QString(axAttributeName(attribute)), name);
        all.append(name);
    }
    for (const char* other : {"", "AXrole", "AXRole ", "Role", "AXStaticText", "AXFocusedUIElement"})
        EXPECT_EQ(parseAXAttribute(QString::fromLatin1(other)), std::nullopt) << other;

    EXPECT_EQ(AXAttributes::parse(all).names(), all);
    EXPECT_EQ(
        AXAttributes::parse({QStringLiteral("AXSize"), QStringLiteral("AXRoles"), QStringLiteral("AXValue")})
            .names(),
        (QStringList{QStringLiteral("AXValue"), QStringLiteral("AXSize")}));
    EXPECT_TRUE(AXAttributes::parse({QStringLiteral("AXRoles")}).isEmpty());
}

TEST(LinuxRunningAppsTest, BrowserExecutablesMapToTheirWellKnownIdentifiers)
{
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("chromium"), QStringLiteral("org.chromium.Chromium")},
        {QStringLiteral("chrome"), QStringLiteral("com.google.Chrome")},
        {QStringLiteral("firefox-esr"), QStringLiteral("org.mozilla.firefox")},
        {QStringLiteral("brave-browser"), QStringLiteral("com.brave.Browser")},
        {QStringLiteral("msedge"), QStringLiteral("com.microsoft.Edge")},
        {QStringLiteral("vivaldi-bin"), QStringLiteral("com.vivaldi.Vivaldi")},
        {QStringLiteral("opera"), QStringLiteral("com.opera.Opera")},
        {QStringLiteral("gedit"), QString()},
    };
    for (const auto& [executable, identifier] : cases)
        EXPECT_EQ(LinuxRunningApps::wellKnownIdentifier(executable), identifier) << executable.toStdString();
}

// Scrivlo's windows go through XWayland on a Wayland session, unless the user chose a platform.
TEST(X11DisplayTest, AWaylandSessionGetsXWaylandUnlessThePlatformWasChosen)
{
    struct Case {
        const char* waylandDisplay;
        const char* sessionType;
        const char* chosen;
        const char* expected;
    };
    const Case cases[] = {
        {"wayland-0", "", "", "xcb"},
        {"", "wayland", "", "xcb"},
        {"wayland-0", "wayland", "wayland", "wayland"},
        {"", "x11", "", ""},
        {"", "", "offscreen", "offscreen"},
    };
    const QByteArray saved[] = {qgetenv("WAYLAND_DISPLAY"), qgetenv("XDG_SESSION_TYPE"),
                                qgetenv("QT_QPA_PLATFORM")};
    for (const Case& c : cases) {
        qputenv("WAYLAND_DISPLAY", c.waylandDisplay);
        qputenv("XDG_SESSION_TYPE", c.sessionType);
        qputenv("QT_QPA_PLATFORM", c.chosen);
        X11Display::preferXWaylandOnWayland();
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray(c.expected))
            << c.waylandDisplay << "/" << c.sessionType;
    }
    qputenv("WAYLAND_DISPLAY", saved[0]);
    qputenv("XDG_SESSION_TYPE", saved[1]);
    qputenv("QT_QPA_PLATFORM", saved[2]);
}

TEST(LinuxDisplaySessionTest, SessionKindFromTheEnvironment)
{
    using Kind = DisplaySession::Kind;
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        const char* desktop;
        Kind expected;
    };
    const Case cases[] = {
        {"x11", "", "GNOME", Kind::x11},
        {"x11", "wayland-0", "KDE", Kind::x11}, // an X session with a nested compositor
        {"", "", "", Kind::x11},
        {"wayland", "wayland-0", "ubuntu:GNOME", Kind::gnomeWayland},
        {"", "wayland-0", "GNOME", Kind::gnomeWayland},
        {"wayland", "", "KDE", Kind::kdeWayland},
        {"wayland", "wayland-1", "sway", Kind::otherWayland},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinuxDisplaySession::kindFrom(QString::fromLatin1(c.sessionType),
                                                QString::fromLatin1(c.waylandDisplay),
                                                QString::fromLatin1(c.desktop)),
                  c.expected)
            << c.sessionType << "/" << c.waylandDisplay << "/" << c.desktop;
}

// As measured: Chromium and Firefox on Wayland, on XWayland, and before either connected.
TEST(LinuxDisplaySessionTest, BackendFromTheSocketsAProcessIsConnectedTo)
{
    using Backend = DisplaySession::Backend;
    const QString bus = QStringLiteral("/run/user/1000/bus");
    const QList<QPair<QStringList, Backend>> cases = {
        {{bus, QStringLiteral("/run/user/1000/wayland-0")}, Backend::wayland},
        {{QStringLiteral("/run/user/1000/wayland-proxy-4711"), bus}, Backend::wayland},
        {{QStringLiteral("/tmp/s/run/wl-bed")}, Backend::wayland}, // the session's own display name
        {{QStringLiteral("@/tmp/.X11-unix/X0"), bus}, Backend::x11},
        {{QStringLiteral("/tmp/.X11-unix/X1")}, Backend::x11},
        {{QStringLiteral("@/tmp/.X11-unix/X0"), QStringLiteral("/run/user/1000/wayland-0")},
         Backend::wayland},
        {{bus}, Backend::unknown},
        {{}, Backend::unknown},
    };
    for (const auto& [peers, expected] : cases)
        EXPECT_EQ(LinuxDisplaySession::backendFromPeers(peers, QStringLiteral("wl-bed")), expected)
            << peers.join(u' ').toStdString();
}

// The kernel's socket table, read for this very process: a connection to a listening path is found.
TEST(LinuxDisplaySessionTest, PeersOfAProcessAreTheListeningPathsItIsConnectedTo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("wayland-7")));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const int accepted = ::accept(server, nullptr, nullptr);

    const QStringList peers = LinuxDisplaySession::peerPaths(qint32(::getpid()));
    EXPECT_EQ(peers.count(QString::fromLocal8Bit(path)), 1) << peers.join(u' ').toStdString();
    ::close(accepted);
    ::close(client);
    ::close(server);
}

TEST(LinuxRunningAppsTest, FlatpakIdentifierFromItsInfoFileOrScope)
{
    const QByteArray info =
        "[Instance]\nname=org.wrong.Instance\n\n[Application]\nname=com.google.Chrome\nruntime=x\n";
    EXPECT_EQ(LinuxRunningApps::flatpakIdentifier(info, QByteArray()), QStringLiteral("com.google.Chrome"));
    const QByteArray cgroup = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                              "app-flatpak-org.mozilla.firefox-12345.scope\n";
    EXPECT_EQ(LinuxRunningApps::flatpakIdentifier(QByteArray(), cgroup),
              QStringLiteral("org.mozilla.firefox"));
    EXPECT_EQ(LinuxRunningApps::flatpakIdentifier(QByteArray(), "0::/user.slice/session-2.scope\n"),
              QString());
    // The scope's name alone, when the sandbox has no info file: the ID ends at the last dash before
    // the number.
    const QList<QPair<QByteArray, QString>> scopes = {
        {"0::/app.slice/app-flatpak-com.example.My-App-77.scope\n", QStringLiteral("com.example.My-App")},
        {"0::/app-flatpak-x-1.scope/sub", QStringLiteral("x")},
        {"0::/app-flatpak--1.scope", QString()},         // no ID
        {"0::/app-flatpak-org.a.B-.scope", QString()},   // no number
        {"0::/app-flatpak-org.a.B-12.slice", QString()}, // not a scope
        {"0::/app-flatpak-org/app-flatpak-org.a.B-3.scope",
         QStringLiteral("org.a.B")}, // the first that matches
    };
    for (const auto& [scope, identifier] : scopes)
        EXPECT_EQ(LinuxRunningApps::flatpakIdentifier(QByteArray(), scope), identifier) << scope.constData();
}

TEST(LinuxRunningAppsTest, LooksUpLiveProcessesOnly)
{
    LinuxRunningApps apps;
    EXPECT_EQ(apps.ownPid(), qint32(::getpid()));
    const std::optional<RunningApp> own = apps.application(apps.ownPid());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->pid, apps.ownPid());
    EXPECT_FALSE(own->name.isEmpty()) << "the process name stands in without an accessible application";
    EXPECT_FALSE(apps.application(0));
    EXPECT_FALSE(apps.application(-5));
    EXPECT_FALSE(apps.application(0x3ffffff0)) << "no such process";
}

TEST(QtPasteboardTest, OnlyRealMimeTypesAreCopied)
{
    for (const char* meta :
         {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "application/x-qt-image", "UTF8_STRING"})
        EXPECT_FALSE(QtPasteboard::isRealFormat(QString::fromLatin1(meta))) << meta;
    for (const char* real : {"text/plain", "text/html", "image/png", "application/x-custom"})
        EXPECT_TRUE(QtPasteboard::isRealFormat(QString::fromLatin1(real))) << real;
}

// What save() hands over, once it has (the event loop runs until then).
Pasteboard::Saved saveNow(Pasteboard& pasteboard)
{
    std::optional<Pasteboard::Saved> result;
    pasteboard.save([&](Pasteboard::Saved saved) { result = std::move(saved); });
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return *result;
}

TEST(QtPasteboardTest, SavesPutsAndRestoresEveryFormat)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* user = new QMimeData;
    user->setData(QStringLiteral("text/plain"), "the user's text");
    user->setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n-pixels", 16));
    clipboard->setMimeData(user);

    FakeClock clock;
    FakeMainQueue queue(clock);
    FakeBackground background;
    QtPasteboard pasteboard(background, queue); // no check: the clipboard is read at once
    const Pasteboard::Saved saved = saveNow(pasteboard);
    ASSERT_TRUE(saved);
    int fetches = 0;
    pasteboard.putString(QStringLiteral("Suggestion \u00E9"), [&] { ++fetches; });
    EXPECT_EQ(fetches, 0);
    EXPECT_EQ(clipboard->text(), QStringLiteral("Suggestion \u00E9"));
    EXPECT_GE(fetches, 1) << "a read of the text is reported";

    pasteboard.restore(*saved);
    const QMimeData* back = clipboard->mimeData();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data(QStringLiteral("text/plain")), QByteArray("the user's text"));
    EXPECT_EQ(back->data(QStringLiteral("image/png")), QByteArray("\x89PNG\r\n\x1a\n-pixels", 16));

    pasteboard.restore({});
    EXPECT_EQ(saveNow(pasteboard), Pasteboard::Items()) << "an empty clipboard stays empty";
}

// The owner check blocks, so it runs in the background, never on the main thread; the clipboard is
// read (or not) back on the main thread.
TEST(QtPasteboardTest, TheOwnerIsAskedInTheBackgroundAndOneThatDoesNotAnswerIsNotRead)
{
    auto* other = new QMimeData; // stands for another application's clipboard
    other->setData(QStringLiteral("text/plain"), "someone else's");
    QGuiApplication::clipboard()->setMimeData(other);
    if (QGuiApplication::clipboard()->ownsClipboard())
        GTEST_SKIP() << "this platform reports the clipboard as ours, so it is read directly";
    const std::pair<bool, Pasteboard::Saved> cases[] = {
        {false, std::nullopt},
        {true, Pasteboard::Items{{QStringLiteral("text/plain"), "someone else's"}}},
    };
    for (const auto& [answers, expected] : cases) {
        SCOPED_TRACE(answers);
        FakeClock clock;
        FakeMainQueue queue(clock);
        FakeBackground background;
        QStringList steps;
        QtPasteboard pasteboard(background, queue, [&, answers](int timeoutMs) {
            steps << QStringLiteral("check %1").arg(timeoutMs);
            return answers;
        });
        std::optional<Pasteboard::Saved> saved;
        pasteboard.save([&](Pasteboard::Saved result) {
            steps << QStringLiteral("saved");
            saved = std::move(result);
        });
        steps << QStringLiteral("save returned");
        EXPECT_EQ(background.runPending(), 1);
        steps << QStringLiteral("background ran");
        queue.runDue();
        EXPECT_EQ(steps, (QStringList{QStringLiteral("save returned"), QStringLiteral("check 500"),
                                      QStringLiteral("background ran"), QStringLiteral("saved")}));
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, expected);
    }
}

// No job waits for another: more jobs than the machine has cores all run at the same time (a
// stream may run for a minute). A wait returns once the job has finished and released what it held.
TEST(QtBackgroundTest, EveryJobRunsAtOnceAndAWaitSeesItFinished)
{
    const int count = 2 * QThread::idealThreadCount() + 2;
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    int sawAll = 0;
    QtBackground background;
    QList<std::shared_ptr<Background::Job>> jobs;
    auto held = std::make_shared<int>(0);
    for (int i = 0; i < count; ++i) {
        jobs << background.run([&, held] {
            std::unique_lock guard(lock);
            ++running;
            changed.notify_all();
            // Only a bound on the pool keeps this from holding at once; the limit ends such a run.
            sawAll += changed.wait_for(guard, std::chrono::seconds(20), [&] { return running == count; });
        });
    }
    const std::weak_ptr<int> watched = held;
    held.reset();
    for (const auto& job : jobs) {
        job->wait();
        EXPECT_TRUE(job->finished());
    }
    EXPECT_TRUE(watched.expired());
    std::lock_guard guard(lock);
    EXPECT_EQ(sawAll, count);
}

} // namespace
