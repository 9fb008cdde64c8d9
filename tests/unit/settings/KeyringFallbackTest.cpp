// Without a keyring service on the session bus the key comes from the other two sources.
#include "support/PrivateSessionBus.h"

#include "core/AppSettings.h"
#include "core/Libexec.h"
#include "platform/qt/QtBackground.h"
#include "platform/secret/KeyringHelper.h"
#include "platform/secret/SecretServiceKeyring.h"
#include "settings/ApiKeyStore.h"
#include "support/FakeClock.h"
#include "support/KeyringReads.h"

#include <functional>
#include <future>

namespace {

TEST(KeyringFallbackTest, NoKeyringServiceMeansUnavailableAndTheOtherSourcesServe)
{
    PrivateSessionBus& bus = PrivateSessionBus::shared(false);
    ASSERT_TRUE(bus.isUp());
    TestEnvironment::freshSettings();

    const Keyring::Read read = SecretServiceKeyring().readKey();
    EXPECT_FALSE(read.available);
    EXPECT_FALSE(read.error.isEmpty());
    // The tray program's helper reports the service's own reason, and no key.
    const QString helper = Libexec::path(QStringLiteral("scrivlo-keyring"));
    EXPECT_EQ(KeyringHelper(helper).readKey(), read);
    QString writeError;
    EXPECT_FALSE(KeyringHelper(helper).writeKey(QStringLiteral("sk-or-nowhere"), &writeError));
    QString libraryWriteError;
    SecretServiceKeyring().writeKey(QStringLiteral("sk-or-nowhere"), &libraryWriteError);
    EXPECT_EQ(writeError, libraryWriteError);

    FakeClock clock;
    FakeMainQueue queue(clock);
    QtBackground background; // the keyring is a real service, on the program's own background
    const std::pair<const char*, std::function<std::unique_ptr<Keyring>()>> keyrings[] = {
        {"libsecret", [] { return std::make_unique<SecretServiceKeyring>(); }},
        {"scrivlo-keyring", [helper] { return std::make_unique<KeyringHelper>(helper); }},
    };
    for (const auto& [name, makeKeyring] : keyrings) {
        SCOPED_TRACE(name);
        ApiKeyStore store(makeKeyring(), background, queue);
        ASSERT_TRUE(store.waitForIdle(20000));
        EXPECT_EQ(store.state(), ApiKeyStore::State::unavailable);
        EXPECT_EQ(store.error(), read.error);
        AppSettings::setKeySource([&store] { return store.keyForRequest(); });
        const auto apiKey = [] {
            return std::async(std::launch::async, [] { return AppSettings::shared().apiKey(); }).get();
        };

        qputenv("OPENROUTER_API_KEY", "sk-env");
        EXPECT_EQ(apiKey(), QStringLiteral("sk-env"));
        AppSettings::shared().d().setString(QStringLiteral("openRouterAPIKey"), QStringLiteral("sk-pref"));
        EXPECT_EQ(apiKey(), QStringLiteral("sk-pref"));
        qunsetenv("OPENROUTER_API_KEY");
        AppSettings::shared().d().remove(QStringLiteral("openRouterAPIKey"));
        AppSettings::setKeySource({});
    }
}

} // namespace
