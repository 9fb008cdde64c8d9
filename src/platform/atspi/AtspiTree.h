#pragma once

#include "platform/Accessibility.h"
#include "platform/atspi/AtspiTreeSource.h"

#include <QByteArray>
#include <QHash>
#include <QRectF>
#include <QSet>

#include <optional>
#include <vector>

// The tree of a static-text walk, read from an AtspiTreeSource as the walk goes, from its end:
// each step reads the roles, children counts and short children lists of the next elements the
// walk reaches (a batch that grows as the walk goes on; a long list is read child by child from
// its end), and, as the walk asks for them, the static texts' names and extents. A walk that stops
// early (it keeps only the newest lines) reads only that part.
//
// The tree, names and extents are kept for the next walk of the same root. The application's
// events since then say what to read again: children of the elements whose children changed
// (the new elements are read when the walk reaches them), names of texts that changed, extents
// when anything moved. What the events cannot tell (too many of them, one of an unknown kind, an
// answer that does not fit the tree) has the tree read whole.
class AtspiTree {
public:
    explicit AtspiTree(AtspiTreeSource& source) : source_(source) {}
    AtspiTree(const AtspiTree&) = delete;
    AtspiTree& operator=(const AtspiTree&) = delete;

    // The walk's order (Accessibility::beginTreeRead) under `root` of the application `busName`,
    // the subtree under `skippedPath` left out: its beginning, more() for what follows
    // (Accessibility::continueTreeRead). nullopt when the tree could not be read.
    // With `textRuns`, the application folds text into its elements (AtspiTextRuns): the walk has
    // their runs between their children, named from their text.
    std::optional<QList<AXWalkNode>> read(QByteArrayView busName, const AXElement& root,
                                          const QString& skippedPath, int maxNodes, int maxDepth,
                                          bool textRuns = false);
    std::optional<QList<AXWalkNode>> more();
    // During a walk: moves whenever the tree or an answer may have changed since the last walk.
    std::optional<quint64> generation() const
    {
        return walking_ ? std::optional<quint64>(generation_) : std::nullopt;
    }
    // An event of any application (its D-Bus name), by its AT-SPI type, from the element at `path`.
    void noteEvent(const char* busName, const char* type, const char* path);
    // The walk is over: answers stop until the next read, the tree is kept for it.
    void endWalk() { walking_ = false; }
    // Forgets everything.
    void clear();
    // Whether a batch of the last read, more or prefetch ran into the time-out.
    bool stalled() const { return stalled_; }
    // The application being read.
    const QByteArray& busName() const { return busName_; }

    // How the reads so far were answered, for benchmarks.
    struct Counts {
        int whole = 0;   // read whole
        int updated = 0; // the kept tree brought up to date
        int kept = 0;    // the kept tree as it was
    };
    Counts counts() const { return counts_; }

    // Fetches these elements' names, extents or both together.
    void prefetch(const QList<AXElement>& elements, bool names, bool extents);
    // Answers for the elements of the last read: outer nullopt when the element is not one of them
    // or was not fetched (read it live), else the name or extents that a single read gives.
    std::optional<std::optional<QString>> name(const AXElement& element);
    std::optional<std::optional<QRectF>> extents(const AXElement& element);

private:
    struct Node {
        AXElement element;
        bool known = false; // role and children read
        AXWalkRole role = AXWalkRole::other;
        QStringList children; // an empty path: a child not read yet (of a long list)
        bool named = false;
        std::optional<QString> name;
        bool placed = false;
        std::optional<QRectF> extents;
        bool folds = false; // its text holds its children and runs
        bool run = false;   // a run of its parent's text
        // Of a folding element: the index among its own children of each entry of `children`
        // (-1 for a run).
        std::vector<int> childIndices;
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
        bool textRuns = false;
        std::optional<QRectF> rootExtents;
        QList<AXWalkNode> order; // given so far in this walk (the last walk's, until the next begins)
        std::vector<Step> steps;
        bool begun = false;
        qsizetype batch = 0; // elements read in the next step
    };
    enum class Outcome { Done, Unanswered, ReadWhole };
    struct Update {
        Outcome outcome = Outcome::Done;
        bool changed = false; // there was anything to bring
    };
    struct Recheck {
        Outcome outcome = Outcome::Done;
        bool moved = false;
    };
    struct Lists {
        Outcome outcome = Outcome::Done;
        std::vector<QStringList> lists; // in the order asked
    };
    // The next elements, in the walk's order, that were not read yet.
    struct Ahead {
        QStringList listParents;            // children of long lists not read yet: their parents
        std::vector<qsizetype> listIndices; // and their indices
        QStringList elements;               // elements not read yet
    };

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

    void forget();
    std::optional<QList<AXWalkNode>> readWhole(QByteArrayView busName, const AXElement& root,
                                               const QString& skippedPath, int maxNodes, int maxDepth,
                                               bool textRuns);
    Update update(size_t seen);
    Recheck recheckExtents();
    void forgetPlaces();
    void remeasure();
    Outcome applyChanges(const std::vector<Change>& changes);
    Outcome replaceChildren(const QStringList& parents);
    Lists readChildren(const QStringList& parents);
    void forgetSubtree(const QString& path, const QSet<QString>& kept);
    void staticsUnder(const QString& path, QStringList& found, int depth, qsizetype& left) const;
    // The next part of the walk's order; nullopt when a step could not be read.
    void beginOrder();
    std::optional<QList<AXWalkNode>> nextPart();
    void visit(const QString& path, int depth, QList<AXWalkNode>& part);
    Ahead unreadAhead(qsizetype room) const;
    Outcome readStep(const Ahead& ahead);
    Outcome readElements(const QStringList& paths);
    Outcome rereadHosts(const QStringList& hosts);
    void setChildren(Node& node, const QString& path, int count, const std::optional<QStringList>& list,
                     const std::optional<QString>& text);
    // One batch of questions to the source; a time-out in it stalls the operation.
    AtspiTreeSource::ElementAnswers ask(AtspiTreeSource::ElementQuestion question, const QStringList& paths,
                                        const std::vector<qsizetype>& indices = {});
    AtspiTreeSource::TextAnswers ask(AtspiTreeSource::TextQuestion question, const QStringList& paths);
    void dropChanges(size_t count);
    void fetch(AtspiTreeSource::TextQuestion question, const std::vector<Node*>& texts);
    Node* readNode(const AXElement& element);

    AtspiTreeSource& source_;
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
