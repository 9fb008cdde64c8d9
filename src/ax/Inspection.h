#pragma once

#include "ax/ChatContext.h"

#include <QJsonObject>
#include <QRect>

// What Scrivlo sees of the focused element, for `scrivlo inspect`.
struct Inspection {
    QString role;
    QString app;
    QString appId;
    qint32 pid = 0;
    bool isTextElement = false;
    bool isBrowserUIField = false;
    bool isChatApp = false;
    std::optional<bool> isEmpty;  // holds nothing the user wrote; absent when its text is unreadable
    std::optional<QString> draft; // what the user wrote, as a rewrite would take it ("" when empty)
    std::optional<QRectF> frame;
    std::optional<ChatConversation> conversation;
    // A text of the conversation was not measured yet: reading again a moment later gives it.
    bool conversationIncomplete = false;
    // The element's window shows a web page whose tree is empty (Chromium started without
    // --force-renderer-accessibility).
    bool emptyWebTree = false;
    // The element belongs to a WhatsApp desktop client known by who it is (a Qt WebEngine view)
    // whose window shows no web content: Qt WebEngine before 6.6 builds the page's tree only
    // when asked to, and a client started before accessibility was switched on shows none.
    bool emptyClientWebTree = false;
    // The session, the display server of the element's window, Scrivlo's input method engine and
    // the caret it reports (global), and what the user should change to be served there.
    QString sessionType;
    QString displayBackend;
    bool engineActive = false;
    std::optional<QRect> caret;
    QString advice;

    // Reads everything about `element`.
    static Inspection of(Desktop& desktop, const AXElement& element);
    // The conversation read again, as the monitor does while a read is incomplete.
    void readConversation(Desktop& desktop, const AXElement& element);
    // Whether the window of `element` shows no web content to accessibility tools: no web area
    // in its tree, or only empty ones.
    static bool hasEmptyWebArea(Desktop& desktop, const AXElement& element);
    static bool isClientWithEmptyWebTree(Desktop& desktop, const AXElement& element);

    QJsonObject toJson() const;
    QString toText() const;
};
