// The chart renderer against plain polylines: a 1280x1024 image of 4 lines of 100 000 points.
// The renderer visits every point but strokes each pixel column once (its minimum to maximum);
// the baseline hands every point to QPainter::drawPolyline with the same pen on the same image.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <cmath>
#include <cstdlib>
#include <random>

#include "core/DateTimeUnit.h"
#include "views/ChartRendererUnit.h"
#include "views/ChartUnit.h"

namespace {

using namespace varno;

constexpr int CWidth = 1280, CHeight = 1024, CLines = 4, CPoints = 100000;
constexpr uint32_t CColors[CLines] = {0xFFFF0000, 0xFF0000FF, 0xFF008000, 0xFF800080};

// Four noisy random walks, one point every 10 s (about 11.5 days), with a few nulls.
TChart& Chart() {
    static TChart chart = [] {
        TChart c;
        c.Title = "Котельная";
        c.SubTitle = {"01.01.2024 00:00:00 - 12.01.2024 13:46:40"};
        std::mt19937 random(42);
        std::normal_distribution<double> step(0, 0.3), noise(0, 1.5);
        const double start = UnixMsToDateTime(1704067200000);
        for (int l = 0; l < CLines; ++l) {
            auto series = std::make_unique<TChartSeries>(TChartSeriesKind::Parameter);
            series->Title = "Линия " + std::to_string(l + 1);
            series->Color = CColors[l];
            double level = 20 + 15 * l;
            for (int i = 0; i < CPoints; ++i) {
                level += step(random);
                const double x = start + i * 10.0 / 86400.0;
                if (i % 5000 == 4999) series->AddNull(x);
                else series->Add(x, level + noise(random));
            }
            c.Add(std::move(series));
        }
        c.BottomAxis.DateTimeFormat = "(dd.mm) hh:mm";
        return c;
    }();
    return chart;
}

void BM_ChartRender(benchmark::State& state) {
    QImage image(CWidth, CHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        RenderChart(Chart(), painter, CWidth, CHeight);
    }
    state.SetItemsProcessed(state.iterations() * CLines * CPoints);
}
BENCHMARK(BM_ChartRender)->Unit(benchmark::kMillisecond);

// The same chart with its lines switched off and the axes held where the lines put them: the
// titles, axes, grid and legend alone, which the baseline needs too.
void BM_ChartFrameOnly(benchmark::State& state) {
    TChart& chart = Chart();
    QImage image(CWidth, CHeight, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        RenderChart(chart, painter, CWidth, CHeight);
    }
    const TChartAxis left = chart.LeftAxis, bottom = chart.BottomAxis;
    for (auto& series : chart.Series) series->Active = false;
    chart.LeftAxis.Automatic = chart.BottomAxis.Automatic = false;
    chart.LeftAxis.Minimum = left.Minimum;
    chart.LeftAxis.Maximum = left.Maximum;
    chart.BottomAxis.Minimum = bottom.Minimum;
    chart.BottomAxis.Maximum = bottom.Maximum;
    for (auto _ : state) {
        QPainter painter(&image);
        RenderChart(chart, painter, CWidth, CHeight);
    }
    for (auto& series : chart.Series) series->Active = true;
    chart.LeftAxis.Automatic = chart.BottomAxis.Automatic = true;
}
BENCHMARK(BM_ChartFrameOnly)->Unit(benchmark::kMillisecond);

void BM_ChartPNG(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) bytes = RenderChartImage(Chart(), CWidth, CHeight, "png").size();
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_ChartPNG)->Unit(benchmark::kMillisecond);

// The PNG encoding alone, of the picture drawn once.
void BM_ChartPNGEncode(benchmark::State& state) {
    QImage image(CWidth, CHeight, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        RenderChart(Chart(), painter, CWidth, CHeight);
    }
    size_t bytes = 0;
    for (auto _ : state) bytes = EncodeChartPNG(image).size();
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_ChartPNGEncode)->Unit(benchmark::kMillisecond);

// All points of each line as one polyline per run of non-null points, mapped to pixels before
// the timing starts, drawn on the same image with the renderer's pen.
void Polylines(benchmark::State& state, bool antialiased) {
    TChart& chart = Chart();
    {
        QImage layout(CWidth, CHeight, QImage::Format_RGB32);
        QPainter painter(&layout);
        RenderChart(chart, painter, CWidth, CHeight);
    }
    std::vector<std::pair<uint32_t, std::vector<QPolygonF>>> lines;
    for (const auto& series : chart.Series) {
        std::vector<QPolygonF> runs(1);
        for (int i = 0; i < series->Count(); ++i) {
            if (series->IsNull(i)) {
                runs.emplace_back();
                continue;
            }
            runs.back().append(QPointF(chart.BottomPixelOfX(series->Points.X[size_t(i)]),
                                       chart.LeftPixelOfY(series->Points.Y[size_t(i)])));
        }
        lines.emplace_back(series->Color, std::move(runs));
    }
    QImage image(CWidth, CHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillRect(image.rect(), Qt::white);
        painter.setRenderHint(QPainter::Antialiasing, antialiased);
        const auto& plot = chart.PlotRect;
        painter.setClipRect(QRect(plot.Left, plot.Top, plot.Right - plot.Left + 1, plot.Bottom - plot.Top + 1));
        for (const auto& [color, runs] : lines) {
            QPen pen(QColor::fromRgba(color));
            pen.setCosmetic(true);
            painter.setPen(pen);
            for (const QPolygonF& run : runs) painter.drawPolyline(run);
        }
    }
    state.SetItemsProcessed(state.iterations() * CLines * CPoints);
}

void BM_PolylineBaseline(benchmark::State& state) { Polylines(state, false); }
BENCHMARK(BM_PolylineBaseline)->Unit(benchmark::kMillisecond);

void BM_PolylineBaselineAntialiased(benchmark::State& state) { Polylines(state, true); }
BENCHMARK(BM_PolylineBaselineAntialiased)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
