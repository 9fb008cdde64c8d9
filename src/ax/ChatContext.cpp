#include "ax/ChatContext.h"

#include "core/Graphemes.h"

#include <QHash>
#include <QUrl>

#include <algorithm>
#include <limits>

const QStringList ChatContext::chatIdentifierPrefixes = {QStringLiteral("net.whatsapp")};
const QStringList ChatContext::chatClientIdentifiers = {QStringLiteral("com.rtosta.zapzap")};
const QStringList ChatContext::chatClientNames = {QStringLiteral("ZapZap")};
const QStringList ChatContext::chatClientWindowClasses = {QStringLiteral("zapzap")};
const QString ChatContext::webClientHost = QStringLiteral("web.whatsapp.com");
const QString ChatContext::youMark = QStringLiteral("\u00AByou\u00BB ");
const QString ChatContext::customerMark = QStringLiteral("\u00ABcustomer\u00BB ");

namespace {

const QString titleWord = QStringLiteral("whatsapp");
const int webAreaSearchLimit = 30;
const int windowSearchLimit = 25;
const double bandMargin = 40;
const double sideThreshold = 60;
const int shortestLine = 2;

bool isEmojiPart(char32_t c)
{
    return QChar::category(c) == QChar::Symbol_Other || c == 0x200D || c == 0xFE0F || c == 0x20E3 ||
           (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
}

// An image's name when the image is an emoji: the emoji, without a note a browser may add after it
// (". To get missing image descriptions, …"); nothing for any other picture.
QString emojiOf(const QString& name)
{
    const QList<uint> characters = name.toUcs4();
    qsizetype length = 0;
    while (length < characters.size() && isEmojiPart(characters[length]))
        ++length;
    const QString emoji =
        QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), length);
    const QString rest = name.mid(emoji.size());
    return length > 0 && (rest.isEmpty() || rest.startsWith(QStringLiteral(". "))) ? emoji : QString();
}

} // namespace

bool ChatContext::isChatApp(const AXElement& element)
{
    Accessibility& accessibility = desktop_.accessibility;
    const qint32 pid = accessibility.pid(element);
    const std::optional<RunningApp> app = desktop_.apps.application(pid);
    if (app) {
        for (const QString& prefix : chatIdentifierPrefixes) {
            if (!app->identifier.isEmpty() && app->identifier.startsWith(prefix))
                return true;
        }
    }
    // The web client by its address, in a browser or in any application that shows it in a web
    // view (the desktop clients are such wrappers). A readable address decides alone.
    const std::optional<AXElement> area = webArea(element);
    if (area) {
        if (const std::optional<QUrl> url = ax_.attribute<QUrl>(*area, QStringLiteral("AXURL"))) {
            const QString host = url->host();
            return !host.isEmpty() && host.contains(webClientHost);
        }
    }
    // A desktop client whose view tells no address is known by who it is, unless its page's own
    // title shows it is on another site.
    if (app && isChatClient(*app))
        return !showsAnotherSite(area);
    // A window title says little outside a browser, whose titles are the pages'.
    if (!ax_.isBrowserApp(element))
        return false;
    if (const std::optional<AXElement> appElement = accessibility.applicationElement(pid)) {
        if (windowTitleMentionsChat(ax_.attribute<AXElement>(*appElement, QStringLiteral("AXFocusedWindow"))))
            return true;
    }
    return windowTitleMentionsChat(containingWindow(element));
}

bool ChatContext::isChatClient(const RunningApp& app)
{
    const auto named = [](const QStringList& names, const QString& name) {
        return !name.isEmpty() && names.contains(name, Qt::CaseInsensitive);
    };
    if (chatClientIdentifiers.contains(app.identifier))
        return true;
    if (named(chatClientNames, app.name))
        return true;
    return std::any_of(app.windowClass.cbegin(), app.windowClass.cend(),
                       [&](const QString& name) { return named(chatClientWindowClasses, name); });
}

