#include "ax/Inspection.h"

#include "ax/SessionAdvice.h"

#include <QJsonValue>

namespace {

const int webAreaSearchNodes = 3000;

enum class WebArea { withContent, empty, none, unknown };

// Depth-first search under `root` for the elements of role "AXWebArea": whether one has
// children, all are empty, there is none, or the search ran out of budget first.
WebArea findWebArea(AXText& ax, const AXElement& root, int& budget)
{
    if (--budget < 0)
        return WebArea::unknown;
    const std::optional<QList<AXElement>> children =
        ax.attribute<QList<AXElement>>(root, QStringLiteral("AXChildren"));
    if (ax.attribute<QString>(root, QStringLiteral("AXRole")) == QStringLiteral("AXWebArea"))
        return children && !children->isEmpty() ? WebArea::withContent : WebArea::empty;
    WebArea found = WebArea::none;
    for (const AXElement& child : children.value_or(QList<AXElement>())) {
        const WebArea below = findWebArea(ax, child, budget);
        if (below == WebArea::withContent || below == WebArea::unknown)
            return below;
        if (below == WebArea::empty)
            found = WebArea::empty;
    }
    return found;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

Inspection Inspection::of(Desktop& desktop, const AXElement& element)
{
    AXText ax(desktop);
    ChatContext chat(desktop);
    Inspection result;
    result.role = ax.attribute<QString>(element, QStringLiteral("AXRole")).value_or(QString());
    result.pid = desktop.accessibility.pid(element);
    if (const std::optional<RunningApp> app = desktop.apps.application(result.pid)) {
        result.app = app->name;
        result.appId = app->identifier;
    }
    result.isTextElement = ax.isTextElement(element);
    result.isBrowserUIField = ax.isBrowserUIField(element);
    result.isChatApp = chat.isChatApp(element);
    if (const std::optional<QString> value = ax.attribute<QString>(element, QStringLiteral("AXValue"))) {
        result.isEmpty = ax.showsNoText(element, *value);
        result.draft = *result.isEmpty ? QString() : *value;
    }
    result.frame = ax.frame(element);
    result.readConversation(desktop, element);
    result.emptyWebTree = ax.isBrowserApp(element) && hasEmptyWebArea(desktop, element);
    result.emptyClientWebTree = isClientWithEmptyWebTree(desktop, element);
    const DisplaySession::Kind session = desktop.session.kind();
    const DisplaySession::Backend backend = desktop.session.backendOf(result.pid);
    result.sessionType = SessionAdvice::sessionName(session);
    result.displayBackend = SessionAdvice::backendName(backend);
    if (DisplaySession::isWayland(session) && backend == DisplaySession::Backend::x11)
        result.displayBackend = QStringLiteral("x11 (XWayland)");
    result.engineActive = desktop.inputMethod.isActive();
    result.caret = desktop.inputMethod.caret();
    result.advice = SessionAdvice::text(SessionAdvice::forField(session, backend, desktop.inputMethod));
    return result;
}

void Inspection::readConversation(Desktop& desktop, const AXElement& element)
{
    ChatContext chat(desktop);
    conversation = chat.extract(element);
    conversationIncomplete = chat.lastReadWasIncomplete();
}

bool Inspection::hasEmptyWebArea(Desktop& desktop, const AXElement& element)
{
    AXText ax(desktop);
    ChatContext chat(desktop);
    std::optional<AXElement> root = chat.containingWindow(element);
    if (!root)
        root = element;
    int budget = webAreaSearchNodes;
    const WebArea found = findWebArea(ax, *root, budget);
    return found == WebArea::empty || found == WebArea::none;
}

bool Inspection::isClientWithEmptyWebTree(Desktop& desktop, const AXElement& element)
{
    const std::optional<RunningApp> app = desktop.apps.application(desktop.accessibility.pid(element));
    return app && ChatContext::isChatClient(*app) && hasEmptyWebArea(desktop, element);
}

QJsonObject Inspection::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("role"), role);
    json.insert(QStringLiteral("app"), app);
    json.insert(QStringLiteral("appId"), appId);
    json.insert(QStringLiteral("pid"), pid);
    json.insert(QStringLiteral("isTextElement"), isTextElement);
    json.insert(QStringLiteral("isBrowserUIField"), isBrowserUIField);
    json.insert(QStringLiteral("isChatApp"), isChatApp);
    json.insert(QStringLiteral("isEmpty"), isEmpty ? QJsonValue(*isEmpty) : QJsonValue());
    json.insert(QStringLiteral("draft"), draft ? QJsonValue(*draft) : QJsonValue());
    if (frame) {
        json.insert(QStringLiteral("frame"), QJsonObject{{QStringLiteral("x"), frame->x()},
                                                         {QStringLiteral("y"), frame->y()},
                                                         {QStringLiteral("width"), frame->width()},
                                                         {QStringLiteral("height"), frame->height()}});
    } else {
        json.insert(QStringLiteral("frame"), QJsonValue::Null);
    }
    json.insert(QStringLiteral("sessionType"), sessionType);
    json.insert(QStringLiteral("displayBackend"), displayBackend);
    json.insert(QStringLiteral("engineActive"), engineActive);
    json.insert(QStringLiteral("caret"),
                caret ? QJsonValue(QJsonObject{{QStringLiteral("x"), caret->x()},
                                               {QStringLiteral("y"), caret->y()},
                                               {QStringLiteral("width"), caret->width()},
                                               {QStringLiteral("height"), caret->height()}})
                      : QJsonValue());
    json.insert(QStringLiteral("advice"), advice.isEmpty() ? QJsonValue() : QJsonValue(advice));
    if (conversation) {
        json.insert(QStringLiteral("conversation"),
                    QJsonObject{{QStringLiteral("text"), conversation->text},
                                {QStringLiteral("lines"), conversation->lines}});
    } else {
        json.insert(QStringLiteral("conversation"), QJsonValue::Null);
    }
    return json;
}

