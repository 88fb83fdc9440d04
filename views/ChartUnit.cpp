/*
 * Holds the chart's data model and the arithmetic between values and pixels. Series keep their
 * points in three parallel arrays, and TChart gathers the series, works out the axis ranges from
 * them and converts between axis values and pixel positions. AdjustAxes needs the pixel span of
 * the left axis to apply its offsets, so its result depends on whether the layout has been set
 * before. CopyChart and SameChart work as a pair over the same set of fields, one duplicating them
 * and the other comparing them. FormatFloatPattern stands apart and turns a value into label text.
 */
#include "views/ChartUnit.h"

#include <algorithm>
#include <cmath>

#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"

namespace varno {

// --- TChartSeries ------------------------------------------------------------------------------

TChartSeries::TChartSeries(TChartSeriesKind kind, std::string name) : Kind(kind), Name(std::move(name)) {}

void TChartSeries::Clear() {
    Points.X.clear();
    Points.Y.clear();
    Points.Null.clear();
    Marks.clear();
    MarkColors.clear();
}

// Appends without sorting. MinMaxX reads the ends of the array and Insert searches it by
// bisection, so callers must add points in ascending X order.
void TChartSeries::Add(double x, double y) {
    Points.X.push_back(x);
    Points.Y.push_back(y);
    Points.Null.push_back(false);
}

// The 0 is a placeholder that keeps the three arrays the same length; MinMaxY skips it through the
// Null flag, so it does not pull the value range towards zero.
void TChartSeries::AddNull(double x) {
    Points.X.push_back(x);
    Points.Y.push_back(0);
    Points.Null.push_back(true);
}

void TChartSeries::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    Points.X.erase(Points.X.begin() + index);
    Points.Y.erase(Points.Y.begin() + index);
    Points.Null.erase(Points.Null.begin() + index);
}

// A point with an X already present goes after its equals: inserting 2 into 1, 2, 2, 3 gives index
// 3. The place is kept as an index because inserting into one array says nothing about iterators
// of the others, and all three must shift at the same position.
void TChartSeries::Insert(double x, double y, bool null) {
    const auto at = size_t(std::upper_bound(Points.X.begin(), Points.X.end(), x) - Points.X.begin());
    Points.X.insert(Points.X.begin() + ptrdiff_t(at), x);
    Points.Y.insert(Points.Y.begin() + ptrdiff_t(at), y);
    Points.Null.insert(Points.Null.begin() + ptrdiff_t(at), null);
}

// The first non-null point seeds both bounds, so no artificial start value can leak into the
// range. When it returns false, the two arguments are left as the caller passed them.
bool TChartSeries::MinMaxY(double& minimum, double& maximum) const {
    bool any = false;
    for (size_t i = 0; i < Points.Y.size(); ++i) {
        if (Points.Null[i]) continue;
        const double y = Points.Y[i];
        if (!any) {
            minimum = maximum = y;
            any = true;
        } else {
            minimum = std::min(minimum, y);
            maximum = std::max(maximum, y);
        }
    }
    return any;
}

// Null points count here too, so a line made up of nulls still stretches the bottom axis although
// it adds nothing to the left one.
bool TChartSeries::MinMaxX(double& minimum, double& maximum) const {
    if (Points.X.empty()) return false;
    // The X values are kept ascending.
    minimum = Points.X.front();
    maximum = Points.X.back();
    return true;
}

TChartSeries* TChartSeries::Child(const std::string& name) const {
    for (const auto& child : Children)
        if (child->Name == name) return child.get();
    return nullptr;
}

// The series takes ownership and the child adopts its colour. The returned pointer survives later
// growth of Children, because the vector moves the owning pointers and not the series themselves.
TChartSeries* TChartSeries::AddChild(std::unique_ptr<TChartSeries> child) {
    child->ParentSeries = this;
    child->Color = Color;
    Children.push_back(std::move(child));
    return Children.back().get();
}

void TChartSeries::SetColor(uint32_t color) {
    Color = color;
    for (auto& child : Children) child->Color = color;
}

// --- TChart ------------------------------------------------------------------------------------

