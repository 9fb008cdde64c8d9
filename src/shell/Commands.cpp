#include "shell/Commands.h"

#include "shell/CommandLine.h"

#include <algorithm>
#include <iterator>

namespace Commands {

namespace {

// What runs each command described in CommandLine.cpp.
const struct {
    const char* name;
    Run run;
} runners[] = {
    {"rewrite", rewrite},     {"reply", reply},     {"config", config},        {"update", update},
    {"uninstall", uninstall}, {"inspect", inspect}, {"panel-demo", panelDemo},
};

} // namespace

Run runnerOf(const QString& name)
{
    const auto found = std::find_if(std::begin(runners), std::end(runners),
                                    [&](const auto& runner) { return name == QLatin1String(runner.name); });
    return found == std::end(runners) ? nullptr : found->run;
}

int run(const QString& name, const QStringList& args)
{
    const CommandLine::Command* command = CommandLine::find(name);
    const Run runner = runnerOf(name);
    Q_ASSERT(command && runner);
    QCommandLineParser parsed;
    if (const std::optional<int> status = CommandLine::parse(*command, args, parsed))
        return *status;
    return runner(parsed);
}

} // namespace Commands
