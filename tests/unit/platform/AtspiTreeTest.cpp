// The AT-SPI back end's kept tree on a fake application: the walk's order after the events that
// bring it up to date, and what it does with answers that stop or do not fit the tree.
#include "platform/atspi/AtspiTree.h"

#include "platform/atspi/AtspiTextRuns.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

namespace {

const char* const bus = ":1.7";

// An application's tree as it answers the kept tree's questions, each batch counted.
class FakeApp : public AtspiTreeSource {
public:
    struct Element {
        bool isStatic = false;
        QStringList children;
        QString name;
        QRectF extents;
    };
    QHash<QString, Element> elements;
    // Gecko's folding: an element's text, U+FFFC where each child stands; its runs are placed
    // along the element's top, a unit a character.
    QHash<QString, QString> texts;
    int batches = 0;
    int stallAt = -1;           // the batch that runs into the time-out
    bool eventsPending = false; // an event is still on its way when the extents are rechecked
    QString miscounted;         // counts one child more than it lists, once

    ElementAnswers readElements(ElementQuestion question, const QStringList& paths,
                                const std::vector<qsizetype>& indices) override
    {
        ElementAnswers read;
        read.answers.resize(size_t(paths.size()));
        if (batches++ == stallAt) {
            read.unanswered = true;
            return read;
        }
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const auto found = elements.constFind(paths[i]);
            if (found == elements.constEnd())
                continue; // gone: the call fails
            ElementAnswer& answer = read.answers[size_t(i)];
            const auto count = [&] {
                if (paths[i] != miscounted)
                    return int(found->children.size());
                miscounted.clear();
                return int(found->children.size()) + 1;
            };
            const qsizetype index = question == ElementQuestion::ChildAt || question == ElementQuestion::Text
                                        ? indices[size_t(i)]
                                        : 0;
            switch (question) {
            case ElementQuestion::RoleAndCount:
                answer.role = found->isStatic ? AXWalkRole::staticText : AXWalkRole::other;
                answer.count = count();
                break;
            case ElementQuestion::Count:
                answer.count = count();
                break;
            case ElementQuestion::Children:
                answer.children = found->children;
                break;
            case ElementQuestion::ChildAt:
                if (index < found->children.size())
                    answer.child = found->children[index];
                break;
            case ElementQuestion::RoleCountAndFolding:
                answer.role = found->isStatic ? AXWalkRole::staticText : AXWalkRole::other;
                answer.count = count();
                answer.foldsText = texts.contains(paths[i]);
                answer.characters = int(texts.value(paths[i]).toUcs4().size());
                break;
            case ElementQuestion::Text:
                if (texts.contains(paths[i]) && index == texts.value(paths[i]).toUcs4().size())
                    answer.text = texts.value(paths[i]);
                break;
            }
        }
        return read;
    }

