#include "panel/SuggestionView.h"
#include "panel/CardGallery.h"
#include "panel/SuggestionStyle.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLayout>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace {

SuggestionCardData card(std::optional<QString> text, bool complete = false,
                        std::optional<QString> elapsed = std::nullopt, bool failed = false)
{
    return {QStringLiteral("Suggested rewrite"), std::move(text), complete, std::move(elapsed), failed};
}

// A real press and release in the middle of the widget, as the user's click arrives.
void click(QWidget* widget)
{
    const QPointF centre = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

// A stack laid out at the panel's width, as the controller does it.
struct Stack {
    QList<int> accepted;
    int dismissed = 0;
    SuggestionStackView view{[this](int index) { accepted.append(index); }, [this] { ++dismissed; }};

    void show(const QList<SuggestionCardData>& cards, int width = 420)
    {
        view.setCards(cards);
        const int height = view.fittingHeight(width);
        view.resize(width, height);
        view.layout()->setGeometry(QRect(0, 0, width, height));
        view.show(); // offscreen; lays the cards out inside
    }
    SuggestionCard* operator[](int index) const { return view.card(index); }
};

bool shows(QWidget* part, SuggestionCard* card)
{
    return part->isVisibleTo(card);
}

TEST(SuggestionCard, WaitingShowsOnlyTheIndicator)
{
    Stack stack;
    stack.show({card(std::nullopt)});
    SuggestionCard* c = stack[0];
    EXPECT_TRUE(shows(c->indicator(), c));
    EXPECT_EQ(c->indicator()->text(), QStringLiteral("Refining\u2026"));
    EXPECT_FALSE(shows(c->textView(), c));
    EXPECT_FALSE(shows(c->footer(), c));
    EXPECT_FALSE(shows(c->failureLabel(), c));
    EXPECT_FALSE(shows(c->timeBadge(), c));
    EXPECT_EQ(c->titleLabel()->text(), QStringLiteral("Suggested rewrite"));
    EXPECT_TRUE(c->indicator()->pulsing());

    // Once text arrives the indicator goes, and its animations stop with it.
    stack.show({card(QStringLiteral("Hi"))});
    EXPECT_FALSE(shows(c->indicator(), c));
    EXPECT_FALSE(c->indicator()->pulsing());
}

TEST(SuggestionCard, StreamingTextHasADisabledButtonUntilComplete)
{
    Stack stack;
    stack.show({card(QStringLiteral("Hi Sarah, your order"))});
    SuggestionCard* c = stack[0];
    EXPECT_TRUE(shows(c->textView(), c));
    EXPECT_EQ(c->textView()->toPlainText(), QStringLiteral("Hi Sarah, your order"));
    EXPECT_TRUE(shows(c->footer(), c));
    EXPECT_FALSE(shows(c->indicator(), c));
    EXPECT_FALSE(c->acceptButton()->isEnabled());
    EXPECT_DOUBLE_EQ(c->acceptButton()->contentOpacity(), 0.45);
    click(c->acceptButton());
    EXPECT_TRUE(stack.accepted.isEmpty());
    EXPECT_FALSE(shows(c->timeBadge(), c));

    // The same card, finished: enabled, opaque, with its time.
    stack.show({card(QStringLiteral("Hi Sarah, your order shipped."), true, QStringLiteral("1.4s"))});
    ASSERT_EQ(stack[0], c);
    EXPECT_TRUE(c->acceptButton()->isEnabled());
    EXPECT_DOUBLE_EQ(c->acceptButton()->contentOpacity(), 1.0);
    EXPECT_TRUE(shows(c->timeBadge(), c));
    EXPECT_EQ(c->timeBadge()->text(), QStringLiteral("1.4s"));
    click(c->acceptButton());
    EXPECT_EQ(stack.accepted, QList<int>{0});
}

TEST(SuggestionCard, FailureShowsTheMessageOrNoSuggestionAndNeverTheFooter)
{
    struct Case {
        const char* name;
        SuggestionCardData data;
        QString expected;
    };
    const Case cases[] = {
        {"no message", card(std::nullopt, false, std::nullopt, true), QStringLiteral("No suggestion")},
        {"message", card(QStringLiteral("Request timed out"), false, std::nullopt, true),
         QStringLiteral("Request timed out")},
        {"also complete", card(QStringLiteral("Too long"), true, QStringLiteral("2.0s"), true),
         QStringLiteral("Too long")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Stack stack;
        stack.show({test.data});
        SuggestionCard* c = stack[0];
        EXPECT_TRUE(shows(c->failureLabel(), c));
        EXPECT_EQ(c->failureLabel()->text(), test.expected);
        EXPECT_FALSE(shows(c->footer(), c));
        EXPECT_FALSE(shows(c->indicator(), c));
        EXPECT_FALSE(shows(c->textView(), c));
    }
}

TEST(SuggestionCard, EmptyTextShowsTheTextRowAndFooterNotTheIndicator)
{
    Stack stack;
    stack.show({card(QString())});
    SuggestionCard* c = stack[0];
    EXPECT_TRUE(shows(c->textView(), c));
    EXPECT_TRUE(shows(c->footer(), c));
    EXPECT_FALSE(shows(c->indicator(), c));
}

TEST(SuggestionStack, OnlyTheFirstCardHasKeyHintsAndEachButtonReportsItsIndex)
{
    Stack stack;
    stack.show({card(QStringLiteral("One"), true, QStringLiteral("1.0s")),
                card(QStringLiteral("Two"), true, QStringLiteral("2.0s"))});
    ASSERT_EQ(stack.view.count(), 2);
    EXPECT_TRUE(shows(stack[0]->keyHints(), stack[0]));
    EXPECT_FALSE(shows(stack[1]->keyHints(), stack[1]));
    // Cards sit 8 points apart.
    EXPECT_EQ(stack[1]->geometry().top() - stack[0]->geometry().bottom() - 1, 8);

    click(stack[1]->acceptButton());
    click(stack[0]->acceptButton());
    EXPECT_EQ(stack.accepted, (QList<int>{1, 0}));
    click(stack[1]->dismissButton());
    EXPECT_EQ(stack.dismissed, 1);

    // Back to one card: the survivor keeps its widget and the hints.
    SuggestionCard* first = stack[0];
    stack.show({card(QStringLiteral("One"))});
    EXPECT_EQ(stack.view.count(), 1);
    EXPECT_EQ(stack[0], first);
}

TEST(SuggestionStack, LongTextGrowsTheCardAndNothingIsCutOff)
{
    Stack stack;
    stack.show({card(QStringLiteral("Short answer."), true)});
    const int shortHeight = stack.view.height();

    const QString longText =
        QStringLiteral("Thanks for your patience while we looked into this. ").repeated(24);
    stack.show({card(longText, true)});
    SuggestionCard* c = stack[0];
    EXPECT_GT(stack.view.height(), shortHeight + 150);
    // The text view is as tall as its laid-out text, and the footer fits below it inside the card.
    const int textHeight = c->textView()->heightForWidth(c->textView()->width());
    EXPECT_GE(c->textView()->height(), textHeight);
    EXPECT_LE(c->footer()->geometry().bottom(), c->height() - 16);
    EXPECT_EQ(c->textView()->width(), 420 - 32);
}

// Copies `files` into `folder`, each through a temporary name and a rename, so that runs side by
// side never leave a half-written picture there.
void publish(const QStringList& files, const QString& folder)
{
    QDir().mkpath(folder);
    for (const QString& file : files) {
        const QString target = folder + u'/' + QFileInfo(file).fileName();
        const QString part =
            target + QStringLiteral(".part-") + QString::number(QCoreApplication::applicationPid());
        QFile::remove(part);
        EXPECT_TRUE(QFile::copy(file, part)) << part.toStdString();
        EXPECT_EQ(std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()), 0)
            << target.toStdString();
    }
}

// Every state, light and dark, drawn into a folder of this run, checked to be drawn at all, then
// published as build artefacts.
TEST(CardScreenshots, EveryStateIsDrawnInBothPalettes)
{
    const QString folder = TestEnvironment::freshFolder(QStringLiteral("card-screenshots"));
    const QStringList files = CardGallery::writeScreenshots(folder);
    ASSERT_EQ(files.size(), CardGallery::scenes().size() * 2);
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QImage image(file);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 460 * 2);
        // Opaque card inside, transparent outside the rounded corner.
        EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, 40)), 255);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
    publish(files, QStringLiteral(SCRIVLO_ARTIFACTS_DIR "/panel"));
}

