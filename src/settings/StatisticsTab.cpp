#include "settings/StatisticsTab.h"

#include "core/AppSettings.h"

#include <QButtonGroup>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

using namespace ChoiceStatistics;

namespace {

constexpr int labelWidth = 150; // the taken text right of each bar
constexpr int rightMargin = 4;

Preferences& prefs()
{
    return AppSettings::shared().d();
}

QString secondsText(double seconds)
{
    return QString::asprintf("%.2f s", seconds);
}

QString times(int n)
{
    return n == 1 ? QStringLiteral("1 time") : QStringLiteral("%1 times").arg(n);
}

QString takenText(const ModelFigures& m)
{
    if (m.comparisons == 0)
        return QStringLiteral("not compared, taken %1").arg(times(m.takenAlone));
    return QStringLiteral("%1 of %2 taken (%3%)")
        .arg(m.takenCompared)
        .arg(m.comparisons)
        .arg(qRound(*m.share() * 100));
}

QString medianText(const ModelFigures& m)
{
    return m.medianSeconds ? QStringLiteral("median ") + secondsText(*m.medianSeconds)
                           : QStringLiteral("never completed");
}

QString rangeName(StatisticsTab::Range range)
{
    switch (range) {
    case StatisticsTab::Range::lastWeek:
        return QStringLiteral("Last 7 days");
    case StatisticsTab::Range::lastMonth:
        return QStringLiteral("Last 30 days");
    case StatisticsTab::Range::allTime:
        break;
    }
    return QStringLiteral("All time");
}

QString periodText(const Period& period)
{
    if (period.choices == 0)
        return QStringLiteral("no choices recorded.");
    const QString choices =
        period.choices == 1 ? QStringLiteral("1 choice") : QStringLiteral("%1 choices").arg(period.choices);
    return QStringLiteral("%1, %2 of them comparisons.").arg(choices).arg(period.comparisons);
}

QColor secondary(const QWidget* widget)
{
    return widget->palette().color(QPalette::PlaceholderText);
}

} // namespace

// ---- the chart --------------------------------------------------------------------------------

ChoiceChart::ChoiceChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("choiceChart"));
    setAccessibleName(QStringLiteral("Choices per model"));
}

void ChoiceChart::setPeriod(const Period& period)
{
    rows_.clear();
    slowest_ = 0;
    int most = 0;
    for (const ModelFigures& m : period.models) {
        most = std::max(most, m.comparisons);
        slowest_ = std::max(slowest_, m.medianSeconds.value_or(0));
    }
    const double scale = most ? 1.0 / most : 0;
    for (const ModelFigures& m : period.models)
        rows_.append({m.model, m.comparisons * scale, m.takenCompared * scale, m.medianSeconds, takenText(m),
                      medianText(m), period.winner == m.model});
    setAccessibleDescription(lines().join(u'\n'));
    updateGeometry();
    update();
}

QStringList ChoiceChart::lines() const
{
    QStringList lines;
    for (const Row& row : rows_)
        lines.append(row.model + QStringLiteral(": ") + row.taken + QStringLiteral(", ") + row.median);
    return lines;
}

QSize ChoiceChart::sizeHint() const
{
    return {480, int(rows_.size()) * rowHeight};
}

QSize ChoiceChart::minimumSizeHint() const
{
    return {240, int(rows_.size()) * rowHeight};
}

QRect ChoiceChart::barTrack(int row, int width)
{
    return {0, row * rowHeight + 20, std::max(40, width - labelWidth - 8 - rightMargin), 12};
}

ChoiceChart::Inks ChoiceChart::inks() const
{
    const QColor ink = palette().color(QPalette::WindowText), paper = palette().color(QPalette::Window);
    const auto mixed = [&](double part) {
        return QColor::fromRgbF(float(ink.redF() * part + paper.redF() * (1 - part)),
                                float(ink.greenF() * part + paper.greenF() * (1 - part)),
                                float(ink.blueF() * part + paper.blueF() * (1 - part)));
    };
    // Whole 8-bit channels: what a picture of the chart holds.
    const auto opaque = [](const QColor& c) { return QColor(qRgb(c.red(), c.green(), c.blue())); };
    return {opaque(palette().color(QPalette::Highlight)), opaque(mixed(0.5)), opaque(mixed(0.12))};
}

void ChoiceChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    const QColor faint = secondary(this);
    const Inks colors = inks();
    QFont bold = font();
    bold.setBold(true);

    for (int i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        const QRect bar = barTrack(i, width());
        const int top = i * rowHeight;
        const QFontMetrics metrics(row.winner ? bold : font());

        // Line 1: the model, and its median time on the right.
        p.setFont(row.winner ? bold : font());
        p.setPen(ink);
        const int right = width() - rightMargin;
        const int medianWidth = fontMetrics().horizontalAdvance(row.median) + 8;
        p.drawText(QRect(0, top, right - medianWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(row.model, Qt::ElideMiddle, right - medianWidth));
        p.setFont(font());
        p.setPen(faint);
        p.drawText(QRect(0, top, right, 18), Qt::AlignRight | Qt::AlignVCenter, row.median);

        // Line 2: the comparisons as a bar, filled as far as its card was taken, with the figures.
        if (row.comparedLength > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors.track);
            p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * row.comparedLength, bar.height()),
                              3, 3);
            p.setBrush(row.winner ? colors.winner : colors.other);
            p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * row.takenLength, bar.height()), 3,
                              3);
        }
        const int labelLeft = row.comparedLength > 0 ? bar.right() + 8 : bar.left();
        p.setPen(row.comparedLength > 0 ? ink : faint);
        p.drawText(QRect(labelLeft, bar.top() - 3, width() - labelLeft, bar.height() + 6),
                   Qt::AlignLeft | Qt::AlignVCenter, row.taken);

        // Line 3: the median time against the slowest model's, thin.
        if (row.seconds && slowest_ > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(faint);
            p.drawRoundedRect(
                QRectF(bar.left(), bar.bottom() + 5, bar.width() * (*row.seconds / slowest_), 3), 1.5, 1.5);
        }
    }
}

// ---- the tab ----------------------------------------------------------------------------------

StatisticsTab::StatisticsTab(QString fileName, std::function<QDateTime()> now, QWidget* parent)
    : QWidget(parent), fileName_(std::move(fileName)), now_(std::move(now))
{
    setObjectName(QStringLiteral("statisticsTab"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    ranges_ = new QButtonGroup(this);
    const std::pair<Range, const char*> buttons[] = {
        {Range::lastWeek, "range7"}, {Range::lastMonth, "range30"}, {Range::allTime, "rangeAll"}};
    for (const auto& [range, name] : buttons) {
        auto* button = new QPushButton(rangeName(range));
        button->setObjectName(QString::fromLatin1(name));
        button->setCheckable(true);
        button->setChecked(range == range_);
        ranges_->addButton(button, int(range));
        top->addWidget(button);
    }
    connect(ranges_, &QButtonGroup::idClicked, this, [this](int id) { showRange(Range(id)); });
    top->addStretch(1);
    openFile_ = new QPushButton(QStringLiteral("Open choices.csv"));
    openFile_->setObjectName(QStringLiteral("openChoicesButton"));
    openFile_->setToolTip(fileName_);
    connect(openFile_, &QPushButton::clicked, this, &StatisticsTab::openFile);
    top->addWidget(openFile_);
    column->addLayout(top);

    headline_ = new QLabel;
    headline_->setObjectName(QStringLiteral("statisticsHeadline"));
    headline_->setWordWrap(true);
    column->addWidget(headline_);

    auto* legend =
        new QLabel(QStringLiteral("Bar: the comparisons a model was in, filled as far as its card was "
                                  "taken. Thin line: its median time to a complete card."));
    legend->setObjectName(QStringLiteral("statisticsLegend"));
    legend->setWordWrap(true);
    column->addWidget(legend);

    chart_ = new ChoiceChart;
    auto* scroll = new QScrollArea;
    scroll->setWidget(chart_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page's own background behind the chart (setWidget turned the chart's filling on).
    scroll->viewport()->setAutoFillBackground(false);
    chart_->setAutoFillBackground(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll, 1);

    skipped_ = new QLabel;
    skipped_->setObjectName(QStringLiteral("skippedNote"));
    column->addWidget(skipped_);

    auto* winnerRow = new QHBoxLayout;
    winner_ = new QLabel;
    winner_->setObjectName(QStringLiteral("winnerLabel"));
    winner_->setWordWrap(true);
    useWinner_ = new QPushButton(QStringLiteral("Use this model"));
    useWinner_->setObjectName(QStringLiteral("useWinnerButton"));
    connect(useWinner_, &QPushButton::clicked, this, &StatisticsTab::useWinner);
    winnerRow->addWidget(winner_, 1);
    winnerRow->addWidget(useWinner_);
    column->addLayout(winnerRow);

    fileNote_ = new QLabel;
    fileNote_->setObjectName(QStringLiteral("fileNote"));
    fileNote_->setWordWrap(true);
    fileNote_->hide();
    column->addWidget(fileNote_);

    for (QLabel* label : {legend, skipped_, fileNote_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, secondary(this));
        label->setPalette(palette);
    }
    connect(&prefs(), &Preferences::changed, this, [this](const QString& key) {
        if (key == Pref::model.id() || key == Pref::secondModel.id())
            redrawWinner();
    });
    reload();
}

QIcon StatisticsTab::symbol(const QColor& ink)
{
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(2, 8, 3, 6), 0.8, 0.8);
        p.drawRoundedRect(QRectF(6.5, 3, 3, 11), 0.8, 0.8);
        p.drawRoundedRect(QRectF(11, 6, 3, 8), 0.8, 0.8);
        icon.addPixmap(pixmap);
    }
    return icon;
}

void StatisticsTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    reload(); // the monitor appends while the window is closed
}

void StatisticsTab::reload()
{
    summary_ = summariseFile(fileName_, now_());
    redraw();
}

void StatisticsTab::showRange(Range range)
{
    range_ = range;
    ranges_->button(int(range))->setChecked(true);
    redraw();
}

const Period& StatisticsTab::period() const
{
    switch (range_) {
    case Range::lastWeek:
        return summary_.lastWeek;
    case Range::lastMonth:
        return summary_.lastMonth;
    case Range::allTime:
        break;
    }
    return summary_.allTime;
}

void StatisticsTab::redraw()
{
    const Period& shown = period();
    switch (summary_.state) {
    case FileState::missing:
        headline_->setText(
            QStringLiteral("No choices recorded yet. Turn on Compare mode in the Scrivlo menu: "
                           "each card you take is recorded in choices.csv."));
        break;
    case FileState::unreadable:
        headline_->setText(QStringLiteral("choices.csv could not be read: ") + summary_.error);
        break;
    case FileState::read:
        headline_->setText(rangeName(range_) + QStringLiteral(": ") + periodText(shown));
        break;
    }
    openFile_->setEnabled(summary_.state != FileState::missing);
    chart_->setPeriod(shown);
    skipped_->setText(skippedText(summary_.skipped));
    skipped_->setVisible(summary_.skipped > 0);
    redrawWinner();
}

void StatisticsTab::redrawWinner()
{
    const Period& shown = period();
    if (!shown.winner) {
        winner_->setText(
            QStringLiteral("No comparisons in this period: Compare mode runs two models side by side."));
        useWinner_->setEnabled(false);
        return;
    }
    const ModelFigures& best = shown.models.first();
    const bool inUse = prefs().get(Pref::model) == *shown.winner;
    winner_->setText(QStringLiteral("Taken most often: %1 (%2 of %3)%4")
                         .arg(*shown.winner)
                         .arg(best.takenCompared)
                         .arg(best.comparisons)
                         .arg(inUse ? QStringLiteral(", the model in use") : QString()));
    useWinner_->setEnabled(!inUse);
}

void StatisticsTab::useWinner()
{
    const std::optional<QString> winner = period().winner;
    if (!winner)
        return;
    const QString previous = prefs().get(Pref::model);
    prefs().set(Pref::model, *winner);
    if (prefs().get(Pref::secondModel) == *winner)
        prefs().set(Pref::secondModel, previous);
}

void StatisticsTab::openFile()
{
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(fileName_));
    fileNote_->setText(opened ? QString() : QStringLiteral("No program opened it; the file is ") + fileName_);
    fileNote_->setVisible(!opened);
}
