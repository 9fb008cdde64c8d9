// The manual page and the bash completion the build writes, against the program's own help.
#include "core/PreferenceKeys.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

Outcome run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The names in the first column of a help section ("Commands:"; options without -h, --help).
QStringList helpNames(const QString& help, const QString& section)
{
    QStringList names;
    const qsizetype start = help.indexOf(u'\n' + section + u'\n');
    for (const QString& line : help.mid(start + section.size() + 2).split(u'\n')) {
        if (line.isEmpty())
            break;
        const QString name = line.trimmed().section(u' ', 0, 0);
        if (!line.startsWith(QStringLiteral("   ")) && name != QStringLiteral("-h,"))
            names << name;
    }
    return names;
}

// The manual's commands (its .SS headings), each with the long options tagged in its section.
QList<std::pair<QString, QStringList>> manualCommands(const QString& page)
{
    QList<std::pair<QString, QStringList>> commands;
    const QString commandsSection =
        page.section(QStringLiteral(".SH COMMANDS\n"), 1).section(QStringLiteral("\n.SH "), 0, 0);
    const QRegularExpression option(QStringLiteral("^\\\\fB((?:\\\\-)+[a-z-]+)\\\\fR"));
    QStringList lines = commandsSection.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QStringLiteral(".SS ")))
            commands.append({lines[i].mid(4), {}});
        else if (lines[i] == QStringLiteral(".TP") && i + 1 < lines.size() && !commands.isEmpty())
            if (const auto match = option.match(lines[i + 1]); match.hasMatch())
                commands.last().second
                    << match.captured(1).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    }
    return commands;
}

TEST(Manual, RendersCleanlyAndDescribesEveryCommandWithItsOptions)
{
    const QString page = readFile(QStringLiteral(SCRIVLO_MANUAL_PAGE));
    ASSERT_FALSE(page.isEmpty()) << SCRIVLO_MANUAL_PAGE;
    // groff warns of every markup fault (-ww); -z renders without output.
    const Outcome groff =
        run(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-ww"), QStringLiteral("-z"),
                                      QStringLiteral(SCRIVLO_MANUAL_PAGE)});
    EXPECT_EQ(groff.exitCode, 0);
    EXPECT_EQ(groff.err, QString());
    EXPECT_TRUE(page.startsWith(
        QStringLiteral(".TH SCRIVLO 1 \"\" \"Scrivlo %1\"").arg(QStringLiteral(SCRIVLO_VERSION))));

    // What the program says of itself, command by command.
    QList<std::pair<QString, QStringList>> expected;
    for (const QString& command :
         helpNames(run(QStringLiteral(SCRIVLO_BINARY), {QStringLiteral("--help")}).out,
                   QStringLiteral("Commands:"))) {
        const QString help = run(QStringLiteral(SCRIVLO_BINARY), {command, QStringLiteral("--help")}).out;
        expected.append({command, helpNames(help, QStringLiteral("Options:"))});
    }
    ASSERT_EQ(expected.size(), 6);
    EXPECT_EQ(manualCommands(page), expected);
}

QStringList complete(const QStringList& words)
{
    QStringList quoted;
    for (QString word : words)
        quoted << u'\'' + word.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    const QString script = QStringLiteral("source '%1'; COMP_WORDS=(%2); COMP_CWORD=%3; _scrivlo; "
                                          "printf '%s\\n' \"${COMPREPLY[@]}\"")
                               .arg(QStringLiteral(SCRIVLO_BASH_COMPLETION), quoted.join(u' '))
                               .arg(words.size() - 1);
    const Outcome bash =
        run(QStringLiteral("bash"), {QStringLiteral("--norc"), QStringLiteral("-c"), script});
    EXPECT_EQ(bash.err, QString()) << words.join(u' ').toStdString();
    return bash.out.split(u'\n', Qt::SkipEmptyParts);
}

TEST(BashCompletion, OffersCommandsOptionsAndValues)
{
    QStringList keys;
    for (const Pref::Key* key : Pref::all)
        keys << key->id();
    const QStringList tones{QStringLiteral("Professional"), QStringLiteral("Friendly"),
                            QStringLiteral("Concise"), QStringLiteral("Grammar\\ only")};
    const struct {
        QStringList words;
        QStringList offered;
    } cases[] = {
        {{QStringLiteral("scrivlo"), {}},
         {QStringLiteral("rewrite"), QStringLiteral("reply"), QStringLiteral("update"),
          QStringLiteral("uninstall"), QStringLiteral("inspect"), QStringLiteral("config")}},
        {{QStringLiteral("scrivlo"), QStringLiteral("re")},
         {QStringLiteral("rewrite"), QStringLiteral("reply")}},
        {{QStringLiteral("scrivlo"), QStringLiteral("-")},
         {QStringLiteral("--help"), QStringLiteral("--version")}},
        {{QStringLiteral("scrivlo"), QStringLiteral("rewrite"), QStringLiteral("--")},
         {QStringLiteral("--tone"), QStringLiteral("--model"), QStringLiteral("--help")}},
        {{QStringLiteral("scrivlo"), QStringLiteral("rewrite"), QStringLiteral("--tone"), {}}, tones},
        {{QStringLiteral("scrivlo"), QStringLiteral("rewrite"), QStringLiteral("--tone"),
          QStringLiteral("G")},
         {QStringLiteral("Grammar\\ only")}},
        {{QStringLiteral("scrivlo"), QStringLiteral("rewrite"), QStringLiteral("--model"), {}}, {}},
        {{QStringLiteral("scrivlo"), QStringLiteral("inspect"), QStringLiteral("-")},
         {QStringLiteral("--wait"), QStringLiteral("--json"), QStringLiteral("--service"),
          QStringLiteral("--help")}},
        {{QStringLiteral("scrivlo"), QStringLiteral("reply"),
          QStringLiteral(SCRIVLO_BASH_COMPLETION).chopped(3)},
         {QStringLiteral(SCRIVLO_BASH_COMPLETION)}},
        {{QStringLiteral("scrivlo"), QStringLiteral("config"), {}},
         {QStringLiteral("list"), QStringLiteral("get"), QStringLiteral("set"), QStringLiteral("unset")}},
        {{QStringLiteral("scrivlo"), QStringLiteral("config"), QStringLiteral("set"), {}}, keys},
        {{QStringLiteral("scrivlo"), QStringLiteral("config"), QStringLiteral("list"), {}}, {}},
        {{QStringLiteral("scrivlo"),
          QStringLiteral("config"),
          QStringLiteral("set"),
          QStringLiteral("tone"),
          {}},
         tones},
        {{QStringLiteral("scrivlo"),
          QStringLiteral("config"),
          QStringLiteral("set"),
          QStringLiteral("enabled"),
          {}},
         {QStringLiteral("true"), QStringLiteral("false")}},
        {{QStringLiteral("scrivlo"),
          QStringLiteral("config"),
          QStringLiteral("get"),
          QStringLiteral("enabled"),
          {}},
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(complete(c.words), c.offered) << c.words.join(u' ').toStdString();
}

} // namespace
