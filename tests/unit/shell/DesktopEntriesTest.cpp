// The menu entry, icon and autostart entry a bundled program writes for itself, as real files in
// private XDG folders, and the menu entry as GLib reads and starts it.
#include "shell/DesktopEntries.h"
#include "settings/Autostart.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(folder.size());
    files.sort();
    return files;
}

// Private data and config homes for one test, left when it ends.
class DesktopEntriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = TestEnvironment::freshFolder(QStringLiteral("entries"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_ + QStringLiteral("/data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_ + QStringLiteral("/config")));
    }
    void TearDown() override
    {
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
    }
    QString home_;
};

QByteArray menuEntry(const QByteArray& tryExec, const QByteArray& exec)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Scrivlo\n"
           "GenericName=Writing assistant\n"
           "Comment=Rewrites drafts and drafts replies in WhatsApp chats\n"
           "Icon=scrivlo\n"
           "TryExec=" +
           tryExec +
           "\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "Categories=Office;Utility;\n"
           "Keywords=writing;rewrite;reply;WhatsApp;assistant;\n"
           "StartupNotify=false\n"
           "SingleMainWindow=true\n";
}

QByteArray autostartEntry(const QByteArray& exec)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Scrivlo\n"
           "Comment=Writing assistant for customer chats\n"
           "Icon=scrivlo\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

TEST(DesktopEntries, OnlyAProgramInsideAScrivloBundleOutsideUsrRunsFromABundle)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/home/ana/.local/opt/Scrivlo.app/bin/scrivlo"),
         QStringLiteral("/home/ana/.local/opt/Scrivlo.app")},
        {QStringLiteral("/opt/my apps/Scrivlo.app/bin/scrivlo"), QStringLiteral("/opt/my apps/Scrivlo.app")},
        {QStringLiteral("/Scrivlo.app/bin/scrivlo"), QStringLiteral("/Scrivlo.app")},
        {QStringLiteral("/usr/bin/scrivlo"), QString()},
        {QStringLiteral("/usr/lib/scrivlo/Scrivlo.app/bin/scrivlo"), QString()},
        {QStringLiteral("/home/ana/src/scrivlo/build/bin/scrivlo"), QString()},
        {QStringLiteral("/home/ana/Other.app/bin/scrivlo"), QString()},
        {QStringLiteral("/home/ana/MyScrivlo.app/bin/scrivlo"), QString()},
        {QStringLiteral("/home/ana/Scrivlo.app/scrivlo"), QString()},
        {QStringLiteral("Scrivlo.app/bin/scrivlo"), QString()},
    };
    for (const auto& [program, bundle] : cases)
        EXPECT_EQ(DesktopEntries::bundleOf(program), bundle) << program.toStdString();
}

TEST_F(DesktopEntriesTest, EachStartPointsTheMenuTheIconAndAnEnabledAutostartAtTheRunningBundle)
{
    // Start at login was switched on by the packaged program.
    ASSERT_TRUE(Autostart::setEnabled(true, QStringLiteral("/usr/bin/scrivlo")));
    const QByteArray icon = readAll(QStringLiteral(SCRIVLO_SOURCE_DIR "/data/scrivlo.svg"));
    ASSERT_FALSE(icon.isEmpty());

    const QString first = home_ + QStringLiteral("/opt/Scrivlo.app/bin/scrivlo");
    ASSERT_TRUE(DesktopEntries::refresh(first));
    EXPECT_EQ(readAll(DesktopEntries::menuEntryPath()), menuEntry(first.toUtf8(), first.toUtf8()));
    EXPECT_EQ(readAll(DesktopEntries::iconPath()), icon);
    EXPECT_EQ(readAll(Autostart::entryPath()), autostartEntry(first.toUtf8()));
    EXPECT_EQ(filesBelow(home_),
              (QStringList{QStringLiteral("/config/autostart/scrivlo.desktop"),
                           QStringLiteral("/data/applications/scrivlo.desktop"),
                           QStringLiteral("/data/icons/hicolor/scalable/apps/scrivlo.svg")}));

    // The next start runs from elsewhere, its path in need of the Exec rules' quoting; the
    // damaged icon is written again.
    writeAll(DesktopEntries::iconPath(), "<svg/>");
    const QString moved = home_ + QStringLiteral("/my $apps 100%/Scrivlo.app/bin/scrivlo");
    ASSERT_TRUE(DesktopEntries::refresh(moved));
    const QByteArray exec = Autostart::execValue(moved).toUtf8();
    EXPECT_EQ(exec, "env \"" + home_.toUtf8() + "/my \\\\$apps 100%%/Scrivlo.app/bin/scrivlo\"");
    EXPECT_EQ(readAll(DesktopEntries::menuEntryPath()), menuEntry(moved.toUtf8(), exec));
    EXPECT_EQ(readAll(DesktopEntries::iconPath()), icon);
    EXPECT_EQ(readAll(Autostart::entryPath()), autostartEntry(exec));
}

