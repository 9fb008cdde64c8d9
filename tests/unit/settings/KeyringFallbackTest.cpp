// Without a keyring service on the session bus the key comes from the other two sources.
#include "support/PrivateSessionBus.h"

#include "core/AppSettings.h"
#include "platform/qt/QtBackground.h"
#include "platform/secret/SecretServiceKeyring.h"
#include "settings/ApiKeyStore.h"
#include "support/FakeClock.h"

#include <future>

namespace {

TEST(KeyringFallbackTest, NoKeyringServiceMeansUnavailableAndTheOtherSourcesServe)
{
    PrivateSessionBus bus(false);
    ASSERT_TRUE(bus.isUp());
    TestEnvironment::freshSettings();

    const Keyring::Read read = SecretServiceKeyring().readKey();
    EXPECT_FALSE(read.available);
    EXPECT_FALSE(read.error.isEmpty());

    FakeClock clock;
    FakeMainQueue queue(clock);
    QtBackground background; // the keyring is a real service, on the program's own background
    ApiKeyStore store(std::make_unique<SecretServiceKeyring>(), background, queue);
    ASSERT_TRUE(store.waitForIdle(20000));
    EXPECT_EQ(store.state(), ApiKeyStore::State::unavailable);
    AppSettings::setKeySource([&store] { return store.keyForRequest(); });
    const auto apiKey = [] {
        return std::async(std::launch::async, [] { return AppSettings::shared().apiKey(); }).get();
    };

    qputenv("OPENROUTER_API_KEY", "sk-env");
    EXPECT_EQ(apiKey(), QStringLiteral("sk-env"));
    AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-pref"));
    EXPECT_EQ(apiKey(), QStringLiteral("sk-pref"));
    qunsetenv("OPENROUTER_API_KEY");
    AppSettings::setKeySource({});
}

} // namespace