// ---- contrast, measured on the drawn cards ----------------------------------------------------

// Relative luminance and contrast ratio as the accessibility guideline (WCAG 2) defines them.
double luminance(QRgb colour)
{
    auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
}

double contrast(QRgb a, QRgb b)
{
    const double one = luminance(a);
    const double other = luminance(b);
    return (std::max(one, other) + 0.05) / (std::min(one, other) + 0.05);
}

// A text's area in device pixels, and the areas whose colours lie behind it: none (the most
// frequent colour of the text's area is the background) or, over a gradient, strips of the
// gradient alone.
struct TextArea {
    std::string role;
    QRect text;
    QList<QRect> behind;
};

// The text's own colour is its pixel that stands out most; the contrast is taken against the
// background colour it stands out least from.
double measuredContrast(const QImage& image, const TextArea& area)
{
    std::map<QRgb, int> counts;
    for (int y = area.text.top(); y <= area.text.bottom(); ++y)
        for (int x = area.text.left(); x <= area.text.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    std::vector<QRgb> backgrounds;
    if (area.behind.isEmpty()) {
        backgrounds.push_back(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                  return a.second < b.second;
                              })->first);
    }
    for (const QRect& strip : area.behind)
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x)
                backgrounds.push_back(image.pixel(x, y) | 0xff000000);
    QRgb text = backgrounds.front();
    for (const auto& [colour, count] : counts)
        if (contrast(colour, backgrounds.front()) > contrast(text, backgrounds.front()))
            text = colour;
    double worst = 1e9;
    for (QRgb background : backgrounds)
        worst = std::min(worst, contrast(text, background));
    return worst;
}

