#include "shell/CommandLine.h"

#include "core/AppSettings.h"
#include "core/PreferenceKeys.h"

#include <cstdio>

namespace CommandLine {

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

struct Note {
    const char* name;
    const char* text;
};

const char* const programDescription =
    "Scrivlo is a writing assistant for people who serve customers over chat. Without a command it "
    "starts in the system tray, watches the message box of WhatsApp (the web client in a browser, or "
    "a desktop client) through the desktop's accessibility bus, rewrites drafts in the chosen tone "
    "and drafts replies from the business profile and FAQ list, shown in a card above the message "
    "box: Tab takes a suggestion, Esc throws it away. Scrivlo never sends a message.\n\n"
    "Only one Scrivlo runs per session: starting it again opens the running one's settings window. "
    "The commands below do one thing each from a terminal and end.";

// Shown by the manual only.
const Note environment[] = {
    {"OPENROUTER_API_KEY", "The service key, when none is in the desktop keyring or the settings."},
    {"SCRIVLO_API_URL",
     "Replaces the chat-completions endpoint, for a local OpenAI-compatible server. Plain http:// is "
     "accepted only for this computer (localhost, 127.x.x.x, ::1)."},
    {"XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_DATA_HOME", "Where the files below are kept."},
};

const Note files[] = {
    {"$XDG_CONFIG_HOME/Scrivlo/Scrivlo.conf", "The settings (default ~/.config/Scrivlo/Scrivlo.conf)."},
    {"$XDG_STATE_HOME/Scrivlo/Scrivlo.log",
     "The diagnostic log (default ~/.local/state/Scrivlo/Scrivlo.log): events, timings and errors, "
     "never the text of a draft, a suggestion or a conversation. At 10 MB it moves to Scrivlo.log.1."},
    {"$XDG_DATA_HOME/Scrivlo/choices.csv", "Which model wrote each suggestion taken, and how long it took."},
};

const Note exitStatus[] = {
    {"0", "Success."},
    {"1", "The command failed: the model service, the network or the update said no."},
    {"2", "The command line was wrong (nothing was sent), or inspect found no focused field."},
};

QList<Command> describeCommands()
{
    return {
        {
            .name = s("rewrite"),
            .summary = s("rewrite TEXT (or standard input) once"),
            .description =
                s("Rewrites TEXT (its words joined by blanks), or standard input when no TEXT is given, "
                  "in the chosen tone through the model service, as the tray program does for a draft, "
                  "and prints the result. On a terminal the answer appears as it streams.\n\n"
                  "A TEXT that begins with a dash follows \"--\"."),
            .options =
                {
                    {s("tone"), s("TONE"),
                     s("the tone: \"Professional\", \"Friendly\", \"Concise\" or \"Grammar only\" "
                       "(default: the tone setting)"),
                     Completion::tone},
                    {s("model"), s("ID"), s("the model to ask (default: the model setting)")},
                },
            .arguments = {{s("TEXT"), s("[TEXT...]"), s("the draft to rewrite")}},
            .maxArguments = -1,
        },
        {
            .name = s("reply"),
            .summary = s("draft a reply to the conversation in FILE (or standard input)"),
            .description =
                s("Drafts the reply the business should send next in the conversation in FILE, from the "
                  "business profile and the FAQ list in the settings, and prints it. Prints nothing when "
                  "the model finds that no reply is needed."),
            .arguments = {{s("FILE"), s("[FILE]"),
                           s("the conversation as text, one message a line; standard input when FILE is "
                             "missing or \"-\""),
                           Completion::file}},
            .maxArguments = 1,
        },
        {
            .name = s("update"),
            .summary = s("check for an update; with --yes install it without asking"),
            .description =
                s("Checks the version feed for a newer Scrivlo and says what it found. With --yes a newer "
                  "version is downloaded, its signature checked and installed in place of this copy. A "
                  "program installed by the package manager is updated by the package manager instead. "
                  "A tray program that is not running is not started; a running one is asked to "
                  "relaunch into the new version."),
            .options = {{s("yes"), {}, s("install an update that is found, without asking")}},
        },
        {
            .name = s("uninstall"),
            .summary = s("remove the menu entry, icon, login start and input source"),
            .description = s("Removes what Scrivlo wrote into your desktop: the menu entry and its icon, the "
                             "login start and the input source's component. Says how the program itself "
                             "is removed for the way it was installed, and names the data it keeps (the "
                             "settings, the log and the choice statistics) and where."),
        },
        {
            .name = s("inspect"),
            .summary = s("show what Scrivlo sees of the focused field"),
            .description =
                s("Waits for a focused field and prints what Scrivlo sees of it: its role, its "
                  "application, the tests Scrivlo makes (text field, the browser's own field, chat "
                  "application), the draft as Scrivlo reads it, its frame and the conversation it would "
                  "read. Says what to change when accessibility is off or a browser shows no web "
                  "content.\n\n"
                  "With --service it sends one timed test rewrite instead and says which model "
                  "service answered and how soon the first words came.\n\n"
                  "The exit status is 0 when a focused field was found (with --service: when the "
                  "service answered), 2 when none was found, 1 when the service failed."),
            .options =
                {
                    {s("wait"), s("SECONDS"), s("wait this long for a focused field (default 3)")},
                    {s("json"), {}, s("print one JSON object instead of text")},
                    {s("service"), {}, s("test the model service: which one answers, and how soon")},
                },
            .needsGui = true,
        },
        {
            .name = s("config"),
            .summary = s("read and change the preferences"),
            .description =
                s("Reads and changes the preferences by name; \"config list\" shows every KEY. Values "
                  "are checked by kind: Booleans take true/false, yes/no, on/off or 1/0, numbers are "
                  "whole, the tone is one of the four names. A running Scrivlo reads a change at "
                  "once.\n\n"
                  "Give the service key as \"scrivlo config set openRouterAPIKey\" (a compatible "
                  "server's as \"serverAPIKey\"), on standard input: a key on the command line stays in "
                  "the shell's history. The key goes to the desktop keyring; only \"set "
                  "--in-settings-file\" writes it into the settings file. What follows the action is taken "
                  "as it is, also when it begins with "
                  "a dash."),
            .arguments =
                {
                    {s("list"), {}, s("every preference with its value; the service key only as set or not")},
                    {s("get KEY"), {}, s("the value of KEY as Scrivlo reads it (its default when not set)")},
                    {s("set [--in-settings-file] KEY [VALUE]"),
                     {},
                     s("store VALUE under KEY; without VALUE it is read from standard input (on a "
                       "terminal one line, the service key without echo); the service key goes to the "
                       "keyring, into the settings file only with --in-settings-file")},
                    {s("unset KEY"), {}, s("remove KEY, so that its default applies")},
                },
            .maxArguments = 4,
            .argumentsSyntax = s("list | get KEY | set [--in-settings-file] KEY [VALUE] | unset KEY"),
            .optionsAfterArguments = false,
        },
        {
            .name = s("panel-demo"),
            .summary = s("show the suggestion panel with given cards (developers)"),
            .description =
                s("Shows the suggestion panel with the given cards above a rectangle, with the real "
                  "window and Tab/Esc hook, and reports on standard output what the user does. Standard "
                  "input takes commands, one a line: update I TEXT, finish I TEXT, fail I MESSAGE, "
                  "hide, show, mode, quit."),
            .options =
                {
                    {s("above"), s("X,Y,W,H"), s("the rectangle the panel is shown above")},
                    {s("card"), s("STATE[:TEXT]"),
                     s("a card: done, streaming, waiting or failed, with its text"), Completion::none, true},
                    {s("screenshots"), s("DIR"),
                     s("draw every card state in light and dark into DIR, then end"), Completion::folder},
                },
            .needsGui = true,
            .hidden = true,
        },
    };
}

QString optionSyntax(const Option& option)
{
    QString text = QStringLiteral("--") + option.name;
    if (!option.valueName.isEmpty())
        text += u' ' + option.valueName;
    return text;
}

QString argumentsSyntax(const Command& command)
{
    if (!command.argumentsSyntax.isEmpty())
        return command.argumentsSyntax;
    QStringList parts;
    for (const Argument& argument : command.arguments)
        parts << argument.syntax;
    return parts.join(u' ');
}

// The words of `text` in lines that end by column `width` (a longer word stands alone), the text
// starting at column `indent` and every further line indented to it.
QString wrap(const QString& text, qsizetype width, qsizetype indent = 0)
{
    QString out;
    qsizetype column = indent;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (column > indent && column + 1 + word.size() > width) {
            out += u'\n' + QString(indent, u' ');
            column = indent;
        } else if (column > indent) {
            out += u' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

constexpr qsizetype helpWidth = 80;

// Two columns: the names, padded, and their descriptions, wrapped beside them.
QString table(const QList<std::pair<QString, QString>>& rows)
{
    qsizetype width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    const qsizetype indent = 2 + width + 2;
    QString text;
    for (const auto& row : rows)
        text += QStringLiteral("  ") + row.first.leftJustified(width + 2) +
                wrap(row.second, helpWidth, indent) + u'\n';
    return text;
}

QList<std::pair<QString, QString>> optionRows(const Command& command)
{
    QList<std::pair<QString, QString>> rows;
    for (const Option& option : command.options)
        rows.append({optionSyntax(option), option.description});
    rows.append({QStringLiteral("-h, --help"), QStringLiteral("show this help")});
    return rows;
}

QString usageLine(const Command& command)
{
    return QStringLiteral("Usage: ") + synopsis(command) + u'\n';
}

int refuse(const Command& command, const QString& problem)
{
    const QString text = QStringLiteral("scrivlo %1: %2\n").arg(command.name, problem) + usageLine(command) +
                         QStringLiteral("See \"scrivlo %1 --help\".\n").arg(command.name);
    std::fputs(text.toUtf8().constData(), stderr);
    return 2;
}

// roff: a backslash, a dash and a line's leading dot or quote would be read as markup; characters
// outside ASCII are named, so the page reads the same in every locale.
QString roff(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == u'\\')
            out += QStringLiteral("\\e");
        else if (c == u'-')
            out += QStringLiteral("\\-");
        else if (c.unicode() > 127)
            out += QStringLiteral("\\[u") +
                   QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0') + u']';
        else
            out += c;
    }
    QStringList lines = out.split(u'\n');
    for (QString& line : lines)
        if (line.startsWith(u'.') || line.startsWith(u'\''))
            line.prepend(QStringLiteral("\\&"));
    return lines.join(u'\n');
}

