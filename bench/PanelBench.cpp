// The cost of one streaming update of the suggestion panel: updateCard on a card holding 1,200
// characters, which re-renders the stack and re-measures and re-places the window (goal: median
// at most 4 ms, so the 0.08 s streaming cadence never drops frames); and the same plus painting
// the cards once, as the next frame does.
// Run: build/bin/panel_bench   (offscreen unless QT_QPA_PLATFORM says otherwise)
#include "panel/SuggestionPanel.h"
#include "panel/SuggestionPanelController.h"
#include "panel/SuggestionView.h"
#include "support/FakeDesktop.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

// Two 1,200-character texts that differ at the end, so every update really changes the text.
QStringList streamedTexts()
{
    const QString sentence =
        QStringLiteral("Thanks for getting in touch, your order left our warehouse this morning. ");
    QString base = sentence.repeated(20).left(1199);
    return {base + u'.', base + u'!'};
}

struct Panel {
    FakeDesktop desk;
    SuggestionPanelController controller{desk};
    const QStringList texts = streamedTexts();

    Panel()
    {
        const AXElement field{QStringLiteral(":1.1"), QStringLiteral("/box"), nullptr};
        controller.show({{QStringLiteral("Suggested rewrite"), texts[0], false, std::nullopt, false}},
                        QRectF(300, 800, 560, 40), field);
    }
};

void updateCard(benchmark::State& state)
{
    Panel panel;
    int i = 0;
    for (auto _ : state)
        panel.controller.updateCard(0, panel.texts[++i % 2]);
    state.counters["height"] = panel.controller.panelFrame().height();
}

void updateCardAndPaint(benchmark::State& state)
{
    Panel panel;
    SuggestionStackView* stack = panel.controller.panel()->stack();
    QImage frame(stack->size(), QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    for (auto _ : state) {
        panel.controller.updateCard(0, panel.texts[++i % 2]);
        if (frame.size() != stack->size())
            frame = QImage(stack->size(), QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        stack->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
}

} // namespace

BENCHMARK(updateCard)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(updateCardAndPaint)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
