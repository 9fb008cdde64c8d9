#include "monitor/ShortcutKeys.h"

#include "core/AppSettings.h"
#include "core/FileLog.h"
#include "monitor/TypingMonitor.h"

#include <QTimer>

namespace {

constexpr int settingsCheckMs = 1000;

struct Configured {
    const Pref::TextKey& key;
    GlobalShortcuts::Action action;
    const char* name; // as the user reads it
};

const Configured configured[] = {
    {Pref::shortcutSuggestNow, GlobalShortcuts::Action::suggestNow, "Suggest now"},
    {Pref::shortcutPause, GlobalShortcuts::Action::pause, "Pause suggestions"},
};

} // namespace

ShortcutKeys::ShortcutKeys(GlobalShortcuts& shortcuts, TypingMonitor& monitor)
    : shortcuts_(shortcuts), monitor_(monitor)
{
}

ShortcutKeys::~ShortcutKeys() = default;

void ShortcutKeys::start()
{
    shortcuts_.setHandler([this](GlobalShortcuts::Action action) { pressed(action); });
    refresh();
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(settingsCheckMs);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { refresh(); });
    timer_->start();
}

void ShortcutKeys::refresh()
{
    Preferences& d = AppSettings::shared().d();
    QStringList settings;
    for (const Configured& c : configured)
        settings << d.get(c.key).trimmed();
    if (bound_ == settings)
        return;
    bound_ = settings;

    QList<GlobalShortcuts::Binding> bindings;
    QStringList problems;
    for (qsizetype i = 0; i < settings.size(); ++i) {
        const Configured& c = configured[i];
        if (settings[i].isEmpty())
            continue; // switched off
        const KeyCombination::Parsed parsed = KeyCombination::parse(settings[i]);
        if (!parsed.combination) {
            const QString problem = QStringLiteral("The shortcut for \"%1\" is not used: %2.")
                                        .arg(QLatin1String(c.name), parsed.problem);
            FileLog::log(QStringLiteral("%1: %2").arg(c.key.id(), parsed.problem));
            problems << problem;
            continue;
        }
        bindings.append({c.action, *parsed.combination});
    }
    const QList<GlobalShortcuts::Action> refused = shortcuts_.bind(bindings);
    for (const GlobalShortcuts::Binding& binding : bindings) {
        if (!refused.contains(binding.action))
            continue;
        for (const Configured& c : configured)
            if (c.action == binding.action)
                problems << QStringLiteral("The shortcut %1 for \"%2\" is taken by another program; "
                                           "choose another with: scrivlo config set %3 KEYS")
                                .arg(binding.combination.text(), QLatin1String(c.name), c.key.id());
    }
    problem_ = problems.join(u' ');
}

void ShortcutKeys::pressed(GlobalShortcuts::Action action)
{
    switch (action) {
    case GlobalShortcuts::Action::suggestNow:
        FileLog::log(QStringLiteral("shortcut pressed: Suggest now"));
        monitor_.suggestNow();
        break;
    case GlobalShortcuts::Action::pause:
        FileLog::log(QStringLiteral("shortcut pressed: Pause suggestions"));
        if (monitor_.pause())
            monitor_.resumeSuggestions();
        else
            monitor_.pauseSuggestions(std::nullopt);
        break;
    }
}
