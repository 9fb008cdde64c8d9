#include "core/FolderWatch.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

void write(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write("x");
}

// Each step, then what the next question answers: a change is told once, and a folder the watch
// lost (removed, moved away) is watched again where it is made anew.
TEST(FolderWatchTest, TellsEachChangeOnceAndFollowsTheFolderAtItsPath)
{
    const QString parent = TestEnvironment::freshFolder(QStringLiteral("watched"));
    const QString folder = parent + QStringLiteral("/Scrivlo");
    const QString file = folder + QStringLiteral("/Scrivlo.conf");
    FolderWatch watch(folder);
    const struct {
        const char* step;
        std::function<void()> make;
        bool changed;
    } steps[] = {
        {"no folder yet", [] {}, true}, // unknown: it cannot be watched
        {"the folder made", [&] { QDir().mkpath(folder); }, true},
        {"nothing since", [] {}, false},
        {"a file written", [&] { write(file); }, true},
        {"nothing since", [] {}, false},
        {"a file moved in",
         [&] {
             write(parent + QStringLiteral("/new"));
             QFile::rename(parent + QStringLiteral("/new"), folder + QStringLiteral("/moved"));
         },
         true},
        {"its mode changed", [&] { QFile::setPermissions(file, QFileDevice::ReadOwner); }, true},
        {"a file removed", [&] { QFile::remove(folder + QStringLiteral("/moved")); }, true},
        {"nothing since", [] {}, false},
        {"the folder moved away", [&] { QDir().rename(folder, parent + QStringLiteral("/Elsewhere")); },
         true},
        {"a file written where it went", [&] { write(parent + QStringLiteral("/Elsewhere/Scrivlo.conf")); },
         true},
        {"the folder made again", [&] { QDir().mkpath(folder); }, true},
        {"nothing since", [] {}, false},
        {"a file written in the new folder", [&] { write(file); }, true},
        {"the folder removed", [&] { QDir(folder).removeRecursively(); }, true},
        {"made again", [&] { QDir().mkpath(folder); }, true},
        {"a file written in it", [&] { write(file); }, true},
        {"nothing since", [] {}, false},
    };
    for (const auto& s : steps) {
        s.make();
        EXPECT_EQ(watch.changedSinceLastAsked(), s.changed) << s.step;
    }
}

} // namespace