// The web client's page is titled after it; a page with another readable title is another site.
bool ChatContext::showsAnotherSite(const std::optional<AXElement>& webArea)
{
    if (!webArea)
        return false;
    const std::optional<QString> title = ax_.attribute<QString>(*webArea, QStringLiteral("AXTitle"));
    return title && !title->isEmpty() && !title->contains(titleWord, Qt::CaseInsensitive);
}

bool ChatContext::windowTitleMentionsChat(const std::optional<AXElement>& window)
{
    if (!window)
        return false;
    const std::optional<QString> title = ax_.attribute<QString>(*window, QStringLiteral("AXTitle"));
    return title && title->contains(titleWord, Qt::CaseInsensitive);
}

// The element itself or one of its nearest ancestors with `role`, looking at `limit` elements.
std::optional<AXElement> ChatContext::selfOrAncestorWithRole(const AXElement& element, const QString& role,
                                                             int limit)
{
    AXElement current = element;
    for (int i = 0; i < limit; ++i) {
        if (ax_.attribute<QString>(current, QStringLiteral("AXRole")).value_or(QString()) == role)
            return current;
        const std::optional<AXElement> parent = ax_.attribute<AXElement>(current, QStringLiteral("AXParent"));
        if (!parent)
            return std::nullopt;
        current = *parent;
    }
    return std::nullopt;
}

std::optional<AXElement> ChatContext::webArea(const AXElement& around)
{
    return selfOrAncestorWithRole(around, QStringLiteral("AXWebArea"), webAreaSearchLimit);
}

std::optional<AXElement> ChatContext::containingWindow(const AXElement& of)
{
    if (std::optional<AXElement> window = ax_.attribute<AXElement>(of, QStringLiteral("AXWindow")))
        return window;
    return selfOrAncestorWithRole(of, QStringLiteral("AXWindow"), windowSearchLimit);
}

std::optional<ChatConversation> ChatContext::extract(const AXElement& around)
{
    lastReadIncomplete_ = false;
    std::optional<AXElement> root;
    if (rootOf_ && rootOf_->first == around) {
        root = rootOf_->second;
    } else {
        root = webArea(around);
        if (!root)
            root = containingWindow(around);
        if (!root)
            return std::nullopt;
        rootOf_ = std::pair{around, *root};
    }

    Walk state;
    state.field = around;
    state.fieldFrame = ax_.frame(around);
    state.fieldParent = ax_.attribute<AXElement>(around, QStringLiteral("AXParent"));
    if (state.fieldFrame) {
        state.bandMin = state.fieldFrame->left() - bandMargin;
        state.bandMax = state.fieldFrame->right() + bandMargin;
    } else {
        state.bandMin = std::numeric_limits<double>::lowest();
        state.bandMax = std::numeric_limits<double>::max();
    }
    {
        // The backend may answer the walk in bulk; then its order stands in for the descent.
        AXTreeReadScope bulk(desktop_.accessibility, *root, around, maxNodes, maxDepth);
        if (bulk.order()) {
            const std::optional<quint64> generation = bulk.generation();
            const auto sameAsKept = [&](const KeptBulk& kept) {
                return generation == kept.generation && kept.root == *root && kept.field == around &&
                       kept.fieldFrame == state.fieldFrame && kept.fieldParent == state.fieldParent;
            };
            if (generation && keptBulk_ && sameAsKept(*keptBulk_))
                return keptBulk_->conversation;
            keptBulk_.reset();
            const Walk start = state;
            if (walkInOrder(bulk, state)) {
                lastReadIncomplete_ = state.unplaced;
                std::optional<ChatConversation> conversation = conversationOf(state);
                // An incomplete read is no answer to keep: the next one may have every place.
                if (generation && bulk.generation() == generation && !state.unplaced)
                    keptBulk_ = KeptBulk{*generation,       *root,       around, state.fieldFrame,
                                         state.fieldParent, conversation};
                return conversation;
            }
            state = start; // the rest of the order could not be read: all of it read by read
        }
    }
    // Read element by element, a conversation costs a round trip per element: it is given again
    // while the application reports no change outside the box (typing into it changes nothing the
    // walk reads) and its newest lines and the box stay where they were.
    const std::optional<quint64> changes = desktop_.accessibility.changeCount(*root, around);
    const std::optional<QRectF> rootFrame = changes ? ax_.frame(*root) : std::nullopt;
    if (keptStands(*root, rootFrame, state, changes))
        return kept_->conversation;
    kept_.reset();
    walk(*root, 0, false, *root, state);
    closeMessage(state);
    lastReadIncomplete_ = state.unplaced;
    if (changes && !state.unplaced) {
        // `placed` runs newest first, so its head is what a later read rechecks.
        kept_ = Kept{*root,
                     around,
                     rootFrame,
                     state.fieldFrame,
                     *changes,
                     state.placed.mid(0, recheckedLines),
                     conversationOf(state)};
    }
    return kept_ ? kept_->conversation : conversationOf(state);
}

