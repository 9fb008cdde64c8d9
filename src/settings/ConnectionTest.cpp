#include "settings/ConnectionTest.h"

#include "core/UserError.h"
#include "service/OpenRouterClient.h"

namespace ConnectionTest {

QString run()
{
    try {
        OpenRouterClient::rewrite(QStringLiteral("helo this is a quik test mesage"));
        return QStringLiteral("\u2713 Working");
    } catch (const UserError& error) {
        return QStringLiteral("\u2717 ") + error.description();
    } catch (const std::exception& error) {
        return QStringLiteral("\u2717 ") + QString::fromUtf8(error.what());
    }
}

} // namespace ConnectionTest
