#pragma once

#include "platform/MainQueue.h"
#include "platform/Pasteboard.h"

// The desktop clipboard through QClipboard. Saving copies every real MIME format; X11's
// meta-targets and Qt's internal image type are not data and are left out.
//
// QClipboard reads wait up to 5 s for an owner that does not answer, with the main thread held,
// so another application's clipboard is read only once `ownerAnswers` (run in the background)
// has seen its owner respond within ownerTimeoutMs.
class QtPasteboard final : public Pasteboard {
public:
    // Blocks for at most `timeoutMs`; true when the clipboard's owner answered or there is none.
    using OwnerCheck = std::function<bool(int timeoutMs)>;
    static constexpr int ownerTimeoutMs = 500;

    // Without a check the clipboard is read at once (platforms whose reads do not block).
    QtPasteboard(Background& background, MainQueue& mainQueue, OwnerCheck ownerAnswers = {})
        : background_(background), mainQueue_(mainQueue), ownerAnswers_(std::move(ownerAnswers))
    {
    }

    void save(std::function<void(Saved)> done) override;
    void putString(const QString& text, std::function<void()> fetched) override;
    void restore(const Items& items) override;

    // Whether a format the clipboard lists is data worth copying.
    static bool isRealFormat(const QString& format);

private:
    static Items read();

    Background& background_;
    MainQueue& mainQueue_;
    OwnerCheck ownerAnswers_;
};