    TextAnswers readTexts(TextQuestion question, const QStringList& paths) override
    {
        TextAnswers read;
        read.answers.resize(size_t(paths.size()));
        if (batches++ == stallAt) {
            read.unanswered = true;
            return read;
        }
        read.eventsPending = question == TextQuestion::ExtentsAfterEvents && eventsPending;
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const qsizetype marker = paths[i].indexOf(QStringLiteral("#run:"));
            if (marker >= 0) {
                if (question == TextQuestion::Names)
                    ADD_FAILURE() << "a run's name asked of the application: " << paths[i].toStdString();
                const auto host = elements.constFind(paths[i].left(marker));
                if (host == elements.constEnd() || !texts.contains(paths[i].left(marker)))
                    continue;
                read.answers[size_t(i)] = {true, std::nullopt, runExtents(*host, paths[i])};
                continue;
            }
            const auto found = elements.constFind(paths[i]);
            if (found == elements.constEnd())
                continue;
            TextAnswer& answer = read.answers[size_t(i)];
            answer.answered = true;
            if (question == TextQuestion::Names)
                answer.name = found->name;
            else
                answer.extents = found->extents;
        }
        return read;
    }

    // The walk's order from the application itself, as a walk read by read gives it: from the
    // end, each element before its children; the names and vertical places of the static texts.
    std::vector<std::string> walk(const QString& skipped, int maxNodes, int maxDepth) const
    {
        std::vector<std::string> lines;
        const std::function<void(const QString&, int)> visit = [&](const QString& path, int depth) {
            if (int(lines.size()) >= maxNodes)
                return;
            const Element& element = elements[path];
            lines.push_back(line(path, depth, element.isStatic && depth > 0, element.name, element.extents));
            if (path == skipped || depth >= maxDepth)
                return;
            const std::optional<QString> text =
                texts.contains(path) ? std::optional(texts.value(path)) : std::nullopt;
            if (!text) {
                for (qsizetype i = element.children.size() - 1; i >= 0; --i)
                    visit(element.children[i], depth + 1);
                return;
            }
            const QList<AtspiTextRuns::Slot> slots =
                AtspiTextRuns::slotsOf(text, int(element.children.size()), false);
            for (qsizetype i = slots.size() - 1; i >= 0 && int(lines.size()) < maxNodes; --i) {
                if (slots[i].child >= 0) {
                    visit(element.children[slots[i].child], depth + 1);
                    continue;
                }
                const QString run = AtspiTextRuns::runPath(path, slots[i].run);
                const QList<uint> characters = text->toUcs4();
                const QString part = QString::fromUcs4(
                    reinterpret_cast<const char32_t*>(characters.constData() + slots[i].run.start),
                    slots[i].run.end - slots[i].run.start);
                lines.push_back(line(run, depth + 1, true, part, runExtents(element, run)));
            }
        };
        visit(QStringLiteral("/doc"), 0);
        return lines;
    }

    static std::string line(const QString& path, int depth, bool isStatic, const std::optional<QString>& name,
                            const std::optional<QRectF>& extents)
    {
        std::string text = std::to_string(depth) + ' ' + path.toStdString();
        if (isStatic)
            text += " '" + name.value_or(QStringLiteral("?")).toStdString() + "' at " +
                    (extents ? std::to_string(int(extents->y())) : std::string("?"));
        return text;
    }

    static QRectF runExtents(const Element& host, const QString& runPath)
    {
        const std::optional<AtspiTextRuns::TextRun> run =
            AtspiTextRuns::textRunOf(AXElement{QString(), runPath, {}});
        return QRectF(host.extents.x() + run->start, host.extents.y(), run->end - run->start, 10);
    }

    void add(const QString& parent, const QString& path, const Element& element)
    {
        elements[parent].children.append(path);
        elements.insert(path, element);
    }
    void addMessage(int i)
    {
        const QString message = QStringLiteral("/m%1").arg(i);
        add(QStringLiteral("/log"), message, {});
        add(message, message + QStringLiteral("/t"),
            {true, {}, QStringLiteral("message %1").arg(i), QRectF(0, 10 * i, 300, 10)});
    }
};

// A chat page: a menu, a log of messages (a long list, read child by child) and the message box,
// whose subtree the walk leaves out.
FakeApp chatPage(int messages)
{
    FakeApp app;
    app.elements.insert(QStringLiteral("/doc"), {false, {}, {}, QRectF(0, 0, 800, 600)});
    app.add(QStringLiteral("/doc"), QStringLiteral("/nav"), {});
    app.add(QStringLiteral("/nav"), QStringLiteral("/nav/t"),
            {true, {}, QStringLiteral("Menu"), QRectF(0, 0, 50, 10)});
    app.add(QStringLiteral("/doc"), QStringLiteral("/log"), {});
    for (int i = 0; i < messages; ++i)
        app.addMessage(i);
    app.add(QStringLiteral("/doc"), QStringLiteral("/box"), {});
    app.add(QStringLiteral("/box"), QStringLiteral("/box/t"),
            {true, {}, QStringLiteral("draft"), QRectF(0, 590, 300, 10)});
    return app;
}

// One walk as the conversation read takes it: the order part by part, the static texts' names
// and extents fetched together; nullopt when the tree could not be read (the walk goes on read
// by read then).
struct Walker {
    FakeApp app = chatPage(70);
    AtspiTree tree{app};
    QString skipped = QStringLiteral("/box");
    int maxNodes = 2500;
    int maxDepth = 21;
    bool textRuns = false;