// What the user or the desktop wrote into the entries stays: a switched-off login start stays off
// (in any of the spellings desktops read), comments and other keys survive a start.
TEST_F(DesktopEntriesTest, AStartKeepsWhatOthersWroteIntoTheEntries)
{
    const QString program = home_ + QStringLiteral("/opt/Scrivlo.app/bin/scrivlo");
    const QByteArray switchedOff[] = {
        "[Desktop Entry]\n# off for now\nType=Application\nExec=/old/scrivlo\nHidden = true\n",
        "[Desktop Entry]\nType=Application\nExec=/old/scrivlo\nX-GNOME-Autostart-enabled = false\n",
    };
    for (const QByteArray& entry : switchedOff) {
        SCOPED_TRACE(entry.toStdString());
        writeAll(Autostart::entryPath(), entry);
        EXPECT_FALSE(Autostart::isEnabled());
        ASSERT_TRUE(DesktopEntries::refresh(program));
        EXPECT_EQ(readAll(Autostart::entryPath()), entry);
    }

    writeAll(Autostart::entryPath(), "# mine\n[Desktop Entry]\nExec=/old/scrivlo\nX-KDE-autostart-phase=2\n"
                                     "Name[de]=Scrivlo DE\n\n[Extra]\nKey=kept\n");
    writeAll(DesktopEntries::menuEntryPath(), "[Desktop Entry]\n# pinned\nName=My Scrivlo\nNoDisplay=false\n"
                                              "Exec=/old/scrivlo\n");
    ASSERT_TRUE(Autostart::isEnabled());
    ASSERT_TRUE(DesktopEntries::refresh(program));
    const QByteArray exec = program.toUtf8();
    EXPECT_EQ(
        QString::fromUtf8(readAll(Autostart::entryPath())).toStdString(),
        QString::fromUtf8("# mine\n\n[Desktop Entry]\nExec=" + exec +
                          "\nX-KDE-autostart-phase=2\nName[de]=Scrivlo DE\n\nType=Application\nName=Scrivlo\n"
                          "Comment=Writing assistant for customer chats\nIcon=scrivlo\nTerminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n\n[Extra]\nKey=kept\n")
            .toStdString());
    EXPECT_EQ(readAll(DesktopEntries::menuEntryPath()),
              "[Desktop Entry]\n# pinned\nName=My Scrivlo\nNoDisplay=false\nExec=" + exec +
                  "\nType=Application\nGenericName=Writing assistant\n"
                  "Comment=Rewrites drafts and drafts replies in WhatsApp chats\nIcon=scrivlo\nTryExec=" +
                  exec +
                  "\nTerminal=false\nCategories=Office;Utility;\nKeywords=writing;rewrite;reply;WhatsApp;"
                  "assistant;\nStartupNotify=false\nSingleMainWindow=true\n");
}