bool ChatContext::keptStands(const AXElement& root, const std::optional<QRectF>& rootFrame, const Walk& band,
                             const std::optional<quint64>& changes)
{
    // The box's frame decides the band and which texts beside it are drawn over it.
    if (!kept_ || !changes || *changes != kept_->changes || !(kept_->root == root) ||
        !(kept_->field == band.field) || kept_->fieldFrame != band.fieldFrame ||
        rootFrame != kept_->rootFrame)
        return false;
    for (const auto& [text, frame] : std::as_const(kept_->newest)) {
        if (ax_.frame(text) != frame)
            return false;
    }
    // Events sent before the answers to these reads arrived ahead of them: none may be new.
    return desktop_.accessibility.changeCount(root, band.field) == changes;
}

// The lines collected, in screen order and cut to the newest that fit.
std::optional<ChatConversation> ChatContext::conversationOf(const Walk& state)
{
    if (state.lines.isEmpty() || state.unplaced)
        return std::nullopt;

    QStringList lines(state.lines.crbegin(), state.lines.crend());
    lines = newestThatFit(std::move(lines));
    ChatConversation conversation;
    conversation.text = lines.join(QLatin1Char('\n'));
    conversation.lines = int(lines.size());
    conversation.hash = qint64(qHash(conversation.text, QHashSeed::globalSeed()));
    return conversation;
}

// The oldest lines go until the joined text has maxCharacters or fewer; a lone line still over
// it is cut to that many. A line feed never joins a cluster, so the lengths simply add up.
QStringList ChatContext::newestThatFit(QStringList lines)
{
    QList<qsizetype> lengths;
    lengths.reserve(lines.size());
    qsizetype total = -1;
    for (const QString& line : std::as_const(lines)) {
        lengths.append(Graphemes::count(line));
        total += lengths.last() + 1;
    }
    qsizetype first = 0;
    while (total > maxCharacters && lines.size() - first >= 2)
        total -= lengths[first++] + 1;
    lines = lines.mid(first);
    if (total > maxCharacters)
        lines.first() = Graphemes::prefix(lines.first(), maxCharacters);
    return lines;
}

bool ChatContext::full(const Walk& state)
{
    return state.visited >= maxNodes || state.lines.size() >= maxReturnedLines || state.unplaced;
}

// From the end nearest the box: children last to first, a node's pieces after those below it.
// Reversed, that is the tree's own depth-first order, so the limits only decide which of the
// oldest lines are left unread.
void ChatContext::walk(const AXElement& node, int depth, bool besideField, const AXElement& block,
                       Walk& state)
{
    if (full(state) || depth > maxDepth)
        return;
    ++state.visited;
    if (node == state.field) {
        closeMessage(state);
        return; // the draft, its placeholder and whatever the page built inside the box
    }
    besideField = besideField || node == state.fieldParent;

    const AXWalkRole role =
        walkRoleNamed(ax_.attribute<QString>(node, QStringLiteral("AXRole")).value_or(QString()));
    enter(role, state);
    if (role == AXWalkRole::button)
        return; // its content is its label: a quoted message, a notice, a header's name
    const AXElement& inner = role == AXWalkRole::link ? block : node;
    // The children in parts from the last, each twice the one before: a walk that is full by the
    // newest messages of a long list does not read the oldest.
    std::optional<qsizetype> end;
    for (qsizetype part = firstChildrenPart; depth < maxDepth && !full(state); part *= 2) {
        const std::optional<AXChildSlice> slice = desktop_.accessibility.childrenBefore(node, end, part);
        if (!slice)
            break;
        for (auto child = slice->children.crbegin(); child != slice->children.crend(); ++child)
            walk(*child, depth + 1, besideField, inner, state);
        if (slice->first <= 0)
            break;
        end = slice->first;
    }
    leave(node, role, block, besideField, state);
}

