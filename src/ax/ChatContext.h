#pragma once

#include "ax/AXText.h"

#include <QString>

#include <optional>
#include <utility>

// The conversation visible around a chat's message box, read from the accessibility tree.
struct ChatConversation {
    QString text;    // lines joined by "\n", each optionally marked "«you» " or "«customer» "
    int lines = 0;   // how many lines `text` holds
    qint64 hash = 0; // equal for equal text within one run; never stored
};

// Whether a field belongs to WhatsApp (its own application or its web client in a browser), and
// the conversation around it, marked by which side of the column each line sits on.
class ChatContext {
public:
    explicit ChatContext(Desktop& desktop) : desktop_(desktop), ax_(desktop) {}

    static const QStringList chatIdentifierPrefixes;
    // WhatsApp desktop clients known by who they are, where their web view tells no page address
    // (Qt WebEngine's accessibility bridge): their Flatpak or desktop ids, application names and
    // window classes.
    static const QStringList chatClientIdentifiers;
    static const QStringList chatClientNames;
    static const QStringList chatClientWindowClasses;
    static bool isChatClient(const RunningApp& app);
    static const QString webClientHost;
    static const QString youMark;
    static const QString customerMark;

    bool isChatApp(const AXElement& element);
    std::optional<ChatConversation> extract(const AXElement& around);
    // Whether the last extract() gave nothing because a line had no place yet; a read a moment
    // later can give the whole conversation.
    bool lastReadWasIncomplete() const { return lastReadIncomplete_; }
    std::optional<AXElement> webArea(const AXElement& around);
    std::optional<AXElement> containingWindow(const AXElement& of);
    // Chat furniture rather than a message: clock times, counters, presence and typing notes.
    static bool isNoise(const QString& text);

    // Bounds of one read.
    static constexpr int maxNodes = 2500;
    static constexpr int maxDepth = 21;
    // Walking from the end nearest the box, the newest lines come first: the walk stops once it
    // has all a read returns, with the result of collecting more and keeping the last of them.
    static constexpr int maxReturnedLines = 60;
    static constexpr int maxCharacters = 8000;

private:
    std::optional<AXElement> selfOrAncestorWithRole(const AXElement& element, const QString& role, int limit);

    // One message: the texts (and emoji) of one block that follow each other with no other element
    // between them, last first as the walk finds them. The block is the nearest element around
    // them that is no link: it spans the message's bubble.
    struct Piece {
        AXElement element;
        QString text; // as read, untrimmed
    };
    struct Message {
        std::optional<AXElement> block;
        bool besideField = false;
        QList<Piece> pieces;
    };
    struct Walk {
        AXElement field; // the box being served: nothing in it is conversation
        std::optional<QRectF> fieldFrame;
        std::optional<AXElement> fieldParent; // under it, texts over the box are the box's own
        double bandMin = 0;
        double bandMax = 0;
        int visited = 0;
        bool unplaced = false; // a line's text was not measured yet: the read is incomplete
        QStringList lines;     // newest first, as the walk finds them
        QList<std::pair<AXElement, QRectF>> placed; // the first placed text of each line, where it was
        Message message;                            // being gathered
    };
    // A node of a bulk walk entered and not left yet, with its block and whether it is beside the
    // field.
    struct Open {
        AXWalkNode node;
        AXElement block;
        bool besideField = false;
    };
    // The last conversation read element by element, and what it stood on.
    struct Kept {
        AXElement root;
        AXElement field;
        std::optional<QRectF> rootFrame;
        std::optional<QRectF> fieldFrame;
        quint64 changes = 0;
        QList<std::pair<AXElement, QRectF>> newest; // the last lines' texts
        std::optional<ChatConversation> conversation;
    };
    // The last conversation read in bulk, given again while the backend reads the same tree with
    // the same answers and the box is where it was.
    struct KeptBulk {
        quint64 generation = 0;
        AXElement root;
        AXElement field;
        std::optional<QRectF> fieldFrame;
        std::optional<AXElement> fieldParent;
        std::optional<ChatConversation> conversation;
    };
    std::optional<KeptBulk> keptBulk_;
    // The root of the last field read: a field stays in its page.
    std::optional<std::pair<AXElement, AXElement>> rootOf_;
    // How many children the walk reads of an element first, from its last.
    static constexpr qsizetype firstChildrenPart = 16;
    // How many of the last lines are checked before a kept conversation is given again.
    static constexpr qsizetype recheckedLines = 16;
    bool keptStands(const AXElement& root, const std::optional<QRectF>& rootFrame, const Walk& band,
                    const std::optional<quint64>& changes);
    static std::optional<ChatConversation> conversationOf(const Walk& state);
    static QStringList newestThatFit(QStringList lines);
    static bool full(const Walk& state);
    void walk(const AXElement& node, int depth, bool besideField, const AXElement& block, Walk& state);
    bool walkInOrder(AXTreeReadScope& bulk, Walk& state);
    void prefetchPieces(const QList<AXWalkNode>& nodes, const QList<Open>& open);
    static AXElement blockOf(const QList<Open>& open, const AXElement& node);
    void enter(AXWalkRole role, Walk& state);
    void leave(const AXElement& node, AXWalkRole role, const AXElement& block, bool besideField, Walk& state);
    QString pieceText(const AXElement& node, AXWalkRole role);
    void closeMessage(Walk& state);
    static QString sideMark(const QRectF& frame, const Walk& state);
    bool windowTitleMentionsChat(const std::optional<AXElement>& window);
    bool showsAnotherSite(const std::optional<AXElement>& webArea);

    Desktop& desktop_;
    AXText ax_;
    std::optional<Kept> kept_;
    bool lastReadIncomplete_ = false;
};
