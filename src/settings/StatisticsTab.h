#pragma once

#include "settings/ChoiceStatistics.h"

#include <QIcon>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QLabel;
class QPushButton;

// Per model a row: a bar as long as its comparisons, filled as far as its card was taken (on one
// scale for all rows, so the longest fill is the winner's), and its median time to a complete card
// as a thin line against the slowest. The texts it draws are the ones `lines` gives.
class ChoiceChart : public QWidget {
    Q_OBJECT
public:
    explicit ChoiceChart(QWidget* parent = nullptr);

    void setPeriod(const ChoiceStatistics::Period& period);
    QStringList lines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int rowHeight = 46;
    // Where the bar of row `row` may reach in a chart `width` wide: the most comparisons of any model.
    static QRect barTrack(int row, int width);
    // Opaque, so that a picture of the chart shows exactly these.
    struct Inks {
        QColor winner, other, track;
    };
    Inks inks() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Row {
        QString model;
        double comparedLength = 0, takenLength = 0; // as parts of the most comparisons of any model
        std::optional<double> seconds;
        QString taken;
        QString median;
        bool winner = false;
    };
    QList<Row> rows_;
    double slowest_ = 0;
};

// The Statistics tab of the settings window: what compare mode found out, from choices.csv, read
// again each time the tab is shown.
class StatisticsTab : public QWidget {
    Q_OBJECT
public:
    enum class Range { lastWeek, lastMonth, allTime };

    explicit StatisticsTab(QString fileName, std::function<QDateTime()> now = &QDateTime::currentDateTimeUtc,
                           QWidget* parent = nullptr);

    static QIcon symbol(const QColor& ink);

    void reload();
    void showRange(Range range);
    // Makes the period's winner the model; a winner that was the second model swaps places with it,
    // so that compare mode goes on comparing two models.
    void useWinner();
    void openFile();

protected:
    void showEvent(QShowEvent* event) override;

private:
    const ChoiceStatistics::Period& period() const;
    void redraw();
    void redrawWinner();

    QString fileName_;
    std::function<QDateTime()> now_;
    ChoiceStatistics::Summary summary_;
    Range range_ = Range::allTime;

    QButtonGroup* ranges_ = nullptr;
    QLabel* headline_ = nullptr;
    ChoiceChart* chart_ = nullptr;
    QLabel* skipped_ = nullptr;
    QLabel* winner_ = nullptr;
    QPushButton* useWinner_ = nullptr;
    QPushButton* openFile_ = nullptr;
    QLabel* fileNote_ = nullptr;
};
