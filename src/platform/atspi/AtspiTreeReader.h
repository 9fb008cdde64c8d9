#pragma once

#include "platform/Accessibility.h"

#include <QHash>
#include <QRectF>
#include <QSet>

#include <optional>
#include <vector>

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _AtspiEvent AtspiEvent;
typedef struct DBusConnection DBusConnection;

// Reads a subtree for a static-text walk with a few dozen round trips instead of several per
// element, pipelined over the application's own socket: the tree is read as the walk goes, from
// its end, each step reading the roles, children counts and short children lists of the next
// elements the walk reaches (a batch that grows as the walk goes on; a long list is read child
// by child from its end), and, as the walk asks for them, the static texts' names and extents.
// A walk that stops early (it keeps only the newest lines) reads only that part.
//
// The tree, names and extents are kept for the next walk of the same root. The application's
// events since then say what to read again: children of the elements whose children changed
// (the new elements are read when the walk reaches them), names of texts that changed, extents
// when anything moved.
class AtspiTreeReader {
public:
    explicit AtspiTreeReader(int timeoutMs) : timeoutMs_(timeoutMs) {}
    ~AtspiTreeReader();
    AtspiTreeReader(const AtspiTreeReader&) = delete;
    AtspiTreeReader& operator=(const AtspiTreeReader&) = delete;

    // The walk's order (Accessibility::beginTreeRead), the subtree under `skippedPath` left out:
    // its beginning, more() for what follows (Accessibility::continueTreeRead).
    std::optional<QList<AXWalkNode>> read(AtspiAccessible* root, const QString& skippedPath, int maxNodes,
                                          int maxDepth);
    std::optional<QList<AXWalkNode>> more();
    // During a walk: moves whenever the tree or an answer may have changed since the last walk.
    std::optional<quint64> generation() const
    {
        return walking_ ? std::optional<quint64>(generation_) : std::nullopt;
    }
    // Every object and document event of every application, as it is dispatched.
    void noteEvent(const AtspiEvent* event);
    // The walk is over: answers stop until the next read, the tree is kept for it.
    void endWalk();
    // Forgets everything.
    void clear();
    // Whether a call of the last read or prefetch ran into the time-out: the application is not answering.
    bool stalled() const { return stalled_; }
    // The application being read (its D-Bus name).
    QString busName() const { return QString::fromUtf8(busName_); }

    // How the reads so far were answered, for benchmarks.
    struct Counts {
        int whole = 0;   // read whole
        int updated = 0; // the kept tree brought up to date
        int kept = 0;    // the kept tree as it was
    };
    Counts counts() const { return counts_; }

    // Fetches these static texts' attributes (Value, Position/Size) together.
    void prefetch(const QList<AXElement>& elements, AXAttributes attributes);
    // Answers for the static texts of the last read: outer nullopt when the element is not one of
    // them or was not fetched (read it live), else the value or frame that a single read gives.
    std::optional<std::optional<QString>> value(const AXElement& element);
    std::optional<std::optional<QRectF>> frame(const AXElement& element);

private:
    struct Node {
        AXElement element;
        bool known = false; // role and children read
        bool isStatic = false;
        QStringList children; // an empty path: a child not read yet (of a long list)
        bool named = false;
        std::optional<QString> name;
        bool placed = false;
        std::optional<QRectF> extents;
    };
    struct Change {
        enum Kind { Children, Text, Name, Moved, Unknown } kind;
        QString path;
    };
    // Where the walk's order stands: an element whose children are being visited, from the last.
    struct Step {
        QString path;
        int depth = 0;
        qsizetype next = 0; // the index of the next child to visit, counting down
    };
    struct Read {
        QString rootPath;
        QString skippedPath;
        int maxNodes = 0;
        int maxDepth = 0;
        std::optional<QRectF> rootExtents;
        QList<AXWalkNode> order; // given so far in this walk (the last walk's, until the next begins)
        std::vector<Step> steps;
        bool begun = false;
        qsizetype batch = 0; // elements read in the next step
    };
    enum class Outcome { Done, Unanswered, ReadWhole };

    // How many of the last placed static texts are checked before extents are reused.
    static constexpr size_t recheckedTexts = 16;
    // More changes than these between two reads: reading the tree whole is as quick.
    static constexpr size_t maxChanges = 4096;
    static constexpr qsizetype maxChangedParents = 64;
    // Elements whose roles and children one step reads: the first few, then twice as many each time.
    static constexpr qsizetype firstBatch = 64;
    static constexpr qsizetype largestBatch = 1024;
    // Order given in one part at least (unless it ends).
    static constexpr qsizetype partSize = 128;
    // Longer children lists are read child by child as the walk reaches them: an application
    // takes long to list hundreds of children, and a walk from the end needs the last few.
    static constexpr int shortList = 16;
    // More elements kept than these (a long list's children that left are kept until then): the
    // next read starts from nothing.
    static constexpr qsizetype maxKeptNodes = 20000;
    static constexpr int maxTreeDepth = 512;

    static std::optional<Change::Kind> kindOf(const char* type);

    std::optional<QList<AXWalkNode>> readWhole(AtspiAccessible* root, const QString& skippedPath,
                                               int maxNodes, int maxDepth);
    Outcome update(size_t seen, bool& changed);
    Outcome recheckExtents(bool& moved);
    void forgetPlaces();
    Outcome applyChanges(const std::vector<Change>& changes);
    Outcome replaceChildren(const QStringList& parents);
    Outcome readChildren(const QStringList& parents, QHash<QString, QStringList>& lists);
    void forgetSubtree(const QString& path, const QSet<QString>& kept);
    void staticsUnder(const QString& path, QStringList& found, int depth) const;
    // The next part of the walk's order; nullopt when a step could not be read.
    void beginOrder();
    std::optional<QList<AXWalkNode>> nextPart();
    void visit(const QString& path, int depth, QList<AXWalkNode>& part);
    struct Ahead {
        std::vector<std::pair<QString, qsizetype>> slots; // children not read yet: parent, index
        QStringList elements;                             // elements not read yet
    };
    Ahead unreadAhead(qsizetype room) const;
    Outcome readStep(const Ahead& ahead);
    Outcome readElements(const QStringList& paths);
    Outcome readCounts(const QStringList& paths, std::vector<std::optional<int>>& counts);
    void dropChanges(size_t count);
    DBusConnection* callConnection();
    // After each batch: notes a time-out, drops what the peer sent unasked.
    void callsDone(bool unanswered);
    void dropPeer();
    void fetchNames(const std::vector<Node*>& texts);
    void fetchExtents(const std::vector<Node*>& texts);
    Node* staticNode(const AXElement& element);

    int timeoutMs_;
    DBusConnection* connection_ = nullptr; // the bus the application being read is on
    DBusConnection* peer_ = nullptr;       // the application's own socket, open during a walk
    bool peerTried_ = false;               // in this walk
    QSet<QByteArray> withoutPeer_;         // applications whose own socket is missing or broke
    bool stalled_ = false;
    QByteArray busName_;
    QHash<QString, Node> nodes_; // path -> element under the root (the root included)
    std::optional<Read> last_;
    std::vector<Change> changes_; // events from busName_ since the last read began
    bool changesLost_ = false;
    bool walking_ = false; // between read() and endWalk()
    Counts counts_;
    quint64 generation_ = 0;
};
