// Paints a TChart with QPainter: white background, left-justified title and subtitle, legend with
// check boxes, axes, lines reduced to the minimum and maximum of each pixel column, dotted
// threshold and dashed minimum/maximum lines, labels, the marker line and its points, footer.
// The image exports of the chart view and the desktop widget both draw through here.
#pragma once

#include <string>

class QImage;
class QPainter;

namespace varno {

class TChart;

// Lays the chart out for Width x Height pixels (axes, plot, legend boxes) and paints it whole.
void RenderChart(TChart& chart, QPainter& painter, int width, int height);
// The chart drawn on a new image of that size, encoded as "png" or "jpg" (Qt's codecs); raises
// when the format has no codec or the size is out of range.
std::string RenderChartImage(TChart& chart, int width, int height, const std::string& format);

// An opaque image as an 8-bit RGB PNG with its pixel density, as Qt's writer makes it, in a fraction of
// that writer's time.
std::string EncodeChartPNG(const QImage& image);

// Qt has a writer for the format ("png", "jpg", ...).
bool ChartImageCodecExists(const std::string& format);

}  // namespace varno
