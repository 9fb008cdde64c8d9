#include "platform/atspi/AtspiTreeChannel.h"

#include "platform/atspi/AtspiCalls.h"
#include "platform/atspi/AtspiElement.h"
#include "platform/atspi/AtspiTextRuns.h"

using namespace AtspiCalls;

namespace {

// Calls asked of each element by RoleCountAndFolding.
constexpr size_t foldingCalls = 5;

// Gecko folds an element's text into it unless it is a text leaf, a field or editable; its
// children are then in that text, which only an element with hypertext has.
bool foldsText(AtspiRole role, bool hypertext, bool editable)
{
    return hypertext && !editable && !AtspiElement::isStaticTextRole(role) && role != ATSPI_ROLE_ENTRY &&
           role != ATSPI_ROLE_PASSWORD_TEXT;
}

std::optional<AtspiTextRuns::TextRun> runOf(const QString& path)
{
    return AtspiTextRuns::textRunOf(AXElement{QString(), path, {}});
}

QByteArray hostOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('#'))).toUtf8();
}

} // namespace

AtspiTreeChannel::~AtspiTreeChannel()
{
    dropPeer();
}

void AtspiTreeChannel::target(DBusConnection* bus, const char* busName)
{
    if (busName_ != busName) {
        clear();
        busName_ = busName;
    }
    if (!connection_)
        connection_ = bus;
}

void AtspiTreeChannel::close()
{
    dropPeer();
    peerTried_ = false;
}

void AtspiTreeChannel::clear()
{
    close();
    connection_ = nullptr;
    busName_.clear();
}

// Calls of a walk go over the application's own socket when it has one, else over the bus.
AtspiTreeChannel::Route AtspiTreeChannel::callConnection()
{
    Route route;
    if (!peer_ && !peerTried_ && !withoutPeer_.contains(busName_)) {
        peerTried_ = true;
        const Peer opened = openPeer(connection_, busName_, timeoutMs_);
        peer_ = opened.peer;
        if (!peer_ && !opened.unanswered)
            withoutPeer_.insert(busName_);
        route.unanswered = opened.unanswered;
    }
    route.connection = peer_ ? peer_ : connection_;
    return route;
}

bool AtspiTreeChannel::callsDone(bool unanswered)
{
    if (peer_ && !dbus_connection_get_is_connected(peer_)) {
        // The socket broke (or never worked): what failed with it says nothing of the
        // application, whose calls go over the bus from now on.
        withoutPeer_.insert(busName_);
        dropPeer();
        return false;
    }
    if (peer_)
        dropQueuedMessages(peer_);
    return unanswered;
}

void AtspiTreeChannel::dropPeer()
{
    if (peer_)
        closePeer(peer_);
    peer_ = nullptr;
}

template <typename Add, typename Use> bool AtspiTreeChannel::batch(const Add& add, const Use& use)
{
    const Route route = callConnection();
    Pipeline pipeline(route.connection, busName_, timeoutMs_);
    add(pipeline);
    pipeline.collect(use);
    return callsDone(pipeline.unanswered()) || route.unanswered;
}

AtspiTreeSource::ElementAnswers AtspiTreeChannel::readElements(ElementQuestion question,
                                                               const QStringList& paths,
                                                               const std::vector<qsizetype>& indices)
{
    ElementAnswers read;
    read.answers.resize(size_t(paths.size()));
    if (paths.isEmpty())
        return read;
    const auto add = [&](Pipeline& pipeline) {
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const QByteArray object = paths[i].toUtf8();
            switch (question) {
            case ElementQuestion::RoleAndCount:
                pipeline.call(object, "org.a11y.atspi.Accessible", "GetRole");
                callChildCount(pipeline, object);
                break;
            case ElementQuestion::Count:
                callChildCount(pipeline, object);
                break;
            case ElementQuestion::Children:
                pipeline.call(object, "org.a11y.atspi.Accessible", "GetChildren");
                break;
            case ElementQuestion::ChildAt:
                callChildAt(pipeline, object, int(indices[size_t(i)]));
                break;
            case ElementQuestion::RoleCountAndFolding:
                pipeline.call(object, "org.a11y.atspi.Accessible", "GetRole");
                callChildCount(pipeline, object);
                pipeline.call(object, "org.a11y.atspi.Accessible", "GetInterfaces");
                pipeline.call(object, "org.a11y.atspi.Accessible", "GetState");
                callCharacterCount(pipeline, object);
                break;
            case ElementQuestion::Text:
                callText(pipeline, object, 0, int(indices[size_t(i)]));
                break;
            }
        }
    };
    std::vector<std::optional<AtspiRole>> roles(
        question == ElementQuestion::RoleCountAndFolding ? paths.size() : 0);
    std::vector<bool> hypertext(roles.size());
    std::vector<bool> editable(roles.size());
    const auto use = [&](size_t index, DBusMessage* reply) {
        switch (question) {
        case ElementQuestion::RoleAndCount:
            if (index % 2 == 0)
                read.answers[index / 2].role = walkRole(reply);
            else
                read.answers[index / 2].count = intInVariant(reply);
            break;
        case ElementQuestion::Count:
            read.answers[index].count = intInVariant(reply);
            break;
        case ElementQuestion::Children:
            read.answers[index].children = childPaths(reply);
            break;
        case ElementQuestion::ChildAt:
            read.answers[index].child = objectPath(reply);
            break;
        case ElementQuestion::RoleCountAndFolding: {
            ElementAnswer& answer = read.answers[index / foldingCalls];
            const size_t element = index / foldingCalls;
            switch (index % foldingCalls) {
            case 0:
                roles[element] = role(reply);
                answer.role = walkRole(reply);
                break;
            case 1:
                answer.count = intInVariant(reply);
                break;
            case 2:
                hypertext[element] = stringList(reply)
                                         .value_or(QStringList())
                                         .contains(QStringLiteral("org.a11y.atspi.Hypertext"));
                break;
            case 3:
                editable[element] = hasState(reply, ATSPI_STATE_EDITABLE).value_or(false);
                break;
            case 4:
                answer.characters = intInVariant(reply);
                break;
            }
            break;
        }
        case ElementQuestion::Text:
            read.answers[index].text = stringReply(reply);
            break;
        }
    };
    read.unanswered = batch(add, use);
    for (size_t i = 0; i < roles.size(); ++i) {
        if (!roles[i])
            continue;
        read.answers[i].foldsText = foldsText(*roles[i], hypertext[i], editable[i]);
        read.answers[i].presentational = AtspiTextRuns::childrenArePresentational(*roles[i]);
    }
    return read;
}