// The same steps over the order a backend read in bulk: texts go in chunks, their values and then
// the frames of those that can become lines and of their blocks fetched together before they are
// used. A node is left once the nodes under it are done, as in the descent. The order comes in
// parts, asked for as the walk reaches the end of what it has; false when a part is missing.
bool ChatContext::walkInOrder(AXTreeReadScope& bulk, Walk& state)
{
    const qsizetype chunk = 200;
    QList<AXWalkNode> order = *bulk.order();
    bool ended = false;
    QList<Open> open;          // entered and not left yet, outermost first
    int fieldParentDepth = -1; // while inside the field parent's subtree
    int buttonDepth = -1;      // while inside a button's subtree
    auto leaveFrom = [&](int depth) {
        while (!open.isEmpty() && open.last().node.depth >= depth) {
            const Open left = open.takeLast();
            leave(left.node.element, left.node.role, left.block, left.besideField, state);
        }
        if (depth <= fieldParentDepth)
            fieldParentDepth = -1;
        if (depth <= buttonDepth)
            buttonDepth = -1;
    };
    for (qsizetype at = 0; !full(state);) {
        if (at == order.size()) {
            if (ended)
                break;
            const std::optional<QList<AXWalkNode>> part = bulk.more();
            if (!part)
                return false;
            ended = part->isEmpty();
            order.append(*part);
            continue;
        }
        const qsizetype end = std::min(order.size(), at + chunk);
        prefetchPieces(order.mid(at, end - at), open);
        for (; at < end && !full(state); ++at) {
            const AXWalkNode& node = order[at];
            leaveFrom(node.depth);
            if (full(state))
                break;
            if (buttonDepth >= 0)
                continue; // a button's content is its label
            ++state.visited;
            if (fieldParentDepth < 0 && node.element == state.fieldParent)
                fieldParentDepth = node.depth;
            enter(node.role, state);
            if (node.role == AXWalkRole::button) {
                buttonDepth = node.depth;
                continue;
            }
            const AXElement block = blockOf(open, node.element);
            open.append({node, block, fieldParentDepth >= 0});
        }
    }
    leaveFrom(0);
    closeMessage(state);
    return true;
}

// The values of a chunk's texts, then the frames of the texts that hold something and of the
// blocks they stand in, each kind asked for together. `open`: the nodes the chunk starts under.
void ChatContext::prefetchPieces(const QList<AXWalkNode>& nodes, const QList<Open>& open)
{
    Accessibility& accessibility = desktop_.accessibility;
    QList<AXElement> texts;
    QList<AXElement> images;
    for (const AXWalkNode& node : nodes) {
        if (node.role == AXWalkRole::staticText)
            texts.append(node.element);
        else if (node.role == AXWalkRole::image)
            images.append(node.element);
    }
    if (!texts.isEmpty())
        accessibility.prefetch(texts, {QStringLiteral("AXValue")});
    if (!images.isEmpty())
        accessibility.prefetch(images, {QStringLiteral("AXTitle")});
    QList<AXElement> placed;
    std::optional<AXElement> lastBlock; // a message's pieces follow each other, their block once
    QList<Open> ancestors = open;
    for (const AXWalkNode& node : nodes) {
        while (!ancestors.isEmpty() && ancestors.last().node.depth >= node.depth)
            ancestors.removeLast();
        // A clock time or a tick's label is left out at either end of a message: no place needed.
        const bool piece = node.role == AXWalkRole::staticText || node.role == AXWalkRole::image;
        const QString text = piece ? pieceText(node.element, node.role).trimmed() : QString();
        if (!text.isEmpty() && !isNoise(text)) {
            placed.append(node.element);
            const AXElement block = blockOf(ancestors, node.element);
            if (!lastBlock || !(*lastBlock == block))
                placed.append(block);
            lastBlock = block;
        }
        ancestors.append({node, {}, false});
    }
    accessibility.prefetch(placed, {QStringLiteral("AXPosition"), QStringLiteral("AXSize")});
}