QString Inspection::toText() const
{
    QString text;
    text += QStringLiteral("role: %1\n").arg(role.isEmpty() ? QStringLiteral("(none)") : role);
    text +=
        QStringLiteral("app: %1 (%2)\n").arg(app, appId.isEmpty() ? QStringLiteral("no identifier") : appId);
    text += QStringLiteral("pid: %1\n").arg(pid);
    text += QStringLiteral("isTextElement: %1\n").arg(yesNo(isTextElement));
    text += QStringLiteral("isBrowserUIField: %1\n").arg(yesNo(isBrowserUIField));
    text += QStringLiteral("isChatApp: %1\n").arg(yesNo(isChatApp));
    text += QStringLiteral("isEmpty: %1\n").arg(isEmpty ? yesNo(*isEmpty) : QStringLiteral("(unreadable)"));
    if (draft && !draft->isEmpty())
        text += QStringLiteral("draft: %1\n").arg(*draft);
    if (frame)
        text += QStringLiteral("frame: x %1, y %2, width %3, height %4\n")
                    .arg(frame->x())
                    .arg(frame->y())
                    .arg(frame->width())
                    .arg(frame->height());
    else
        text += QStringLiteral("frame: (unreadable)\n");
    text += QStringLiteral("session: %1\n").arg(sessionType);
    text += QStringLiteral("displayBackend: %1\n").arg(displayBackend);
    text += QStringLiteral("engineActive: %1\n").arg(yesNo(engineActive));
    if (caret)
        text += QStringLiteral("caret: x %1, y %2, width %3, height %4\n")
                    .arg(caret->x())
                    .arg(caret->y())
                    .arg(caret->width())
                    .arg(caret->height());
    else
        text += QStringLiteral("caret: (none reported)\n");
    if (conversation)
        text +=
            QStringLiteral("conversation (%1 lines):\n%2\n").arg(conversation->lines).arg(conversation->text);
    else
        text += QStringLiteral("conversation: none\n");
    return text;
}