AtspiTreeSource::TextAnswers AtspiTreeChannel::readTexts(TextQuestion question, const QStringList& paths)
{
    TextAnswers read;
    read.answers.resize(size_t(paths.size()));
    if (paths.isEmpty())
        return read;
    // Each call's path and whether it measures a run's head; a run is measured from its host.
    struct Call {
        size_t path;
        bool run;  // a Text interface answer
        bool head; // of the run's characters before its last
    };
    std::vector<Call> calls;
    std::vector<std::optional<QRectF>> heads(size_t(paths.size()));
    const auto add = [&](Pipeline& pipeline) {
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const QString& path = paths[i];
            const std::optional<AtspiTextRuns::TextRun> run =
                question == TextQuestion::Names ? std::nullopt : runOf(path);
            if (!run) {
                calls.push_back({size_t(i), false, false});
                if (question == TextQuestion::Names)
                    callName(pipeline, path.toUtf8());
                else
                    callExtents(pipeline, path.toUtf8());
                continue;
            }
            const std::optional<AtspiTextRuns::RunMeasure> measure = AtspiTextRuns::measureOf(*run);
            if (!measure)
                continue; // an empty run has no place
            calls.push_back({size_t(i), true, false});
            callCharacterExtents(pipeline, hostOf(path), measure->lastCharacter);
            if (measure->head) {
                calls.push_back({size_t(i), true, true});
                callRangeExtents(pipeline, hostOf(path), measure->head->start, measure->head->end);
            }
        }
    };
    const auto use = [&](size_t index, DBusMessage* reply) {
        const Call& call = calls[index];
        TextAnswer& answer = read.answers[call.path];
        if (call.head) {
            heads[call.path] = fourIntegers(reply);
            return;
        }
        answer.answered = reply != nullptr;
        if (question == TextQuestion::Names)
            answer.name = stringInVariant(reply);
        else
            answer.extents = call.run ? fourIntegers(reply) : rectangle(reply);
    };
    if (question != TextQuestion::ExtentsAfterEvents) {
        read.unanswered = batch(add, use);
    } else {
        // Over the bus: events the application sent before answering are queued there ahead of the
        // answers, so a message still waiting to be dispatched may be a change not yet noted.
        Pipeline pipeline(connection_, busName_, timeoutMs_);
        add(pipeline);
        pipeline.collect(use);
        read.unanswered = pipeline.unanswered();
        read.eventsPending = !read.unanswered && !eventsDispatched(connection_);
    }
    if (!read.unanswered && question != TextQuestion::Names)
        placeRuns(paths, heads, read);
    return read;
}

// The runs' measures united, and a run that stays unmeasured past its grace placed where its host is.
void AtspiTreeChannel::placeRuns(const QStringList& paths, const std::vector<std::optional<QRectF>>& heads,
                                 TextAnswers& read)
{
    QStringList hosts;
    std::vector<size_t> placedByHost;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const std::optional<AtspiTextRuns::TextRun> run = runOf(paths[i]);
        if (!run)
            continue;
        TextAnswer& answer = read.answers[size_t(i)];
        const std::optional<AtspiTextRuns::RunMeasure> measure = AtspiTextRuns::measureOf(*run);
        if (!measure) {
            answer.answered = true;
            continue;
        }
        const std::optional<QRectF> measured =
            AtspiTextRuns::unitedExtents(answer.extents, heads[size_t(i)], measure->head.has_value());
        bool byHost = false;
        answer.extents = AtspiTextRuns::placedRun(QString::fromUtf8(busName_) + paths[i], measured, [&] {
            byHost = true;
            return std::optional<QRectF>();
        });
        answer.answered = true;
        if (byHost) {
            hosts.append(QString::fromUtf8(hostOf(paths[i])));
            placedByHost.push_back(size_t(i));
        }
    }
    if (hosts.isEmpty())
        return;
    std::vector<std::optional<QRectF>> places(placedByHost.size());
    read.unanswered = batch(
        [&](Pipeline& pipeline) {
            for (const QString& host : std::as_const(hosts))
                callExtents(pipeline, host.toUtf8());
        },
        [&](size_t index, DBusMessage* reply) { places[index] = rectangle(reply); });
    for (size_t i = 0; i < placedByHost.size(); ++i)
        read.answers[placedByHost[i]].extents = places[i];
}