// The block a node's text stands in: the nearest element around it that is no link.
AXElement ChatContext::blockOf(const QList<Open>& open, const AXElement& node)
{
    for (auto outer = open.crbegin(); outer != open.crend(); ++outer) {
        if (outer->node.role != AXWalkRole::link)
            return outer->node.element;
    }
    return node;
}

// Any element other than a text, a link or an image in the flow ends the message being gathered.
void ChatContext::enter(AXWalkRole role, Walk& state)
{
    if (role == AXWalkRole::other || role == AXWalkRole::button)
        closeMessage(state);
}

void ChatContext::leave(const AXElement& node, AXWalkRole role, const AXElement& block, bool besideField,
                        Walk& state)
{
    if (role == AXWalkRole::other) {
        closeMessage(state);
        return;
    }
    if (role != AXWalkRole::staticText && role != AXWalkRole::image)
        return;
    const QString text = pieceText(node, role);
    if (text.isEmpty())
        return;
    Message& message = state.message;
    if (!message.pieces.isEmpty() && !(message.block == block))
        closeMessage(state);
    message.block = block;
    message.besideField = besideField;
    message.pieces.append({node, text});
}

// What a text or an image adds to a message's text: an emoji drawn as a picture stands for itself;
// other pictures (icons, avatars) add nothing.
QString ChatContext::pieceText(const AXElement& node, AXWalkRole role)
{
    if (role == AXWalkRole::image)
        return emojiOf(ax_.attribute<QString>(node, QStringLiteral("AXTitle")).value_or(QString()));
    return ax_.attribute<QString>(node, QStringLiteral("AXValue")).value_or(QString());
}

// The message gathered so far becomes a line: its pieces in screen order, less a clock time or a
// tick's label at either end, filtered, placed by its block against the band and marked by its
// side.
void ChatContext::closeMessage(Walk& state)
{
    Message message = std::exchange(state.message, Message{});
    if (message.pieces.isEmpty() || state.lines.size() >= maxReturnedLines)
        return;
    std::reverse(message.pieces.begin(), message.pieces.end());
    while (message.pieces.size() > 1 && isNoise(message.pieces.first().text.trimmed()))
        message.pieces.removeFirst();
    while (message.pieces.size() > 1 && isNoise(message.pieces.last().text.trimmed()))
        message.pieces.removeLast();
    QString joined;
    for (const Piece& piece : std::as_const(message.pieces))
        joined += piece.text;
    const QString text = joined.trimmed();
    if (Graphemes::count(text) < shortestLine || isNoise(text))
        return;

    std::optional<QRectF> textFrame;
    std::optional<std::pair<AXElement, QRectF>> firstPlaced;
    for (const Piece& piece : std::as_const(message.pieces)) {
        const std::optional<QRectF> frame = ax_.frame(piece.element);
        if (!frame)
            continue; // drawn nowhere, such as an empty label
        if (Accessibility::isUnmeasured(*frame)) {
            // Its side decides its mark, and its place whether it is in the column at all: without
            // them the read would be a guess. A browser measures a text a moment after laying it out.
            state.unplaced = true;
            return;
        }
        textFrame = textFrame ? textFrame->united(*frame) : *frame;
        if (!firstPlaced)
            firstPlaced = std::pair{piece.element, *frame};
    }
    if (!textFrame)
        return;
    const double mid = textFrame->center().x();
    if (mid < state.bandMin || mid > state.bandMax)
        return; // outside the column, such as the list of chats beside it
    if (message.besideField && state.fieldFrame && state.fieldFrame->contains(textFrame->center()))
        return; // drawn over the box from beside it, such as a placeholder of its own
    // A message's block spans its bubble, whose side is the message's side whatever the width of
    // its text; a block as wide as the column (a header's line) leaves the side to the text.
    const std::optional<QRectF> block = message.block ? ax_.frame(*message.block) : std::nullopt;
    QString mark;
    if (block && !Accessibility::isUnmeasured(*block) && block->contains(textFrame->center()))
        mark = sideMark(*block, state);
    if (mark.isEmpty())
        mark = sideMark(*textFrame, state);
    state.lines.append(mark + text);
    state.placed.append(*firstPlaced);
}

