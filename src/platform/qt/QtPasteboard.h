#pragma once

#include "platform/Pasteboard.h"

// The desktop clipboard through QClipboard. Saving copies every real MIME format; X11's
// meta-targets and Qt's internal image type are not data and are left out.
class QtPasteboard final : public Pasteboard {
public:
    Items save() override;
    void putString(const QString& text) override;
    void restore(const Items& items) override;

    // Whether a format the clipboard lists is data worth copying.
    static bool isRealFormat(const QString& format);
};