TChart::TChart() {
    // These 20 pixels at each end keep the lines off the top and bottom edges of the plot;
    // AdjustAxes converts them into value units.
    LeftAxis.MinimumOffset = 20;
    LeftAxis.MaximumOffset = 20;
    PointSeries.ShowInLegend = false;
}

// PointSeries is a member of the chart and not an element of Series, so it has to be appended by
// hand. The pointers do not own anything and go stale once a series is removed.
std::vector<TChartSeries*> TChart::AllSeries() {
    std::vector<TChartSeries*> all;
    for (auto& series : Series) {
        all.push_back(series.get());
        for (auto& child : series->Children) all.push_back(child.get());
    }
    all.push_back(&PointSeries);
    return all;
}

std::vector<const TChartSeries*> TChart::AllSeries() const {
    std::vector<const TChartSeries*> all;
    for (const auto& series : Series) {
        all.push_back(series.get());
        for (const auto& child : series->Children) all.push_back(child.get());
    }
    all.push_back(&PointSeries);
    return all;
}

TChartSeries* TChart::Add(std::unique_ptr<TChartSeries> series) {
    Series.push_back(std::move(series));
    return Series.back().get();
}

// Erasing the owning pointer destroys the series together with its children.
void TChart::Remove(const TChartSeries* series) {
    Series.erase(std::remove_if(Series.begin(), Series.end(), [&](const auto& s) { return s.get() == series; }),
                 Series.end());
    // Legend entries hold raw series pointers, which could now refer to the destroyed series or
    // one of its children.
    LegendItems.clear();
}

// Inactive lines and the marker's points do not influence the ranges. The left range covers the
// whole line even while the chart is zoomed, since MinMaxY looks at all non-null points.
void TChart::AdjustAxes() {
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool anyX = false, anyY = false;
    for (const TChartSeries* series : AllSeries()) {
        if (!series->Active || series->Kind == TChartSeriesKind::Points) continue;
        double a = 0, b = 0;
        if (series->MinMaxX(a, b)) {
            minX = anyX ? std::min(minX, a) : a;
            maxX = anyX ? std::max(maxX, b) : b;
            anyX = true;
        }
        if (series->MinMaxY(a, b)) {
            minY = anyY ? std::min(minY, a) : a;
            maxY = anyY ? std::max(maxY, b) : b;
            anyY = true;
        }
    }
    // A zoomed bottom axis keeps the range set by Zoom, so new data does not throw the user out of
    // the zoom.
    if (BottomAxis.Automatic && !Zoomed) {
        BottomAxis.Minimum = anyX ? minX : 0;
        BottomAxis.Maximum = anyX ? maxX : 0;
    }
    if (LeftAxis.Automatic) {
        if (!anyY) {
            minY = 0;
            maxY = 0;
        }
        // A flat line would give a range of zero height, so it is widened by one each way: a
        // constant 5 is shown on an axis from 4 to 6.
        if (minY == maxY) {
            minY -= 1;
            maxY += 1;
        }
        // The offsets are pixels kept free at each end of the axis.
        const int span = LeftAxis.ISize() - LeftAxis.MinimumOffset - LeftAxis.MaximumOffset;
        // An axis without a layout has size 0, which makes the span negative; the offsets are then
        // left out. With a size of 240 and offsets of 20 the span is 200, so values from 0 to 100
        // give 0.5 per pixel and a range from -10 to 110.
        if (span > 0) {
            const double perPixel = (maxY - minY) / span;
            minY -= LeftAxis.MinimumOffset * perPixel;
            maxY += LeftAxis.MaximumOffset * perPixel;
        }
        LeftAxis.Minimum = minY;
        LeftAxis.Maximum = maxY;
    }
}

// Pixels outside the axis are extrapolated and not clamped. For an axis from pixel 50 to 250
// showing 10 to 20, pixel 100 gives 10 + 50 * 10 / 200 = 12.5.
double TChart::BottomXOfPixel(double pixel) const {
    const int size = BottomAxis.ISize();
    if (size <= 0) return 0;
    return BottomAxis.Minimum + (pixel - BottomAxis.IStartPos) * (BottomAxis.Maximum - BottomAxis.Minimum) / size;
}