    std::optional<std::vector<std::string>> walk()
    {
        const AXElement root{QString::fromLatin1(bus), QStringLiteral("/doc"), {}};
        std::optional<QList<AXWalkNode>> part = tree.read(bus, root, skipped, maxNodes, maxDepth, textRuns);
        std::vector<std::string> lines;
        while (part && !part->isEmpty()) {
            QList<AXElement> texts;
            for (const AXWalkNode& node : std::as_const(*part)) {
                if (node.role == AXWalkRole::staticText)
                    texts.append(node.element);
            }
            tree.prefetch(texts, true, true);
            if (tree.stalled())
                break; // the application is not asked again for a while
            for (const AXWalkNode& node : std::as_const(*part)) {
                lines.push_back(FakeApp::line(node.element.path, node.depth,
                                              node.role == AXWalkRole::staticText,
                                              tree.name(node.element).value_or(std::nullopt),
                                              tree.extents(node.element).value_or(std::nullopt)));
            }
            part = tree.more();
        }
        tree.endWalk();
        if (!part || tree.stalled())
            return std::nullopt;
        return lines;
    }
    std::vector<std::string> expected() const { return app.walk(skipped, maxNodes, maxDepth); }
    void note(const char* type, const QString& path, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            tree.noteEvent(bus, type, path.toUtf8().constData());
    }
};

// How the walks so far were answered: read whole, the kept tree updated, the kept tree as it was.
using Counts = std::array<int, 3>;
Counts countsOf(const AtspiTree& tree)
{
    return {tree.counts().whole, tree.counts().updated, tree.counts().kept};
}

const Counts readWhole{2, 0, 0};
const Counts updated{1, 1, 0};
const Counts kept{1, 0, 1};

QString message(int i)
{
    return QStringLiteral("/m%1").arg(i);
}

