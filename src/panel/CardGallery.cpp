#include "panel/CardGallery.h"

#include "panel/SuggestionStyle.h"
#include "panel/SuggestionView.h"

#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPainter>

namespace CardGallery {

namespace {

SuggestionCardData card(const QString& label, std::optional<QString> text, bool complete = false,
                        std::optional<QString> elapsed = std::nullopt, bool failed = false)
{
    return {label, std::move(text), complete, std::move(elapsed), failed};
}

const QString rewrite = QStringLiteral("Hi Sarah, thanks for getting in touch! Your order shipped this "
                                       "morning and should reach you by Thursday. "
                                       "I'll send the tracking link as soon as it's available.");
const QString optionTwo = QStringLiteral("Hello Sarah, your order left our warehouse today. Expect it on "
                                         "Thursday; the tracking link follows shortly.");

} // namespace

QList<Scene> scenes()
{
    const QString label = QStringLiteral("Suggested rewrite");
    return {
        {QStringLiteral("rewrite"), {card(label, rewrite, true, QStringLiteral("1.4s"))}},
        {QStringLiteral("compare"),
         {card(QStringLiteral("Option 1"), rewrite, true, QStringLiteral("1.2s")),
          card(QStringLiteral("Option 2"), optionTwo, true, QStringLiteral("2.3s"))}},
        {QStringLiteral("waiting"), {card(label, std::nullopt)}},
        {QStringLiteral("streaming"), {card(QStringLiteral("Suggested reply"), rewrite.left(62))}},
        {QStringLiteral("failed"),
         {card(label,
               QStringLiteral("Couldn't reach the model service. Check your connection and try again."),
               false, std::nullopt, true)}},
        {QStringLiteral("failed-empty"), {card(label, std::nullopt, false, std::nullopt, true)}},
        {QStringLiteral("compare-streaming"),
         {card(QStringLiteral("Option 1"), std::nullopt),
          card(QStringLiteral("Option 2"), optionTwo, true, QStringLiteral("0.9s"))}},
        {QStringLiteral("long"),
         {card(label, (rewrite + u' ').repeated(5).trimmed(), true, QStringLiteral("3.8s"))}},
    };
}

QPalette lightPalette()
{
    return SuggestionStyle::lightPalette();
}

QPalette darkPalette()
{
    return SuggestionStyle::darkPalette();
}

QImage draw(SuggestionStackView& stack, const QList<SuggestionCardData>& cards, const QPalette& colours,
            int width, double scale)
{
    stack.setPalette(colours);
    stack.setCards(cards);
    const int height = stack.fittingHeight(width);
    stack.resize(width, height);
    stack.layout()->setGeometry(QRect(0, 0, width, height));
    stack.setAttribute(Qt::WA_DontShowOnScreen); // laid out like a shown window, never mapped
    stack.show();

    QImage picture(QSize(width, height) * scale, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    stack.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

QStringList writeScreenshots(const QString& folder, int width, double scale)
{
    QDir().mkpath(folder);
    QStringList written;
    for (const Scene& scene : scenes()) {
        for (const auto& [suffix, colours] :
             {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
            SuggestionStackView stack(nullptr, nullptr);
            const QImage picture = draw(stack, scene.cards, colours, width, scale);
            const QString path =
                QDir(folder).filePath(scene.name + u'-' + QLatin1String(suffix) + QStringLiteral(".png"));
            if (picture.save(path))
                written.append(path);
        }
    }
    return written;
}

} // namespace CardGallery
