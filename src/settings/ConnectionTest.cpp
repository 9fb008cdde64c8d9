#include "settings/ConnectionTest.h"

#include "core/UserError.h"
#include "service/OpenRouterClient.h"

#include <QPointer>

namespace ConnectionTest {

QString run()
{
    try {
        const auto probe = OpenRouterClient::probe(QStringLiteral("helo this is a quik test mesage"));
        return QStringLiteral("\u2713 Working: %1 answered, first words after %2 ms")
            .arg(probe.service)
            .arg(probe.firstTokenMs);
    } catch (const UserError& error) {
        return QStringLiteral("\u2717 ") + error.description();
    } catch (const std::exception& error) {
        return QStringLiteral("\u2717 ") + QString::fromUtf8(error.what());
    }
}

void runInBackground(Background& background, MainQueue& mainQueue, QObject* owner,
                     std::function<void(const QString& result)> done)
{
    background.run([owner = QPointer<QObject>(owner), &mainQueue, done = std::move(done)] {
        const QString result = run();
        mainQueue.post([owner, done, result] {
            if (owner)
                done(result);
        });
    });
}

} // namespace ConnectionTest