// After a first walk, what the application changed and the events it sent; the second walk
// gives the order a walk read by read would, from the kept tree where the events tell what to
// read again, else from a tree read whole.
TEST(AtspiTreeTest, EventsBringTheKeptTreeUpToDateOrHaveItReadWhole)
{
    struct Case {
        const char* what;
        std::function<void(Walker&)> change;
        Counts counts;
    };
    const Case cases[] = {
        {"nothing", [](Walker&) {}, kept},
        {"events of another application, and of states",
         [](Walker& w) {
             w.tree.noteEvent(":1.8", "object:property-change:accessible-name", "/m69/t");
             w.note("object:state-changed:focused", message(69) + "/t");
         },
         kept},
        {"a message sent",
         [](Walker& w) {
             w.app.addMessage(70);
             w.note("object:children-changed:add", QStringLiteral("/log"));
         },
         updated},
        {"the newest message gone",
         [](Walker& w) {
             w.app.elements[QStringLiteral("/log")].children.removeLast();
             w.note("object:children-changed:remove", QStringLiteral("/log"));
         },
         updated},
        {"a message's text replaced",
         [](Walker& w) {
             w.app.elements[message(69)].children = {QStringLiteral("/new")};
             w.app.elements.insert(QStringLiteral("/new"),
                                   {true, {}, QStringLiteral("new"), QRectF(0, 700, 9, 9)});
             w.note("object:children-changed:add", message(69));
         },
         updated},
        {"a text renamed",
         [](Walker& w) {
             w.app.elements[message(3) + "/t"].name = QStringLiteral("renamed");
             w.note("object:property-change:accessible-name", message(3) + "/t");
         },
         updated},
        {"a message's text edited, the event from the message",
         [](Walker& w) {
             w.app.elements[message(68) + "/t"].name = QStringLiteral("edited");
             w.note("object:text-changed:insert", message(68));
         },
         updated},
        {"the page scrolled without an event",
         [](Walker& w) {
             for (int i = 0; i < 70; ++i)
                 w.app.elements[message(i) + "/t"].extents.translate(0, -40);
         },
         updated},
        {"a text moved",
         [](Walker& w) {
             w.app.elements[message(2) + "/t"].extents.translate(5, 5);
             w.note("object:bounds-changed", message(2) + "/t");
         },
         updated},
        {"the box's children, never walked",
         [](Walker& w) {
             w.app.elements[QStringLiteral("/box")].children.clear();
             w.note("object:children-changed:remove", QStringLiteral("/box"));
         },
         updated},
        {"another box skipped", [](Walker& w) { w.skipped = message(69); }, kept},
        {"as many changes as are followed",
         [](Walker& w) { w.note("object:text-changed:insert", message(0) + "/t", 4096); }, updated},
        {"more changes than are followed",
         [](Walker& w) { w.note("object:text-changed:insert", message(0) + "/t", 4097); }, readWhole},
        {"as many changed parents as are followed",
         [](Walker& w) {
             for (int i = 0; i < 64; ++i)
                 w.note("object:children-changed:add", message(i));
         },
         updated},
        {"more changed parents than are followed",
         [](Walker& w) {
             for (int i = 0; i < 65; ++i)
                 w.note("object:children-changed:add", message(i));
         },
         readWhole},
        {"an event the tree cannot follow",
         [](Walker& w) {
             w.app.addMessage(70);
             w.note("document:load-complete", QStringLiteral("/doc"));
         },
         readWhole},
        {"an event still on its way",
         [](Walker& w) {
             w.app.addMessage(70);
             w.app.eventsPending = true;
         },
         readWhole},
        {"a long list counted one child more than it lists",
         [](Walker& w) {
             w.app.addMessage(70);
             w.note("object:children-changed:add", QStringLiteral("/log"));
             w.app.miscounted = QStringLiteral("/log");
         },
         readWhole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Walker w;
        ASSERT_EQ(w.walk(), w.expected());
        c.change(w);
        EXPECT_EQ(w.walk(), w.expected());
        EXPECT_EQ(countsOf(w.tree), c.counts);
    }
}

// An application that stops answering, at any batch of a walk from nothing or of an update:
// the walk stops there at once (the application is marked as not answering), and the next walk
// reads the tree whole.
TEST(AtspiTreeTest, AnApplicationThatStopsAnsweringStopsTheWalkAndTheNextOneReadsWhole)
{
    for (const bool update : {false, true}) {
        for (int stall = 0;; ++stall) {
            SCOPED_TRACE((update ? "update, batch " : "from nothing, batch ") + std::to_string(stall));
            Walker w;
            if (update) {
                ASSERT_TRUE(w.walk());
                w.app.addMessage(70);
                w.note("object:children-changed:add", QStringLiteral("/log"));
            }
            w.app.stallAt = w.app.batches + stall;
            const std::optional<std::vector<std::string>> stalled = w.walk();
            if (w.app.batches <= w.app.stallAt) {
                ASSERT_GT(stall, 2); // every batch of the walk was tried
                break;
            }
            EXPECT_EQ(stalled, std::nullopt);
            EXPECT_TRUE(w.tree.stalled());
            EXPECT_EQ(w.app.batches, w.app.stallAt + 1); // nothing asked after the time-out
            EXPECT_EQ(w.walk(), w.expected());
            EXPECT_FALSE(w.tree.stalled());
        }
    }
}

// Answers a tree cannot have: the walk stays bounded and gives what a walk read by read would,
// or fails (and goes on read by read) without taking the application for stopped.
TEST(AtspiTreeTest, AnswersThatDoNotFitATreeKeepTheWalkBounded)
{
    struct Case {
        const char* what;
        std::function<void(FakeApp&)> answer;
        bool read; // the walk gives the order, else it fails
    };
    const Case cases[] = {
        {"an element listed as its own child",
         [](FakeApp& app) { app.elements[message(69)].children.append(message(69)); }, true},
        {"an element listed twice as a child of its own child",
         [](FakeApp& app) {
             app.elements[message(69) + "/t"].children = {QStringLiteral("/log"), QStringLiteral("/log")};
         },
         true},
        {"a long list counted one child more than it lists",
         [](FakeApp& app) { app.miscounted = QStringLiteral("/log"); }, false},
        {"a listed child that does not answer", [](FakeApp& app) { app.elements.remove(message(69)); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Walker w;
        w.maxDepth = 8;
        c.answer(w.app);
        const std::optional<std::vector<std::string>> order = w.walk();
        EXPECT_FALSE(w.tree.stalled());
        if (!c.read) {
            EXPECT_EQ(order, std::nullopt);
            continue;
        }
        EXPECT_EQ(order, w.expected());
        // Events on the cycle are followed without running away either.
        w.note("object:text-changed:insert", QStringLiteral("/log"));
        w.note("object:children-changed:add", message(69));
        EXPECT_EQ(w.walk(), w.expected());
        EXPECT_EQ(countsOf(w.tree), updated);
    }
}

} // namespace

namespace {

const QString object = QString(QChar(0xFFFC));

// A page as Gecko shows it: the log's text holds its messages, each message's text its runs and a
// link (itself folding its text) between them.
void geckoPage(Walker& w, int messages)
{
    w.textRuns = true;
    FakeApp& app = w.app;
    app.elements.clear();
    app.elements.insert(QStringLiteral("/doc"), {false, {}, {}, QRectF(0, 0, 800, 600)});
    app.add(QStringLiteral("/doc"), QStringLiteral("/log"), {false, {}, {}, QRectF(0, 0, 800, 500)});
    for (int i = 0; i < messages; ++i) {
        const QString path = message(i);
        app.add(QStringLiteral("/log"), path, {false, {}, {}, QRectF(0, 10 * i, 300, 10)});
        app.texts.insert(path, QStringLiteral("say %1 ").arg(i) + object + QStringLiteral(" now"));
        app.add(path, path + QStringLiteral("/a"), {false, {}, {}, QRectF(40, 10 * i, 30, 10)});
        app.texts.insert(path + QStringLiteral("/a"), QStringLiteral("link"));
        app.texts[QStringLiteral("/log")] += object;
    }
    app.add(QStringLiteral("/doc"), QStringLiteral("/box"), {false, {}, {}, QRectF(0, 590, 300, 10)});
    app.texts.insert(QStringLiteral("/box"), QStringLiteral("draft"));
    app.texts.insert(QStringLiteral("/doc"), object + object);
}

} // namespace

// Gecko's runs stand between the children in the walk, named from their hosts' texts; a host
// whose text or children changed is read again with its runs, not the whole tree.
TEST(AtspiTreeTest, FoldedTextsAreWalkedAsRunsAndKeptUpToDateByTheirEvents)
{
    struct Case {
        const char* what;
        std::function<void(Walker&)> change;
        Counts counts;
    };
    const Case cases[] = {
        {"nothing", [](Walker&) {}, kept},
        {"a message's text edited",
         [](Walker& w) {
             w.app.texts[message(29)] = "edited " + object + " later";
             w.note("object:text-changed:insert", message(29));
         },
         updated},
        {"a link's text edited",
         [](Walker& w) {
             w.app.texts[message(28) + "/a"] = QStringLiteral("elsewhere");
             w.note("object:text-changed:delete", message(28) + "/a");
         },
         updated},
        {"a message sent, its parent told",
         [](Walker& w) {
             const QString path = message(30);
             w.app.add(QStringLiteral("/log"), path, {false, {}, {}, QRectF(0, 300, 300, 10)});
             w.app.texts.insert(path, QStringLiteral("new"));
             w.app.texts[QStringLiteral("/log")] += object;
             w.note("object:property-change:accessible-parent", path);
             w.note("object:children-changed:add", QStringLiteral("/log"));
             w.note("object:text-changed:insert", QStringLiteral("/log"));
         },
         updated},
        {"the newest message gone",
         [](Walker& w) {
             w.app.elements[QStringLiteral("/log")].children.removeLast();
             w.app.texts[QStringLiteral("/log")].chop(1);
             w.note("object:children-changed:remove", QStringLiteral("/log"));
         },
         updated},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Walker w;
        geckoPage(w, 30);
        ASSERT_EQ(w.walk(), w.expected());
        test.change(w);
        EXPECT_EQ(w.walk(), w.expected());
        EXPECT_EQ(countsOf(w.tree), test.counts);
    }
}
