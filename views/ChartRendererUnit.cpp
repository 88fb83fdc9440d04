/*
 * Paints a chart in one pass over a QPainter and encodes the result as an image file's bytes.
 * RenderChart takes space from the edges inwards (titles, legend, footer, axis labels), writes the
 * remaining pixel spans into the chart's axes, and then draws grid, lines, marker, labels, marker
 * points and legend from those spans. The tick helpers and line drawing read the axes' pixel
 * positions, so they give sensible results after that layout step. Because the layout is stored in
 * the chart itself, a chart must not be drawn by two threads at once. RenderChartImage runs the
 * same painting on a fresh QImage and hands PNG to the encoder here, other formats to Qt's writer.
 */
#include "views/ChartRendererUnit.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/DateTimeUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "views/ChartUnit.h"

namespace varno {

namespace {

// fromRgba keeps the alpha byte; the QColor constructor that takes a QRgb would drop it and make
// the colour opaque.
QColor Color(uint32_t argb) { return QColor::fromRgba(argb); }
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Round steps: 1, 2 or 5 times a power of ten, at least Raw.
double NiceStep(double raw) {
    // The negated comparison also catches NaN, which fails each ordered comparison, so a zero,
    // negative or NaN range gets a step of 1 instead of a logarithm of it.
    if (!(raw > 0) || !std::isfinite(raw)) return 1;
    // For raw 30 the logarithm is 1.47, its floor 1 and the power 10; 10 and 20 are too small, so
    // the step is 50.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    // Reached when rounding in the logarithm leaves the power slightly too small for the loop's
    // last candidate.
    return 10 * power;
}

// Steps of the date-time axis in seconds.
constexpr double CTimeSteps[] = {1,     2,     5,     10,     15,     30,     60,      120,     300,    600,
                                 900,   1800,  3600,  7200,   10800,  21600,  43200,   86400,   172800, 604800,
                                 1209600, 2592000, 7776000, 31536000};

// Picks the values of the horizontal grid lines from the left axis's range and pixel height, so
// both must be set before the call.
std::vector<double> LeftTicks(const TChartAxis& axis) {
    std::vector<double> ticks;
    // An empty, inverted or NaN range has no ticks; written as a negation so that NaN ends here
    // too.
    if (!(axis.Maximum > axis.Minimum) || axis.ISize() <= 0) return ticks;
    // No step finer than the format shows: "0." would label 0.2 steps "0", "0", "0", "1".
    const size_t point = axis.ValueFormat.find('.');
    // "0.##" has four characters with the point at index 1, which leaves two decimals; "0." leaves
    // none, so its steps are whole numbers.
    const int decimals = point == std::string::npos ? 0 : int(axis.ValueFormat.size() - point - 1);
    // Aims at one tick per 40 pixels: 400 pixels over a range of 73 give ten intervals of 7.3,
    // which NiceStep raises to 10. The max keeps the divisor at one or more on a very low plot.
    const double step = std::max(NiceStep((axis.Maximum - axis.Minimum) / std::max(1, axis.ISize() / 40)),
                                 std::pow(10.0, -std::min(decimals, 15)));
    // Starts at the first multiple of the step inside the range. The cap of 200 also ends the loop
    // when the step is too small to change v at its magnitude. A value that accumulated rounding
    // leaves next to zero becomes exactly 0, so that it isn't labelled as a tiny or negative
    // number.
    for (double v = std::ceil(axis.Minimum / step) * step; v <= axis.Maximum && ticks.size() < 200; v += step)
        ticks.push_back(std::abs(v) < step * 1e-9 ? 0 : v);
    return ticks;
}

// The chart's own callback has the first say; an empty text from it means that the ordinary
// date-time format applies, which is how the frame switches between relative and absolute labels.
std::string BottomText(const TChart& chart, double x) {
    if (chart.GetAxisLabel) {
        std::string text = chart.GetAxisLabel(x);
        if (!text.empty()) return text;
    }
    return FormatDateTime(chart.BottomAxis.DateTimeFormat, TDateTime(x));
}

// Gives the X values to label, either at the data's own points or at round time steps. The bottom
// axis must already have its pixel span, and the metrics must be those of the font that draws the
// labels.
std::vector<double> BottomTicks(const TChart& chart, const QFontMetrics& metrics) {
    const TChartAxis& axis = chart.BottomAxis;
    std::vector<double> ticks;
    if (!(axis.Maximum > axis.Minimum) || axis.ISize() <= 0) {
        // When all data lies at one moment, that moment is the single tick; a range of 0 to 0 gets
        // none.
        if (axis.ISize() > 0 && axis.Maximum == axis.Minimum && axis.Maximum != 0) ticks.push_back(axis.Minimum);
        return ticks;
    }
    // The label at the axis start stands for the width of the others, with 16 pixels added as the
    // gap between neighbours.
    const int labelWidth = metrics.horizontalAdvance(Q(BottomText(chart, axis.Minimum))) + 16;
    if (axis.LabelsAtPoints) {
        // At the points' own X values, each label where it does not run into the one before.
        std::vector<double> xs;
        // Takes the active top-level lines, not their children, and includes the X of null points.
        for (const auto& series : chart.Series)
            if (series->Active)
                for (double x : series->Points.X)
                    if (x >= axis.Minimum && x <= axis.Maximum) xs.push_back(x);
        std::sort(xs.begin(), xs.end());
        const double scale = axis.ISize() / (axis.Maximum - axis.Minimum);
        // Far enough to the left for the first point to pass the distance test. With a label width
        // of 60, points at pixels 0, 30 and 70 keep 0 and 70.
        double lastPixel = -1e300;
        for (double x : xs) {
            const double pixel = (x - axis.Minimum) * scale;
            if (pixel - lastPixel < labelWidth) continue;
            ticks.push_back(x);
            lastPixel = pixel;
            if (ticks.size() >= 400) break;
        }
        return ticks;
    }
    // How many labels fit side by side, at least one. 600 pixels and labels of 76 give 7.
    const double maxLabels = std::max(1, axis.ISize() / std::max(labelWidth, 1));
    const double rangeSeconds = (axis.Maximum - axis.Minimum) * 86400.0;
    // The longest step stands when even it would give more labels than fit.
    double step = CTimeSteps[std::size(CTimeSteps) - 1];
    // Steps rise, so the first that fits is the finest. An hour with room for 7 labels passes over
    // 300 seconds (12 labels) and takes 600 (6 labels).
    for (double candidate : CTimeSteps)
        if (rangeSeconds / candidate <= maxLabels) {
            step = candidate;
            break;
        }
    const double stepDays = step / 86400.0;
    // Ticks are multiples of the step counted from day 0, so hour steps fall on full hours and day
    // steps on midnight. The small tolerances keep a first or last tick that rounding has pushed
    // just outside the range.
    for (double v = std::ceil(axis.Minimum / stepDays - 1e-9) * stepDays; v <= axis.Maximum + 1e-12 && ticks.size() < 400;
         v += stepDays)
        ticks.push_back(v);
    return ticks;
}

// A cosmetic pen stays one device pixel wide whatever transform the painter has. Solid needs no
// call, as a new QPen is solid.
QPen SeriesPen(const TChartSeries& series) {
    QPen pen(Color(series.Color));
    pen.setWidth(1);
    pen.setCosmetic(true);
    switch (series.Pen) {
        case TChartPenStyle::Dot: pen.setStyle(Qt::DotLine); break;
        case TChartPenStyle::Dash: pen.setStyle(Qt::DashLine); break;
        case TChartPenStyle::Solid: break;
    }
    return pen;
}

// The fast line: every point is visited once, but each pixel column gets only a vertical stroke
// from its minimum to its maximum plus the stroke joining it to the previous column.
void DrawFastLine(QPainter& painter, const TChart& chart, const TChartSeries& series) {
    // X, Y and Null are parallel arrays of one length; the loop below takes its bound from X
    // alone.
    const auto& xs = series.Points.X;
    const auto& ys = series.Points.Y;
    const auto& nulls = series.Points.Null;
    const size_t count = xs.size();
    if (count == 0) return;
    const TChartAxis& bottom = chart.BottomAxis;
    const TChartAxis& left = chart.LeftAxis;
    const double xRange = bottom.Maximum - bottom.Minimum;
    const double yRange = left.Maximum - left.Minimum;
    const double xScale = xRange != 0 ? bottom.ISize() / xRange : 0;
    // With no X range the scale is zero and each point falls on the middle column of the plot.
    const double xOrigin = xRange != 0 ? bottom.IStartPos : bottom.IStartPos + bottom.ISize() / 2.0;
    const double yScale = yRange != 0 ? left.ISize() / yRange : 0;
    // Columns far outside the plot are clamped so the strokes stay in range for the painter.
    const double lowColumn = std::max(0, bottom.IStartPos - 2), highColumn = bottom.IEndPos + 2.0;
    // The constant part of the row formula: the row is the axis end minus (y - minimum) * scale,
    // plus 0.5 so that truncation rounds. With end 500, minimum 10 and scale 2 the base is 520.5,
    // and a value of 60 lands on row 400.
    const double yBase = left.IEndPos + left.Minimum * yScale + 0.5;

    std::vector<QLine> lines;
    std::vector<QPoint> dots;
    // A column emits at most two strokes, the join and the vertical. This is a reservation, not a
    // limit: a null that splits a column can still make the vector grow.
    lines.reserve(size_t(std::min<size_t>(count, size_t(bottom.ISize() + 8))) * 2 + 8);
    bool open = false;        // a column is being gathered
    bool joined = false;      // the column joins the previous one
    // First and last are the rows where the line enters and leaves the column, low and high the
    // extent between; rows 100, 80, 120 give first 100, last 120, low 80, high 120.
    int column = 0, first = 0, last = 0, low = 0, high = 0;
    int prevColumn = 0, prevLast = 0;
    bool havePrev = false;
    // Closes the gathered column: turns it into strokes and remembers its last row as the start of
    // the next join. Does nothing when no column is open, so it can be called freely.
    auto flush = [&] {
        if (!open) return;
        // Joins from where the previous column ended to where this one began, which keeps the
        // line's real course between columns.
        if (joined && havePrev) lines.emplace_back(prevColumn, prevLast, column, first);
        // A column of one row needs no vertical stroke. If nothing joins it either, it becomes a
        // dot, or an isolated point would vanish.
        if (low != high) lines.emplace_back(column, low, column, high);
        else if (!(joined && havePrev)) dots.emplace_back(column, low);
        prevColumn = column;
        prevLast = last;
        havePrev = true;
        open = false;
    };
    for (size_t i = 0; i < count; ++i) {
        if (nulls[i]) {
            // Ignored nulls leave the column open, so the line runs on across them.
            if (series.IgnoreNulls) continue;
            flush();
            // Forgetting the previous column is what makes the gap; otherwise the next point would
            // be joined across the null.
            havePrev = false;
            continue;
        }
        // Plain conversions: the columns are clamped to non-negative pixels, where truncation is
        // the floor, and a row is exact enough without rounding (libm calls cost more here than
        // the rest of the loop).
        const int px = int(std::clamp(xOrigin + (xs[i] - bottom.Minimum) * xScale, lowColumn, highColumn));
        // The limits keep the conversion to int in range for values far off a manually bounded
        // axis.
        const int py = int(std::clamp(yBase - ys[i] * yScale, -1e6, 1e6));
        if (open && px == column) {
            low = std::min(low, py);
            high = std::max(high, py);
            last = py;
            continue;
        }
        // Must come before havePrev is read, as flushing the open column is what sets it.
        flush();
        open = true;
        joined = havePrev;
        column = px;
        first = last = low = high = py;
    }
    // The last column has no successor to close it.
    flush();
    painter.setPen(SeriesPen(series));
    if (!lines.empty()) painter.drawLines(lines.data(), int(lines.size()));
    if (!dots.empty()) painter.drawPoints(dots.data(), int(dots.size()));
}

void DrawLabel(QPainter& painter, const TChart& chart, const TChartSeries& series, const QFontMetrics& metrics) {
    const TChartLabel& label = series.Label;
    // Visible, X and Y are set by the chart's OnAfterDraw hook, which RenderChart calls after the
    // axes have their final pixels.
    if (!label.Visible || !std::isfinite(label.Y)) return;
    const double px = chart.BottomPixelOfX(label.X);
    const double py = chart.LeftPixelOfY(label.Y);
    // A label whose anchor lies above or below the plot is dropped, not moved to the edge.
    if (py < chart.PlotRect.Top || py > chart.PlotRect.Bottom) return;
    const QString text = Q(label.Text);
    // The oversized rectangle lets the text be measured without wrapping, line breaks included;
    // the padding is one letter across and a quarter line down.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, text);
    const int width = bounds.width() + metrics.horizontalAdvance(QLatin1Char('A'));
    const int height = bounds.height() + metrics.height() / 4;
    QRectF box(px, py, width, height);
    // A label at a line's right end would run into the legend: it ends at its point instead.
    if (box.right() > chart.PlotRect.Right) box.moveRight(px);
    painter.save();
    // The translucent white lets the lines behind show through, while the text itself is painted
    // at full opacity.
    painter.setOpacity(0.7);
    painter.fillRect(box, Qt::white);
    painter.setOpacity(1.0);
    painter.setPen(Color(series.Color));
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

}  // namespace

// Lays out and paints in one go, writing the axes' pixel positions, PlotRect and LegendItems back
// into the chart. The order of the blocks matters: each one uses up space that the next reads
// through top, right and bottom.
void RenderChart(TChart& chart, QPainter& painter, int width, int height) {
    painter.save();
    painter.fillRect(QRect(0, 0, width, height), Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    // Text grows with the picture between 11 and 16 pixels; a height of 1080 gives 13.
    font.setPixelSize(std::clamp(height / 80, 11, 16));
    QFont bold = font;
    bold.setBold(true);
    QFont titleFont = bold;
    titleFont.setPixelSize(font.pixelSize() + 3);
    const QFontMetrics metrics(font);
    const QFontMetrics boldMetrics(bold);
    const QFontMetrics titleMetrics(titleFont);
    const int margin = 8;

    // Titles, left-justified.
    int top = margin;
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    if (!chart.Title.empty()) {
        painter.setFont(titleFont);
        painter.setPen(Qt::black);
        painter.drawText(QRect(margin, top, width - 2 * margin, titleMetrics.height()), Qt::AlignLeft, Q(chart.Title));
        top += titleMetrics.height() + 2;
    }
    painter.setFont(font);
    for (const std::string& line : chart.SubTitle) {
        painter.drawText(QRect(margin, top, width - 2 * margin, metrics.height()), Qt::AlignLeft, Q(line));
        top += metrics.height();
    }
    top += margin;

    // Legend on the right: check box, colour, title.
    std::vector<TChartSeries*> legend;
    for (auto& series : chart.Series)
        if (series->ShowInLegend) legend.push_back(series.get());
    const int box = metrics.height() - 4;
    int legendWidth = 0;
    // The extra 30 pixels hold the colour stroke and the gaps around it, beside the check box.
    for (TChartSeries* series : legend)
        legendWidth = std::max(legendWidth, metrics.horizontalAdvance(Q(series->Title)) + box + 30);
    // At most a third of the width; longer titles are cut with an ellipsis when the entries are
    // drawn.
    legendWidth = std::min(legendWidth, width / 3);
    int right = width - margin - (legendWidth > 0 ? legendWidth + margin : 0);

    int bottom = height - margin;
    if (chart.FooterVisible) {
        const QFontMetrics& fm = chart.FooterBold ? boldMetrics : metrics;
        painter.setFont(chart.FooterBold ? bold : font);
        painter.drawText(QRect(margin, bottom - fm.height(), width - 2 * margin, fm.height()), Qt::AlignLeft,
                         Q(chart.FooterText));
        bottom -= fm.height() + 4;
        painter.setFont(font);
    }
    bottom -= metrics.height() + 6;  // bottom-axis labels

    // The left axis gets its pixels first: its labels decide where the plot starts.
    chart.LeftAxis.IStartPos = top;
    // At least one pixel high, so that the vertical axis keeps a positive size on a very small
    // image.
    chart.LeftAxis.IEndPos = std::max(top + 1, bottom);
    chart.AdjustAxes();
    const std::vector<double> leftTicks = LeftTicks(chart.LeftAxis);
    // Wide enough for one digit even when the axis has no ticks.
    int labelWidth = metrics.horizontalAdvance(QStringLiteral("0"));
    for (double v : leftTicks)
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(Q(FormatFloatPattern(chart.LeftAxis.ValueFormat, v))));
    const int left = margin + labelWidth + 6;
    chart.BottomAxis.IStartPos = left;
    chart.BottomAxis.IEndPos = std::max(left + 1, right);
    // DrawLabel drops and flips labels by this rectangle, so it has to be set before the labels
    // are drawn.
    chart.PlotRect = {left, top, chart.BottomAxis.IEndPos, chart.LeftAxis.IEndPos};
    // QRect's right() is left + width - 1, hence one less than the axis's end position.
    const QRect plot(left, top, chart.BottomAxis.IEndPos - left, chart.LeftAxis.IEndPos - top);

    // Grid and axis labels.
    QPen gridPen(QColor(0xD0, 0xD0, 0xD0));
    gridPen.setStyle(Qt::DotLine);
    painter.setPen(Qt::black);
    for (double v : leftTicks) {
        const int y = int(std::lround(chart.LeftPixelOfY(v)));
        painter.setPen(gridPen);
        painter.drawLine(left, y, plot.right(), y);
        painter.setPen(Qt::black);
        painter.drawText(QRect(margin, y - metrics.height() / 2, labelWidth, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, Q(FormatFloatPattern(chart.LeftAxis.ValueFormat, v)));
    }
    // Called after the bottom axis has its pixels, as the choice of ticks depends on its width.
    for (double v : BottomTicks(chart, metrics)) {
        const int x = int(std::lround(chart.BottomPixelOfX(v)));
        painter.setPen(gridPen);
        painter.drawLine(x, top, x, chart.LeftAxis.IEndPos);
        painter.setPen(Qt::black);
        const QString text = Q(BottomText(chart, v));
        const int w = metrics.horizontalAdvance(text);
        painter.drawText(QRect(x - w / 2 - 2, chart.LeftAxis.IEndPos + 3, w + 4, metrics.height()), Qt::AlignCenter,
                         text);
    }
    painter.setPen(Qt::black);
    painter.drawLine(left, top, left, chart.LeftAxis.IEndPos);
    painter.drawLine(left, chart.LeftAxis.IEndPos, plot.right(), chart.LeftAxis.IEndPos);

    // Lines: children under their parent.
    painter.save();
    // Widened by one pixel because of QRect's inclusive edges, so that strokes on the axis's end
    // column and row stay visible. The surrounding save and restore remove the clip for the
    // labels.
    painter.setClipRect(plot.adjusted(0, 0, 1, 1));
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Lines are painted in the order of the list, so later ones cover earlier ones.
    for (auto& series : chart.Series) {
        for (auto& child : series->Children)
            if (child->Active) DrawFastLine(painter, chart, *child);
        if (series->Active) DrawFastLine(painter, chart, *series);
    }
    if (chart.MarkerVisible) {
        const double x = chart.BottomPixelOfX(chart.MarkerX);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawLine(QLineF(x, chart.LeftAxis.IStartPos, x, chart.LeftAxis.IEndPos));
    }
    painter.restore();

    // The hook places the labels for the axes just laid out; the label loop below would otherwise
    // use positions of an earlier size.
    if (chart.OnAfterDraw) chart.OnAfterDraw();
    painter.setFont(font);
    for (TChartSeries* series : chart.AllSeries()) DrawLabel(painter, chart, *series, metrics);

    // The marker's points with their marks, bold, on top.
    const TChartSeries& points = chart.PointSeries;
    if (points.Active) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setFont(bold);
        for (int i = 0; i < points.Count(); ++i) {
            if (points.IsNull(i)) continue;
            const QPointF p(chart.BottomPixelOfX(points.Points.X[size_t(i)]), chart.LeftPixelOfY(points.Points.Y[size_t(i)]));
            // One pixel of tolerance keeps points that sit exactly on the plot's border.
            if (!plot.adjusted(-1, -1, 1, 1).contains(p.toPoint())) continue;
            // MarkColors and Marks run parallel to the points; a point past their end takes the
            // series' colour or goes without text.
            const uint32_t color = size_t(i) < points.MarkColors.size() ? points.MarkColors[size_t(i)] : points.Color;
            painter.setPen(Color(color));
            painter.setBrush(Color(color));
            painter.drawEllipse(p, 2, 2);
            if (size_t(i) < points.Marks.size()) {
                painter.setPen(Qt::black);
                painter.drawLine(p, p + QPointF(5, -5));
                painter.drawText(p + QPointF(7, -7), Q(points.Marks[size_t(i)]));
            }
        }
        painter.setBrush(Qt::NoBrush);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }

    // Legend entries.
    chart.LegendItems.clear();
    painter.setFont(font);
    int y = top;
    const int x0 = width - margin - legendWidth;
    for (TChartSeries* series : legend) {
        // Entries that don't fit whole are left out, also from LegendItems.
        if (y + metrics.height() > height) break;
        const QRect check(x0, y + 2, box, box);
        painter.setPen(Qt::black);
        painter.setBrush(Qt::white);
        painter.drawRect(check);
        if (series->Active) {
            painter.drawLine(check.left() + 2, check.center().y(), check.center().x(), check.bottom() - 2);
            painter.drawLine(check.center().x(), check.bottom() - 2, check.right() - 2, check.top() + 2);
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Color(series->Color), 3));
        const int sx = check.right() + 4;
        painter.drawLine(sx, check.center().y(), sx + 14, check.center().y());
        painter.setPen(Qt::black);
        // The title gets what the check box and colour stroke leave of the legend's width.
        const QRect textRect(sx + 18, y, legendWidth - (sx + 18 - x0), metrics.height());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(Q(series->Title), Qt::ElideRight, textRect.width()));
        chart.LegendItems.push_back({{x0, y, x0 + legendWidth, y + metrics.height()}, series});
        y += metrics.height() + 2;
    }
    painter.restore();
}