// Every text the card shows, where the stack drew it at `scale`.
std::vector<TextArea> textAreas(SuggestionStackView& stack, double scale)
{
    std::vector<TextArea> areas;
    auto inImage = [&](const QWidget* widget, QRectF part) {
        const QPointF origin = widget->mapTo(&stack, QPoint(0, 0));
        const QRectF scaled((part.topLeft() + origin) * scale, part.size() * scale);
        return scaled.toAlignedRect().adjusted(1, 1, -1, -1); // inside, clear of the edges' blend
    };
    auto whole = [&](const std::string& role, const QWidget* widget) {
        if (widget->isVisibleTo(&stack) && widget->width() > 0)
            areas.push_back({role, inImage(widget, widget->rect()), {}});
    };
    for (int i = 0; i < stack.count(); ++i) {
        SuggestionCard* card = stack.card(i);
        whole("header title", card->titleLabel());
        whole("time badge", card->timeBadge());
        whole("failure text", card->failureLabel());
        whole("suggestion text", card->textView());
        for (KeyCap* key : card->keyHints()->findChildren<KeyCap*>())
            whole("key cap", key);
        for (ToneLabel* words : card->keyHints()->findChildren<ToneLabel*>())
            whole("key hint words", words);
        AcceptButton* accept = card->acceptButton();
        if (accept->isVisibleTo(&stack) && accept->isEnabled()) {
            // The white label over the gradient: the label's box, and the gradient above and below it.
            const QRectF label = QRectF(accept->rect()).adjusted(14, 8, -14, -8);
            areas.push_back(
                {"accept label",
                 inImage(accept, label),
                 {inImage(accept, QRectF(label.left(), 2, label.width(), 4)),
                  inImage(accept, QRectF(label.left(), accept->height() - 6, label.width(), 4))}});
        }
    }
    return areas;
}

// Each text role, in every state and in light and dark, at 4.5:1 or more against what lies
// behind it in the drawn picture.
TEST(CardScreenshots, EveryTextStandsOutAtFourAndAHalfToOne)
{
    constexpr double scale = 2.0;
    std::map<std::string, double> worst; // the lowest contrast of each role, light and dark
    for (const auto& [name, colours] :
         {std::pair{"light", CardGallery::lightPalette()}, std::pair{"dark", CardGallery::darkPalette()}}) {
        for (const CardGallery::Scene& scene : CardGallery::scenes()) {
            SuggestionStackView stack(nullptr, nullptr);
            const QImage image = CardGallery::draw(stack, scene.cards, colours, 460, scale);
            for (const TextArea& area : textAreas(stack, scale)) {
                const std::string role = area.role + " (" + name + ")";
                const double measured = measuredContrast(image, area);
                worst[role] = worst.count(role) ? std::min(worst[role], measured) : measured;
                EXPECT_GE(measured, 4.5) << role << " in " << scene.name.toStdString();
            }
        }
    }
    std::set<std::string> measuredRoles;
    for (const auto& [role, ratio] : worst) {
        measuredRoles.insert(role);
        std::printf("contrast %-28s %.2f:1\n", role.c_str(), ratio);
    }
    std::set<std::string> expected;
    for (const char* role : {"header title", "time badge", "failure text", "suggestion text", "key cap",
                             "key hint words", "accept label"})
        for (const char* name : {"light", "dark"})
            expected.insert(std::string(role) + " (" + name + ")");
    EXPECT_EQ(measuredRoles, expected);
}

} // namespace