double TChart::BottomPixelOfX(double x) const {
    // A single point in time leaves no range to divide by, so it is placed in the middle of the
    // axis.
    if (BottomAxis.Maximum == BottomAxis.Minimum) return BottomAxis.IStartPos + BottomAxis.ISize() / 2.0;
    return BottomAxis.IStartPos +
           (x - BottomAxis.Minimum) * BottomAxis.ISize() / (BottomAxis.Maximum - BottomAxis.Minimum);
}

double TChart::LeftPixelOfY(double y) const {
    if (LeftAxis.Maximum == LeftAxis.Minimum) return LeftAxis.IStartPos + LeftAxis.ISize() / 2.0;
    // Pixels grow downwards, so the minimum lies at IEndPos and the distance is subtracted. On an
    // axis from pixel 0 to 200 showing 0 to 100, the value 25 lands at 200 - 50 = 150.
    return LeftAxis.IEndPos - (y - LeftAxis.Minimum) * LeftAxis.ISize() / (LeftAxis.Maximum - LeftAxis.Minimum);
}

double TChart::LeftYOfPixel(double pixel) const {
    const int size = LeftAxis.ISize();
    if (size <= 0) return 0;
    return LeftAxis.Minimum + (LeftAxis.IEndPos - pixel) * (LeftAxis.Maximum - LeftAxis.Minimum) / size;
}

void TChart::Zoom(double minimumX, double maximumX) {
    // Written as a negated comparison so that NaN is turned away along with empty and reversed
    // ranges.
    if (!(minimumX < maximumX)) return;
    Zoomed = true;
    BottomAxis.Minimum = minimumX;
    BottomAxis.Maximum = maximumX;
}

void TChart::UndoZoom() {
    // The flag has to fall first, because AdjustAxes leaves the bottom axis alone while it is set.
    Zoomed = false;
    AdjustAxes();
}

// --- Formatting --------------------------------------------------------------------------------

namespace {

// Series and its children; their ties to the model stay behind.
void CopySeries(const TChartSeries& from, TChartSeries& to) {
    // Kind and Name are not copied here; the caller passes them to the constructor. Children are
    // appended, so the target must start without any.
    to.Title = from.Title;
    to.Points = from.Points;
    to.Color = from.Color;
    to.Active = from.Active;
    to.ShowInLegend = from.ShowInLegend;
    to.Pen = from.Pen;
    to.IgnoreNulls = from.IgnoreNulls;
    to.Label = from.Label;
    to.Marks = from.Marks;
    to.MarkColors = from.MarkColors;
    for (const auto& child : from.Children) {
        auto copy = std::make_unique<TChartSeries>(child->Kind, child->Name);
        CopySeries(*child, *copy);
        // The copied child must point at its copied parent, or it would keep an address inside the
        // original chart.
        copy->ParentSeries = &to;
        to.Children.push_back(std::move(copy));
    }
}

}  // namespace

std::unique_ptr<TChart> CopyChart(const TChart& chart) {
    auto copy = std::make_unique<TChart>();
    copy->Title = chart.Title;
    copy->SubTitle = chart.SubTitle;
    copy->FooterText = chart.FooterText;
    copy->FooterVisible = chart.FooterVisible;
    copy->FooterBold = chart.FooterBold;
    copy->LeftAxis = chart.LeftAxis;
    copy->BottomAxis = chart.BottomAxis;
    // Each line is built on the heap before it is filled, so the parent pointers set in CopySeries
    // stay valid when ownership moves into the vector. LegendItems are left behind because they
    // point at the original's series.
    for (const auto& series : chart.Series) {
        auto line = std::make_unique<TChartSeries>(series->Kind, series->Name);
        CopySeries(*series, *line);
        copy->Series.push_back(std::move(line));
    }
    CopySeries(chart.PointSeries, copy->PointSeries);
    copy->MarkerVisible = chart.MarkerVisible;
    copy->MarkerX = chart.MarkerX;
    copy->Zoomed = chart.Zoomed;
    copy->PlotRect = chart.PlotRect;
    return copy;
}

namespace {

// NaN differs from itself in a plain comparison, which would make a chart holding one look changed
// against its own copy.
bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The size test must come first: this form of std::equal takes its length from the first range and
// would read past a shorter second one.
bool Same(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) { return Same(x, y); });
}