// The comparison is exact, so the format is expected in lower case and without its dot. "pdf" is
// handled by the frame before it asks here.
bool ChartImageCodecExists(const std::string& format) {
    // Asked on every chart request: the plugin list is read once.
    static const QList<QByteArray> formats = QImageWriter::supportedImageFormats();
    return !format.empty() && formats.contains(QByteArray::fromStdString(format));
}

namespace {

// PNG stores its integers with the highest byte first: 800 becomes the bytes 00 00 03 20.
void PutBigEndian(std::string& out, uint32_t value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void PutChunk(std::string& out, const char* type, const char* data, size_t size) {
    PutBigEndian(out, uint32_t(size));
    // The checksum covers the type and the data but not the length, so the start is taken after
    // the length is written.
    const size_t start = out.size();
    out.append(type, 4);
    out.append(data, size);
    PutBigEndian(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start))));
}

}  // namespace

// Builds the PNG chunk by chunk: signature, header, density, compressed rows, end. Any alpha in
// the source is lost, as the rows hold three bytes a pixel.
std::string EncodeChartPNG(const QImage& image) {
    // The row loop reads each pixel as a 32-bit QRgb, which RGB32 guarantees.
    const QImage source = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    const int width = source.width(), height = source.height();
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutBigEndian(header, uint32_t(width));
    PutBigEndian(header, uint32_t(height));
    // The length is given explicitly because the bytes contain zeros, at which a plain C string
    // would end.
    header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no interlace
    PutChunk(out, "IHDR", header.data(), header.size());
    std::string density;
    PutBigEndian(density, uint32_t(source.dotsPerMeterX()));
    PutBigEndian(density, uint32_t(source.dotsPerMeterY()));
    density += '\x01';  // per metre
    PutChunk(out, "pHYs", density.data(), density.size());

    // Qt's writer spent most of its time in libpng trying every filter on every row. Each row
    // here is the difference to the row above ("Up"): a chart is mostly runs of one colour and
    // straight lines, which that filter turns into zeros, and zlib's fastest level packs the
    // result as small as Qt's writer did.
    z_stream stream{};
    if (deflateInit(&stream, 1) != Z_OK) throw Exception("Cannot start the chart's compression");
    // Three bytes a pixel plus the filter byte that starts each row: 800 pixels make 2401 bytes.
    const size_t rowSize = size_t(width) * 3 + 1;
    std::vector<Bytef> row(rowSize), line(rowSize), above(rowSize, 0), block(1 << 16);
    // Writes the filled part of the buffer as one IDAT chunk and empties it for deflate.
    // Consecutive IDAT chunks form a single zlib stream, so a chunk may end anywhere in a row.
    const auto putBlock = [&] {
        PutChunk(out, "IDAT", reinterpret_cast<const char*>(block.data()), block.size() - stream.avail_out);
        stream.next_out = block.data();
        stream.avail_out = uInt(block.size());
    };
    stream.next_out = block.data();
    stream.avail_out = uInt(block.size());
    int result = Z_OK;
    for (int y = 0; y < height && result == Z_OK; ++y) {
        const auto* pixel = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        Bytef* to = line.data() + 1;
        for (int x = 0; x < width; ++x, to += 3) {
            to[0] = Bytef(qRed(pixel[x]));
            to[1] = Bytef(qGreen(pixel[x]));
            to[2] = Bytef(qBlue(pixel[x]));
        }
        row[0] = 2;  // the filter "Up"; above the first row is all zeros
        // The subtraction wraps modulo 256, as the format defines it: 3 below 5 is stored as 254.
        // Byte 0 is the filter type and takes no part.
        for (size_t i = 1; i < rowSize; ++i) row[i] = Bytef(line[i] - above[i]);
        // The unfiltered row becomes the next row's "above" without being copied.
        std::swap(line, above);
        stream.next_in = row.data();
        stream.avail_in = uInt(rowSize);
        // Only the last row finishes the stream; the earlier ones let zlib keep data back for
        // better matches.
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        // Repeats until the row is consumed, and for the last row until deflate reports the
        // stream's end, emptying the buffer each time it fills.
        do {
            result = deflate(&stream, flush);
            if (stream.avail_out == 0) putBlock();
        } while (result == Z_OK && (stream.avail_in > 0 || flush == Z_FINISH));
    }
    // Writes what the last, partly filled buffer holds.
    if (result == Z_STREAM_END && stream.avail_out < block.size()) putBlock();
    // Released before the result is checked, so that the failure below doesn't leave zlib's state
    // allocated.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw Exception("Cannot compress the chart");
    PutChunk(out, "IEND", nullptr, 0);
    return out;
}

std::string RenderChartImage(TChart& chart, int width, int height, const std::string& format) {
    if (width < 1 || height < 1) throw Exception(Format("Invalid chart size %dx%d", width, height));
    QImage image(width, height, QImage::Format_RGB32);
    // QImage comes back null when the size is too large or memory runs out, and painting on it
    // would do nothing.
    if (image.isNull()) throw Exception(Format("Cannot make a chart image of %dx%d", width, height));
    {
        // The inner scope ends the painter before the image's pixels are read.
        QPainter painter(&image);
        RenderChart(chart, painter, width, height);
    }
    if (format == "png") return EncodeChartPNG(image);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArray::fromStdString(format));
    if (format == "jpg" || format == "jpeg") writer.setQuality(90);
    // Three bytes a pixel are what the codecs store; converting first spares them a slower path.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888))) throw Exception(Format("Cannot write the chart as %s: %s", format, writer.errorString().toStdString()));
    return bytes.toStdString();
}

}  // namespace varno