QString paragraphs(const QString& text)
{
    QStringList out;
    for (const QString& paragraph : text.split(QStringLiteral("\n\n")))
        out << QStringLiteral(".PP\n") + roff(paragraph) + u'\n';
    return out.join(QString());
}

QString taggedParagraph(const QString& tag, const QString& text)
{
    return QStringLiteral(".TP\n") + tag + u'\n' + roff(text) + u'\n';
}

template <typename Notes> QString noteSection(const char* title, const Notes& notes)
{
    QString page = QStringLiteral(".SH ") + QLatin1String(title) + u'\n';
    for (const Note& note : notes)
        page += taggedParagraph(QStringLiteral(".B ") + roff(s(note.name)), s(note.text));
    return page;
}

QString manualOption(const Option& option)
{
    QString tag = QStringLiteral("\\fB") + roff(QStringLiteral("--") + option.name) + QStringLiteral("\\fR");
    if (!option.valueName.isEmpty())
        tag += QStringLiteral(" \\fI") + roff(option.valueName) + QStringLiteral("\\fR");
    return taggedParagraph(tag, option.description);
}

// bash: a word list for compgen, each word quoted.
QString words(const QStringList& list)
{
    QStringList quoted;
    for (QString word : list)
        quoted << u'\'' + word.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    return quoted.join(u' ');
}

