#include "settings/ConnectionTest.h"

#include "core/UserError.h"
#include "service/OpenRouterClient.h"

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

} // namespace ConnectionTest