// The mark of a frame by the room it leaves on either side of the band; none when neither side is
// clearly nearer.
QString ChatContext::sideMark(const QRectF& frame, const Walk& state)
{
    const double roomLeft = frame.left() - state.bandMin;
    const double roomRight = state.bandMax - frame.right();
    if (roomLeft + sideThreshold < roomRight)
        return customerMark;
    if (roomRight + sideThreshold < roomLeft)
        return youMark;
    return QString();
}

namespace {

// The code point at `at` (a surrogate pair read whole) and its length in UTF-16 units.
std::pair<char32_t, qsizetype> codePointAt(QStringView text, qsizetype at)
{
    if (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(text[at], text[at + 1]), 2};
    return {text[at].unicode(), 1};
}

// A run of decimal digits of any script: how many, and where it ends.
struct Digits {
    int count = 0;
    qsizetype end = 0;
};

Digits digitsFrom(QStringView text, qsizetype at, int most = std::numeric_limits<int>::max())
{
    Digits digits{0, at};
    while (digits.count < most && digits.end < text.size()) {
        const auto [codePoint, length] = codePointAt(text, digits.end);
        if (!QChar::isDigit(codePoint))
            break;
        ++digits.count;
        digits.end += length;
    }
    return digits;
}

bool isDigits(QStringView text)
{
    const Digits digits = digitsFrom(text, 0);
    return digits.count > 0 && digits.end == text.size();
}

// "9:41", "09:41 PM", "9:41am": one or two digits, a colon, two digits, then AM or PM in one case.
bool isClock(QStringView text)
{
    const Digits hours = digitsFrom(text, 0, 3);
    if (hours.count < 1 || hours.count > 2 || !text.mid(hours.end).startsWith(u':'))
        return false;
    const Digits minutes = digitsFrom(text, hours.end + 1, 3);
    if (minutes.count != 2)
        return false;
    QStringView rest = text.mid(minutes.end);
    if (rest.isEmpty())
        return true;
    if (rest.startsWith(u' '))
        rest = rest.mid(1);
    return rest == u"AM" || rest == u"PM" || rest == u"am" || rest == u"pm";
}

// The notice at the top of every chat (already lower case).
bool isEncryptionNotice(const QString& lower)
{
    return (lower.startsWith(u"messages and calls are end-to-end encrypted") ||
            lower.startsWith(u"messages are end-to-end encrypted"));
}

// "3 unread messages", "1 unread message" (already lower case).
bool isUnreadCount(QStringView lower)
{
    const Digits count = digitsFrom(lower, 0);
    if (count.count == 0)
        return false;
    const QStringView rest = lower.mid(count.end);
    return rest == u" unread messages" || rest == u" unread message";
}

} // namespace

bool ChatContext::isNoise(const QString& text)
{
    static const QStringList furniture = {
        QStringLiteral("online"),
        QStringLiteral("typing\u2026"),
        QStringLiteral("typing..."),
        QStringLiteral("recording audio\u2026"),
        QStringLiteral("click here for contact info"),
    };
    // Delivery ticks by their labels, as they are written.
    static const QStringList ticks = {
        QStringLiteral("Sent"),    QStringLiteral("Delivered"), QStringLiteral("Read"),
        QStringLiteral("Pending"), QStringLiteral("Played"),
    };
    if (isClock(text) || isDigits(text) || ticks.contains(text))
        return true;
    const QString lower = text.toLower();
    return furniture.contains(lower) || isUnreadCount(lower) || isEncryptionNotice(lower);
}