// A bundle that ships the input method engine points the input source at it, the path written
// as XML text.
TEST_F(DesktopEntriesTest, ABundleWithTheEngineWritesItsInputSource)
{
    const QString bundle = home_ + QStringLiteral("/opt/R&D <tools>/Scrivlo.app");
    writeAll(bundle + QStringLiteral("/share/scrivlo/ibus-component.xml.in"),
             "<component>\n  <exec>@SCRIVLO_IBUS_ENGINE@ --ibus</exec>\n</component>\n");
    ASSERT_TRUE(DesktopEntries::refresh(bundle + QStringLiteral("/bin/scrivlo")));
    EXPECT_EQ(readAll(DesktopEntries::componentPath()),
              "<component>\n  <exec>'" + home_.toUtf8() +
                  "/opt/R&amp;D &lt;tools&gt;/Scrivlo.app/libexec/scrivlo-ibus-engine' "
                  "--ibus</exec>\n</component>\n");
    EXPECT_EQ(DesktopEntries::componentPath(), home_ + QStringLiteral("/data/ibus/component/scrivlo.xml"));
}

// The text of the first <exec> element, as GLib's XML parser (which ibus-daemon reads components
// with) gives it; nothing when the file does not parse.
std::optional<QByteArray> execOf(const QByteArray& component)
{
    struct Reading {
        bool inExec = false;
        std::optional<QByteArray> text;
    } reading;
    GMarkupParser parser{};
    parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar**, const gchar**,
                              gpointer data, GError**) {
        static_cast<Reading*>(data)->inExec = std::strcmp(name, "exec") == 0;
    };
    parser.end_element = [](GMarkupParseContext*, const gchar*, gpointer data, GError**) {
        static_cast<Reading*>(data)->inExec = false;
    };
    parser.text = [](GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
        auto* r = static_cast<Reading*>(data);
        if (r->inExec && !r->text)
            r->text = QByteArray(text, qsizetype(length));
    };
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &reading, nullptr);
    const bool parsed =
        g_markup_parse_context_parse(context, component.constData(), component.size(), nullptr) &&
        g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    return parsed ? reading.text : std::nullopt;
}

// The words ibus-daemon runs for an <exec> text; nothing when it does not split.
std::optional<QList<QByteArray>> wordsOf(const QByteArray& exec)
{
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(exec.constData(), nullptr, &argv, nullptr))
        return std::nullopt;
    QList<QByteArray> words;
    for (gchar** word = argv; *word; ++word)
        words << QByteArray(*word);
    g_strfreev(argv);
    return words;
}

class AwkwardInstallFolder : public DesktopEntriesTest, public ::testing::WithParamInterface<const char*> {};