QStringList toneNames()
{
    QStringList names;
    for (Tone tone : allTones)
        names << rawValue(tone);
    return names;
}

QStringList keyNames()
{
    QStringList names;
    for (const Pref::Key* key : Pref::all)
        names << key->id();
    return names;
}

QString completionOf(Completion completion)
{
    switch (completion) {
    case Completion::none:
        return {};
    case Completion::file:
        return QStringLiteral("_scrivlo_files");
    case Completion::folder:
        return QStringLiteral("_scrivlo_folders");
    case Completion::tone:
        return QStringLiteral("_scrivlo_words ") + words(toneNames());
    case Completion::configAction:
        return QStringLiteral("_scrivlo_words list get set unset");
    case Completion::preferenceKey:
        return QStringLiteral("_scrivlo_words ") + words(keyNames());
    }
    return {};
}

// The completion of one command: an option's value after the option, else its options, else its
// first argument.
QString commandCompletion(const Command& command)
{
    QString text = QStringLiteral("    %1)\n").arg(command.name);
    if (command.name == QStringLiteral("config")) {
        // The action, then a key, then a value by the key's kind.
        QStringList booleans;
        for (const Pref::Key* key : Pref::all)
            if (key->type == Pref::Type::boolean)
                booleans << key->id();
        text += QStringLiteral("        case $COMP_CWORD in\n"
                               "        2) [[ $cur == -* ]] && _scrivlo_words --help || %1 ;;\n"
                               "        3) [[ ${COMP_WORDS[2]} =~ ^(get|set|unset)$ ]] && %2 ;;\n"
                               "        4) [[ ${COMP_WORDS[2]} == set ]] || return\n"
                               "           case ${COMP_WORDS[3]} in\n"
                               "           %3) %4 ;;\n"
                               "           %5) _scrivlo_words true false ;;\n"
                               "           esac ;;\n"
                               "        esac\n"
                               "        ;;\n")
                    .arg(completionOf(Completion::configAction), completionOf(Completion::preferenceKey),
                         Pref::tone.id(), completionOf(Completion::tone), booleans.join(u'|'));
        return text;
    }
    QStringList withValues;
    QString valueCases;
    QStringList options;
    for (const Option& option : command.options) {
        options << QStringLiteral("--") + option.name;
        if (option.valueName.isEmpty())
            continue;
        valueCases += QStringLiteral("        --%1) %2; return ;;\n")
                          .arg(option.name, completionOf(option.completion).isEmpty()
                                                ? QStringLiteral(":")
                                                : completionOf(option.completion));
    }
    options << QStringLiteral("--help");
    if (!valueCases.isEmpty())
        text += QStringLiteral("        case $prev in\n") + valueCases + QStringLiteral("        esac\n");
    const QString argument =
        command.arguments.isEmpty() ? QString() : completionOf(command.arguments.first().completion);
    text +=
        QStringLiteral("        if [[ $cur == -* ]]; then _scrivlo_words %1; %2fi\n")
            .arg(options.join(u' '),
                 argument.isEmpty() ? QString() : QStringLiteral("else ") + argument + QStringLiteral("; "));
    text += QStringLiteral("        ;;\n");
    return text;
}

} // namespace

