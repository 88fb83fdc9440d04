// The chart the chart view draws: lines of points over local date-times with their threshold,
// minimum and maximum children and labels, the marker's points, titles, footer and two axes. A
// plain model; ChartRendererUnit paints it and fills in the pixel layout that the view's labels,
// marker and the desktop widget's mouse handling read back.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/StatisticQueryUnit.h"

namespace varno {

class TParameter;
class TStatisticViewChart;
class TThreshold;

enum class TChartPenStyle { Solid, Dot, Dash };
enum class TChartSeriesKind { Parameter, StatisticView, Threshold, Max, Min, Points };
enum class TChartLabelAnchor { RightEnd, LeftEnd };

// A line's label: the view sets text, anchor point (chart values) and visibility; the renderer
// sizes it with its font and hides it when the anchor falls above or below the plot.
struct TChartLabel {
    bool Visible = false;
    std::string Text;
    TChartLabelAnchor Anchor = TChartLabelAnchor::RightEnd;
    double X = 0;
    double Y = 0;
};

class TChartSeries {
public:
    TChartSeries(TChartSeriesKind kind, std::string name = {});

    TChartSeriesKind Kind;
    std::string Name;
    std::string Title;
    // X local date-time (days), Y value; Tag names the parameter of a parameter line.
    TLineSeriesPoints Points;
    uint32_t Color = 0xFF000000;
    bool Active = true;
    bool ShowInLegend = true;
    TChartPenStyle Pen = TChartPenStyle::Solid;
    // True: a null point is passed over and its neighbours joined; false: it leaves a gap.
    bool IgnoreNulls = false;
    // What the line plots (one of them), or what the threshold line shows.
    TParameter* Parameter = nullptr;
    TStatisticViewChart* View = nullptr;
    TThreshold* Threshold = nullptr;
    TChartSeries* ParentSeries = nullptr;
    // Threshold lines, then "MaxFastLineSeries" and "MinFastLineSeries"; freed with the line.
    std::vector<std::unique_ptr<TChartSeries>> Children;
    TChartLabel Label;
    // The marker's point series shows one mark text per point.
    std::vector<std::string> Marks;
    std::vector<uint32_t> MarkColors;

    int Count() const { return int(Points.X.size()); }
    void Clear();
    void Add(double x, double y);
    void AddNull(double x);
    void Delete(int index);
    // Inserted at its place in X order.
    void Insert(double x, double y, bool null);
    bool IsNull(int index) const { return Points.Null[size_t(index)]; }
    // Over the non-null points; false when there is none.
    bool MinMaxY(double& minimum, double& maximum) const;
    // Over all points; false for an empty line.
    bool MinMaxX(double& minimum, double& maximum) const;
    TChartSeries* Child(const std::string& name) const;
    TChartSeries* AddChild(std::unique_ptr<TChartSeries> child);
    // Takes Color over for every child too.
    void SetColor(uint32_t color);
};

// One axis: value range (automatic from the active lines or manual), offsets in pixels at each
// end, label format, and the pixel span the renderer gave it.
struct TChartAxis {
    bool Automatic = true;
    double Minimum = 0;
    double Maximum = 0;
    int MinimumOffset = 0;
    int MaximumOffset = 0;
    // Left axis: a FormatFloat pattern ("0.##"); bottom axis: a date-time format.
    std::string ValueFormat = "0.##";
    std::string DateTimeFormat = "hh:mm:ss";
    // Relative labels: the bottom labels fall on the points' values instead of round steps.
    bool LabelsAtPoints = false;
    bool Visible = true;
    // Pixel positions along the axis (left to right, or bottom to top for the left axis).
    int IStartPos = 0;
    int IEndPos = 0;

    int ISize() const { return IEndPos - IStartPos; }
};

class TChart {
public:
    TChart();

    std::string Title;
    std::vector<std::string> SubTitle;
    std::string FooterText = " ";
    bool FooterVisible = false;
    bool FooterBold = true;
    TChartAxis LeftAxis;
    TChartAxis BottomAxis;
    // Parameter and calculated-view lines in chart order.
    std::vector<std::unique_ptr<TChartSeries>> Series;
    TChartSeries PointSeries{TChartSeriesKind::Points};
    // The marker line at this X when set; drawn after the lines.
    bool MarkerVisible = false;
    double MarkerX = 0;
    // A label text of the bottom axis instead of the date-time format; empty keeps the format.
    std::function<std::string(double x)> GetAxisLabel;
    // Runs after the lines are drawn and the axes laid out: the view places its labels here.
    std::function<void()> OnAfterDraw;
    // Set by the view's zoom: the bottom axis keeps its manual range until UndoZoom.
    bool Zoomed = false;

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate() {
        if (FUpdateCount > 0) --FUpdateCount;
    }
    bool Updating() const { return FUpdateCount > 0; }

    // Every line of the chart, children after their parent, the point series last.
    std::vector<TChartSeries*> AllSeries();
    std::vector<const TChartSeries*> AllSeries() const;
    TChartSeries* Add(std::unique_ptr<TChartSeries> series);
    void Remove(const TChartSeries* series);
    // Ranges of automatic axes from the active lines (offsets applied when the axis has pixels).
    void AdjustAxes();
    // The X of a bottom-axis pixel: minimum + (pixel - start) x (max - min) / size; 0 when the
    // axis has no size. The pixel of an X is the inverse, the middle when max equals min.
    double BottomXOfPixel(double pixel) const;
    double BottomPixelOfX(double x) const;
    // The left axis runs bottom (start) to top (end) in values, top to bottom in pixels.
    double LeftPixelOfY(double y) const;
    double LeftYOfPixel(double pixel) const;
    void Zoom(double minimumX, double maximumX);
    void UndoZoom();

    // Set by the renderer: the plot rectangle and each legend entry's box, for mouse handling.
    struct TRect {
        int Left = 0, Top = 0, Right = 0, Bottom = 0;
        bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
    };
    TRect PlotRect;
    struct TLegendItem {
        TRect Box;
        TChartSeries* Series = nullptr;
    };
    std::vector<TLegendItem> LegendItems;

private:
    int FUpdateCount = 0;
};

// The platform's FormatFloat for the patterns the chart uses: "0", "0.", "0.###" and the like
// ("#" optional digits, "0" required ones), "." as the separator.
std::string FormatFloatPattern(const std::string& pattern, double value);

// A copy of what the chart draws, to be drawn elsewhere: the lines with their points, labels and
// marks, the axes, titles and marker. It keeps no tie to parameters, calculated views or
// thresholds and no callbacks; the drawing of it changes nothing of the original.
std::unique_ptr<TChart> CopyChart(const TChart& chart);
// Whether everything CopyChart copies is the same in both (NaN equal to NaN).
bool SameChart(const TChart& a, const TChart& b);

}  // namespace varno