// Whatever the folder a bundle is unpacked into, the input source runs exactly its engine.
TEST_P(AwkwardInstallFolder, TheInputSourceRunsExactlyTheBundlesEngine)
{
    const QString bundle =
        home_ + QStringLiteral("/opt/") + QString::fromUtf8(GetParam()) + QStringLiteral("/Scrivlo.app");
    QFile source(QStringLiteral(SCRIVLO_SOURCE_DIR "/src/platform/ibus/scrivlo.xml.in"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    writeAll(bundle + QStringLiteral("/share/scrivlo/ibus-component.xml.in"), source.readAll());
    ASSERT_TRUE(DesktopEntries::refresh(bundle + QStringLiteral("/bin/scrivlo")));

    const std::optional<QByteArray> exec = execOf(readAll(DesktopEntries::componentPath()));
    ASSERT_TRUE(exec) << "the component is not well-formed";
    const QByteArray engine = QFile::encodeName(bundle + QStringLiteral("/libexec/scrivlo-ibus-engine"));
    EXPECT_EQ(wordsOf(*exec), std::optional(QList<QByteArray>{engine, "--ibus"})) << exec->constData();
}

INSTANTIATE_TEST_SUITE_P(DesktopEntries, AwkwardInstallFolder,
                         ::testing::Values("two words", "it's", "say \"hi\"", "$HOME and $(id)",
                                           "back\\slash", "R&D <tools>", "line\nbreak", "carriage\rreturn",
                                           "`id`; #x", "tab\tand ~", "]]> &amp;"));

TEST_F(DesktopEntriesTest, AnAutostartEntryThatIsOffStaysAsItIs)
{
    const QString program = home_ + QStringLiteral("/opt/Scrivlo.app/bin/scrivlo");
    ASSERT_TRUE(DesktopEntries::refresh(program));
    EXPECT_FALSE(QFile::exists(Autostart::entryPath())) << "never switched on";

    // Switched off in the desktop's own settings, which hide the entry rather than remove it.
    const QByteArray hidden = autostartEntry("/usr/bin/scrivlo") + "Hidden=true\n";
    writeAll(Autostart::entryPath(), hidden);
    ASSERT_TRUE(DesktopEntries::refresh(program));
    EXPECT_EQ(readAll(Autostart::entryPath()), hidden);
}

TEST_F(DesktopEntriesTest, AProgramOutsideABundleWritesNothing)
{
    ASSERT_TRUE(Autostart::setEnabled(true, QStringLiteral("/usr/bin/scrivlo")));
    const QByteArray entry = readAll(Autostart::entryPath());
    for (const QString& program :
         {QStringLiteral("/usr/bin/scrivlo"), QStringLiteral("/usr/lib/x/Scrivlo.app/bin/scrivlo"),
          home_ + QStringLiteral("/build/bin/scrivlo")}) {
        EXPECT_FALSE(DesktopEntries::refresh(program)) << program.toStdString();
        EXPECT_EQ(filesBelow(home_), QStringList{QStringLiteral("/config/autostart/scrivlo.desktop")});
        EXPECT_EQ(readAll(Autostart::entryPath()), entry);
    }
}

TEST_F(DesktopEntriesTest, AFileThatCannotBeWrittenFailsTheRefresh)
{
    // A folder where the menu entry belongs.
    ASSERT_TRUE(QDir().mkpath(DesktopEntries::menuEntryPath()));
    EXPECT_FALSE(DesktopEntries::refresh(home_ + QStringLiteral("/opt/Scrivlo.app/bin/scrivlo")));
}

// The program at `path` writes its own $0 into the marker file when started.
void makeProgram(const QString& path)
{
    writeAll(path, "#!/bin/sh\nprintf '%s' \"$0\" > \"$SCRIVLO_MENU_MARKER\"\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner));
}

bool waitForFile(const QString& path, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!QFile::exists(path) && std::chrono::steady_clock::now() < end)
        QThread::msleep(20);
    QThread::msleep(50); // the script writes its few bytes at once; let it finish
    return QFile::exists(path);
}

TEST_F(DesktopEntriesTest, TheDesktopStartsTheBundleFromTheMenuEntryWhereverItIs)
{
    const QString folders[] = {
        QStringLiteral("plain"),
        QStringLiteral("with space"),
        QStringLiteral("dollar $HOME and ${X}"),
        QStringLiteral("quote \"it\" and 'it'"),
        QStringLiteral("back`tick` and back\\slash"),
        QStringLiteral("percent 100% %f"),
        QStringLiteral("semi;amp&pipe|<>~*?#()"),
        QStringLiteral("line\nbreak\tand tab"),
    };
    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        const QString program = home_ + u'/' + folder + QStringLiteral("/Scrivlo.app/bin/scrivlo");
        makeProgram(program);
        ASSERT_TRUE(DesktopEntries::refresh(program));

        const QByteArray entry = QFile::encodeName(DesktopEntries::menuEntryPath());
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.constData());
        ASSERT_NE(info, nullptr) << "GLib takes the entry, its TryExec program found";
        const QString marker = home_ + QStringLiteral("/started-") + QString::number(qHash(folder));
        qputenv("SCRIVLO_MENU_MARKER", QFile::encodeName(marker));
        GError* error = nullptr;
        EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
            << (error ? error->message : "");
        g_clear_error(&error);
        g_object_unref(info);
        ASSERT_TRUE(waitForFile(marker, 10000));
        EXPECT_EQ(QString::fromUtf8(readAll(marker)), program);
    }
    qunsetenv("SCRIVLO_MENU_MARKER");

    // Once the bundle is gone, the entry no longer counts and a packaged one shows again.
    const QString gone = home_ + QStringLiteral("/removed/Scrivlo.app/bin/scrivlo");
    ASSERT_TRUE(DesktopEntries::refresh(gone));
    EXPECT_EQ(
        g_desktop_app_info_new_from_filename(QFile::encodeName(DesktopEntries::menuEntryPath()).constData()),
        nullptr);
}

} // namespace