bool Same(const TChartAxis& a, const TChartAxis& b) {
    return a.Automatic == b.Automatic && Same(a.Minimum, b.Minimum) && Same(a.Maximum, b.Maximum) &&
           a.MinimumOffset == b.MinimumOffset && a.MaximumOffset == b.MaximumOffset && a.ValueFormat == b.ValueFormat &&
           a.DateTimeFormat == b.DateTimeFormat && a.LabelsAtPoints == b.LabelsAtPoints && a.Visible == b.Visible &&
           a.IStartPos == b.IStartPos && a.IEndPos == b.IEndPos;
}

// Compares the fields that CopySeries carries over, plus Kind and Name. A field added to the copy
// has to be added here as well, or a change in it goes unnoticed.
bool Same(const TChartSeries& a, const TChartSeries& b) {
    const bool same = a.Kind == b.Kind && a.Name == b.Name && a.Title == b.Title && Same(a.Points.X, b.Points.X) &&
                      Same(a.Points.Y, b.Points.Y) && a.Points.Null == b.Points.Null && a.Color == b.Color &&
                      a.Active == b.Active && a.ShowInLegend == b.ShowInLegend && a.Pen == b.Pen &&
                      a.IgnoreNulls == b.IgnoreNulls && a.Label.Visible == b.Label.Visible &&
                      a.Label.Text == b.Label.Text && a.Label.Anchor == b.Label.Anchor && Same(a.Label.X, b.Label.X) &&
                      Same(a.Label.Y, b.Label.Y) && a.Marks == b.Marks && a.MarkColors == b.MarkColors &&
                      a.Children.size() == b.Children.size();
    // The child counts are known to match from here on, so one index can serve both lists.
    if (!same) return false;
    for (size_t i = 0; i < a.Children.size(); ++i)
        if (!Same(*a.Children[i], *b.Children[i])) return false;
    return true;
}

}  // namespace

bool SameChart(const TChart& a, const TChart& b) {
    if (!(a.Title == b.Title && a.SubTitle == b.SubTitle && a.FooterText == b.FooterText &&
          a.FooterVisible == b.FooterVisible && a.FooterBold == b.FooterBold && Same(a.LeftAxis, b.LeftAxis) &&
          Same(a.BottomAxis, b.BottomAxis) && a.Series.size() == b.Series.size() &&
          Same(a.PointSeries, b.PointSeries) && a.MarkerVisible == b.MarkerVisible && Same(a.MarkerX, b.MarkerX) &&
          a.Zoomed == b.Zoomed && a.PlotRect.Left == b.PlotRect.Left && a.PlotRect.Top == b.PlotRect.Top &&
          a.PlotRect.Right == b.PlotRect.Right && a.PlotRect.Bottom == b.PlotRect.Bottom))
        return false;
    for (size_t i = 0; i < a.Series.size(); ++i)
        if (!Same(*a.Series[i], *b.Series[i])) return false;
    return true;
}

std::string FormatFloatPattern(const std::string& pattern, double value) {
    if (!std::isfinite(value)) return "";
    const size_t point = pattern.find('.');
    // Only the characters after the point matter; what stands before it does not affect the
    // result.
    int required = 0, optional = 0;
    if (point != std::string::npos)
        for (size_t i = point + 1; i < pattern.size(); ++i) {
            if (pattern[i] == '0') ++required;
            else if (pattern[i] == '#') ++optional;
        }
    const char separator = DecimalSeparator();
    std::string text = FloatToStrF(value, std::min(required + optional, 18), separator);
    if (optional > 0 && text.find(separator) != std::string::npos) {
        // Index of the last character that must stay. For "0.0##" and the text "1.500" it is 1 + 1
        // = 2, which leaves "1.5". For "0.##" and "2.00" it is the separator itself, which is then
        // dropped as well to give "2".
        size_t keep = text.find(separator) + size_t(required);
        while (text.size() - 1 > keep && text.back() == '0') text.pop_back();
        if (text.back() == separator) text.pop_back();
    }
    // A small negative value that rounds away would otherwise show as minus zero.
    if (text == "-0") text = "0";
    return text;
}

}  // namespace varno
