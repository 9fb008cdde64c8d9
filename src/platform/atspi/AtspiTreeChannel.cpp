#include "platform/atspi/AtspiTreeChannel.h"

#include "platform/atspi/AtspiCalls.h"

using namespace AtspiCalls;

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
            }
        }
    };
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
        }
    };
    read.unanswered = batch(add, use);
    return read;
}

AtspiTreeSource::TextAnswers AtspiTreeChannel::readTexts(TextQuestion question, const QStringList& paths)
{
    TextAnswers read;
    read.answers.resize(size_t(paths.size()));
    if (paths.isEmpty())
        return read;
    const auto add = [&](Pipeline& pipeline) {
        for (const QString& path : paths) {
            if (question == TextQuestion::Names)
                callName(pipeline, path.toUtf8());
            else
                callExtents(pipeline, path.toUtf8());
        }
    };
    const auto use = [&](size_t index, DBusMessage* reply) {
        TextAnswer& answer = read.answers[index];
        answer.answered = reply != nullptr;
        if (question == TextQuestion::Names)
            answer.name = stringInVariant(reply);
        else
            answer.extents = rectangle(reply);
    };
    if (question != TextQuestion::ExtentsAfterEvents) {
        read.unanswered = batch(add, use);
        return read;
    }
    // Over the bus: events the application sent before answering are queued there ahead of the
    // answers, so a message still waiting to be dispatched may be a change not yet noted.
    Pipeline pipeline(connection_, busName_, timeoutMs_);
    add(pipeline);
    pipeline.collect(use);
    read.unanswered = pipeline.unanswered();
    read.eventsPending = !read.unanswered && !eventsDispatched(connection_);
    return read;
}