const QList<Command>& commands()
{
    static const QList<Command> described = describeCommands();
    return described;
}

const Command* find(const QString& name)
{
    for (const Command& command : commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

QString synopsis(const Command& command)
{
    QString text = QStringLiteral("scrivlo ") + command.name;
    for (const Option& option : command.options)
        text += QStringLiteral(" [") + optionSyntax(option) + u']' +
                (option.repeatable ? QStringLiteral("...") : QString());
    const QString arguments = argumentsSyntax(command);
    if (!arguments.isEmpty())
        text += u' ' + arguments;
    return text;
}

QString helpText(const Command& command)
{
    QString text = usageLine(command);
    for (const QString& paragraph : command.description.split(QStringLiteral("\n\n")))
        text += u'\n' + wrap(paragraph, helpWidth) + u'\n';
    text += QStringLiteral("\nOptions:\n") + table(optionRows(command));
    if (!command.arguments.isEmpty()) {
        QList<std::pair<QString, QString>> rows;
        for (const Argument& argument : command.arguments)
            rows.append({argument.name, argument.description});
        text += QStringLiteral("\nArguments:\n") + table(rows);
    }
    return text;
}

QString topLevelHelp()
{
    QList<std::pair<QString, QString>> rows;
    for (const Command& command : commands())
        if (!command.hidden)
            rows.append({command.name, command.summary});
    return QStringLiteral("Usage: scrivlo [COMMAND] [OPTIONS]\n\n"
                          "Without a command Scrivlo starts in the system tray.\n\nCommands:\n") +
           table(rows) + QStringLiteral("\nOptions:\n") +
           table({{QStringLiteral("-h, --help"), QStringLiteral("show this help")},
                  {QStringLiteral("--version"), QStringLiteral("show the version")}}) +
           QStringLiteral("\n\"scrivlo COMMAND --help\" shows a command's options; \"man scrivlo\" the "
                          "manual.\n");
}

std::optional<int> parse(const Command& command, const QStringList& args, QCommandLineParser& parser)
{
    parser.setOptionsAfterPositionalArgumentsMode(command.optionsAfterArguments
                                                      ? QCommandLineParser::ParseAsOptions
                                                      : QCommandLineParser::ParseAsPositionalArguments);
    for (const Option& option : command.options)
        parser.addOption(QCommandLineOption(option.name, option.description, option.valueName));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("show this help"));
    parser.addOption(help);
    if (!parser.parse(QStringList{QStringLiteral("scrivlo")} + args))
        return refuse(command, parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(helpText(command).toUtf8().constData(), stdout);
        return 0;
    }
    for (const Option& option : command.options)
        if (!option.repeatable && parser.values(option.name).size() > 1)
            return refuse(command, QStringLiteral("--%1 given more than once").arg(option.name));
    const QStringList arguments = parser.positionalArguments();
    if (command.maxArguments >= 0 && arguments.size() > command.maxArguments)
        return refuse(command,
                      QStringLiteral("unexpected argument '%1'").arg(arguments[command.maxArguments]));
    return std::nullopt;
}

QString manualPage(const QString& version)
{
    QString page = QStringLiteral(".TH SCRIVLO 1 \"\" \"Scrivlo %1\" \"User Commands\"\n").arg(version) +
                   QStringLiteral(".SH NAME\nscrivlo \\- writing assistant for customer chats\n"
                                  ".SH SYNOPSIS\n.nf\n\\fBscrivlo\\fR [\\fB\\-\\-help\\fR | "
                                  "\\fB\\-\\-version\\fR]\n");
    for (const Command& command : commands())
        if (!command.hidden)
            page += roff(synopsis(command)) + u'\n';
    page += QStringLiteral(".fi\n.SH DESCRIPTION\n") + paragraphs(s(programDescription)) +
            QStringLiteral(".SH OPTIONS\n") +
            taggedParagraph(QStringLiteral("\\fB\\-h\\fR, \\fB\\-\\-help\\fR"),
                            QStringLiteral("Show the commands (with a command: its options) and end.")) +
            taggedParagraph(QStringLiteral("\\fB\\-\\-version\\fR"),
                            QStringLiteral("Show the version and end.")) +
            QStringLiteral(".SH COMMANDS\n");
    for (const Command& command : commands()) {
        if (command.hidden)
            continue;
        page += QStringLiteral(".SS ") + command.name + u'\n' + QStringLiteral(".B ") +
                roff(synopsis(command)) + u'\n' + paragraphs(command.description);
        for (const Argument& argument : command.arguments)
            page += taggedParagraph(QStringLiteral("\\fI") + roff(argument.name) + QStringLiteral("\\fR"),
                                    argument.description);
        for (const Option& option : command.options)
            page += manualOption(option);
    }
    page += noteSection("ENVIRONMENT", environment) + noteSection("FILES", files) +
            noteSection("EXIT STATUS", exitStatus);
    return page;
}

QString bashCompletion()
{
    QStringList names;
    QString cases;
    for (const Command& command : commands()) {
        if (command.hidden)
            continue;
        names << command.name;
        cases += commandCompletion(command);
    }
    return QStringLiteral(
               "# bash completion for scrivlo, written by its build from the program's own descriptions.\n"
               "_scrivlo_words()\n{\n"
               "    local word\n"
               "    for word in \"$@\"; do\n"
               "        [[ $word == \"$cur\"* ]] && COMPREPLY+=(\"$(printf %q \"$word\")\")\n"
               "    done\n}\n"
               "_scrivlo_files()\n{\n"
               "    compopt -o filenames 2>/dev/null\n"
               "    local IFS=$'\\n'\n"
               "    COMPREPLY+=($(compgen -f -- \"$cur\"))\n}\n"
               "_scrivlo_folders()\n{\n"
               "    compopt -o filenames 2>/dev/null\n"
               "    local IFS=$'\\n'\n"
               "    COMPREPLY+=($(compgen -d -- \"$cur\"))\n}\n"
               "_scrivlo()\n{\n"
               "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
               "    COMPREPLY=()\n"
               "    if ((COMP_CWORD == 1)); then\n"
               "        if [[ $cur == -* ]]; then _scrivlo_words --help --version; else _scrivlo_words %1; "
               "fi\n"
               "        return\n"
               "    fi\n"
               "    case ${COMP_WORDS[1]} in\n"
               "%2"
               "    esac\n}\n"
               "complete -F _scrivlo scrivlo\n")
        .arg(names.join(u' '), cases);
}

} // namespace CommandLine
