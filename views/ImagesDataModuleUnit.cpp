/*
 * Paints the program's small pictures at run time with QPainter and keeps them as PNG bytes in
 * numbered image lists. Each new picture goes through Draw, which runs a paint function on a
 * transparent image and encodes the result; the list functions then place it at a fixed index with
 * Put. The constructor of TImagesDataModule fills two lists at once, while the other lists are
 * drawn on the first call of their access function and shared from then on. Both ways need a Qt
 * application object to exist first. Callers find pictures by index, so a changed number shows a
 * different picture or an empty item.
 */
#include "views/ImagesDataModuleUnit.h"

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <iterator>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"

namespace varno {

// A pointer rather than a global object: the constructor throws without an application object, so
// it cannot run during static initialisation before main.
std::unique_ptr<TImagesDataModule> ImagesDataModule;

// An index outside the list throws, but one in a gap left by Put returns an empty item without a
// name or PNG bytes. The reference points into the list, so take a copy if the list may still
// grow.
const TImageListItem& TImageList::Item(int index) const {
    // The negative test must come before the cast below, which would turn -1 into a huge index.
    if (index < 0 || index >= Count())
        throw Exception(Format("List index out of bounds (%d) in image list \"%s\"", index, FName));
    return FItems[size_t(index)];
}

// Searches from the start, so the lowest index wins when a name occurs twice. Gaps have empty
// names and are skipped; looking for an empty name therefore gives -1, not the first gap.
int TImageList::IndexOf(const std::string& name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (!FItems[i].Name.empty() && FItems[i].Name == name) return int(i);
    return -1;
}

// Places an item at its own index whatever the order of calls, replacing what was there. The list
// grows as needed: putting index 5 into an empty list makes six items, with 0 to 4 left empty. A
// negative index is ignored silently.
void TImageList::Put(int index, TImageListItem item) {
    if (index < 0) return;
    if (size_t(index) >= FItems.size()) FItems.resize(size_t(index) + 1);
    FItems[size_t(index)] = std::move(item);
}

namespace {

const QColor CInk(0x33, 0x44, 0x55);
const QColor CBlue(0x1e, 0x6f, 0xc8);
const QColor CGreen(0x2e, 0x9d, 0x3a);
const QColor CRed(0xd0, 0x32, 0x2a);
const QColor COrange(0xe8, 0x8b, 0x12);

// Runs the paint function before returning, so paint may refer to the caller's local variables.
// Width and height are in pixels and are stored beside the PNG bytes; failed encoding throws, so
// no item without data comes back.
TImageListItem Draw(const std::string& name, int width, int height, const std::function<void(QPainter&)>& paint) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; without this fill the unpainted parts would show
    // garbage instead of being transparent.
    image.fill(Qt::transparent);
    {
        // The inner block destroys the painter, which ends the painting before the image is
        // encoded below.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw Exception(Format("Cannot encode image \"%s\"", name));
    // The length is passed explicitly because PNG data contains zero bytes, at which a plain C
    // string would end.
    return {name, width, height, std::string(bytes.constData(), size_t(bytes.size()))};
}

// Small marks drawn over the 16 x 16 glyphs.
void Plus(QPainter& p, const QColor& c) {
    // The mark lies in the lower right corner, around (12, 11.8), so the main picture has to be
    // drawn first or it would cover the mark. The same holds for Minus and Refresh.
    p.setPen(QPen(c, 2.2));
    p.drawLine(QPointF(12, 8.5), QPointF(12, 15));
    p.drawLine(QPointF(8.8, 11.8), QPointF(15.2, 11.8));
}
void Minus(QPainter& p) {
    p.setPen(QPen(CRed, 2.2));
    p.drawLine(QPointF(8.8, 11.8), QPointF(15.2, 11.8));
}
void Refresh(QPainter& p) {
    p.setPen(QPen(CGreen, 1.8));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // starts at 30 and spans 280 degrees to 310, leaving a gap of 80 on the right; the arrowhead
    // below sits at its 30-degree end.
    p.drawArc(QRectF(7.5, 7.5, 8, 8), 30 * 16, 280 * 16);
    p.setBrush(CGreen);
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(14.8, 7), QPointF(16, 11), QPointF(12, 10)}));
}
void Cylinder(QPainter& p) {
    p.setPen(QPen(CInk, 1));
    p.setBrush(QColor(0xcf, 0xdc, 0xec));
    p.drawRect(QRectF(1.5, 3, 10, 10));
    p.drawEllipse(QRectF(1.5, 10.5, 10, 4));
    p.setPen(Qt::NoPen);
    // Filled with the body colour and without an outline, this hides the upper half of the bottom
    // ellipse (y 10.5 to 12.5), which would otherwise cross the body. It also touches the side
    // lines, so they are drawn again after it, and the lid comes last to lie on top.
    p.drawRect(QRectF(2, 3, 9, 9.5));
    p.setPen(QPen(CInk, 1));
    p.drawLine(QPointF(1.5, 3), QPointF(1.5, 12.5));
    p.drawLine(QPointF(11.5, 3), QPointF(11.5, 12.5));
    p.setBrush(QColor(0xe9, 0xf0, 0xf8));
    p.drawEllipse(QRectF(1.5, 1, 10, 4));
}
void Book(QPainter& p) {
    p.setPen(QPen(CInk, 1));
    p.setBrush(QColor(0xf3, 0xe3, 0xb5));
    p.drawRect(QRectF(2.5, 1.5, 9, 13));
    p.drawLine(QPointF(4.5, 1.5), QPointF(4.5, 14.5));
    p.drawLine(QPointF(6, 5), QPointF(10, 5));
    p.drawLine(QPointF(6, 7.5), QPointF(10, 7.5));
}
void Drive(QPainter& p) {
    p.setPen(QPen(CInk, 1));
    p.setBrush(QColor(0xd9, 0xd9, 0xd9));
    p.drawRoundedRect(QRectF(1.5, 4.5, 12, 7), 1.5, 1.5);
    p.setBrush(CGreen);
    p.drawEllipse(QRectF(10, 7, 2, 2));
}
void Waves(QPainter& p, double cx, double cy) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(CBlue, 1.3));
    // Each radius gives a right arc from -45 to 45 degrees and a left one from 135 to 225. With cx
    // = 8 the outer pair reaches from x = 2 to x = 14, inside a 16-pixel picture.
    for (int r : {3, 6}) {
        p.drawArc(QRectF(cx - r, cy - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
        p.drawArc(QRectF(cx - r, cy - r, 2 * r, 2 * r), 135 * 16, 90 * 16);
    }
}

// Paint functions given here must keep to coordinates from 0 to 16; anything beyond is cut off.
TImageListItem Glyph(const std::string& name, const std::function<void(QPainter&)>& paint) {
    return Draw(name, 16, 16, paint);
}

void Logo(QPainter& p, const QRectF& box, const QString& text, const QColor& back, int pixelSize) {
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    // The plate is one pixel smaller than the box on each side, which leaves a transparent margin,
    // while the text is centred in the whole box.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 10, 10);
    QFont font("DejaVu Sans");
    font.setBold(true);
    // A size in pixels keeps the text in proportion to the picture whatever the screen resolution;
    // a size in points would vary with it.
    font.setPixelSize(pixelSize);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text);
}

// The dmi constants decide the positions, so the order of these calls is free. Two constants of
// equal value would make the later picture replace the earlier one.
void DrawDeviceMenuImages(TImageList& list) {
    list.Put(dmiAddDatabase, Glyph("AddDatabase", [](QPainter& p) { Cylinder(p); Plus(p, CGreen); }));
    list.Put(dmiRemoveDatabase, Glyph("RemoveDatabase", [](QPainter& p) { Cylinder(p); Minus(p); }));
    list.Put(dmiClock, Glyph("Clock", [](QPainter& p) {
                 p.setPen(QPen(CInk, 1.2));
                 p.setBrush(Qt::white);
                 p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
                 p.setPen(QPen(CInk, 1.5));
                 p.drawLine(QPointF(8, 8), QPointF(8, 4));
                 p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
             }));
    list.Put(dmiHourGlass, Glyph("HourGlass", [](QPainter& p) {
                 p.setPen(QPen(CInk, 1.2));
                 p.setBrush(QColor(0xf3, 0xd0, 0x7a));
                 // The outline passes through (8, 8) twice, which makes two triangles meeting at
                 // their tips from a single polygon.
                 p.drawPolygon(QPolygonF({QPointF(3, 1.5), QPointF(13, 1.5), QPointF(8, 8), QPointF(13, 14.5),
                                          QPointF(3, 14.5), QPointF(8, 8)}));
             }));
    list.Put(dmiRadiolocator, Glyph("Radiolocator", [](QPainter& p) {
                 p.setPen(QPen(CGreen, 1.2));
                 p.setBrush(QColor(0x10, 0x30, 0x10));
                 p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
                 p.drawLine(QPointF(8, 8), QPointF(13, 4));
                 p.drawEllipse(QRectF(5, 5, 6, 6));
             }));
    list.Put(dmiPackage, Glyph("Package", [](QPainter& p) {
                 p.setPen(QPen(CInk, 1));
                 p.setBrush(QColor(0xc8, 0x9b, 0x5e));
                 p.drawRect(QRectF(2.5, 4.5, 11, 9));
                 p.drawLine(QPointF(2.5, 7.5), QPointF(13.5, 7.5));
                 p.drawLine(QPointF(8, 4.5), QPointF(8, 7.5));
             }));
    list.Put(dmiAddDevice, Glyph("AddDevice", [](QPainter& p) {
                 p.setPen(QPen(CInk, 1));
                 p.setBrush(QColor(0xdd, 0xe8, 0xf5));
                 p.drawRoundedRect(QRectF(1.5, 1.5, 9, 12), 1.5, 1.5);
                 p.setBrush(CBlue);
                 p.drawRect(QRectF(3, 3, 6, 4));
                 Plus(p, CGreen);
             }));
    list.Put(dmiDatabaseRefresh, Glyph("DatabaseRefresh", [](QPainter& p) { Cylinder(p); Refresh(p); }));
    list.Put(dmiDriveRefresh, Glyph("DriveRefresh", [](QPainter& p) { Drive(p); Refresh(p); }));
    list.Put(dmiAddManual, Glyph("AddManual", [](QPainter& p) { Book(p); Plus(p, CGreen); }));
    list.Put(dmiRemoveManual, Glyph("RemoveManual", [](QPainter& p) { Book(p); Minus(p); }));
    list.Put(dmiDatabase, Glyph("Database", [](QPainter& p) { Cylinder(p); }));
    list.Put(dmiMicroSDCard, Glyph("MicroSDCard", [](QPainter& p) {
                 p.setPen(QPen(CInk, 1));
                 p.setBrush(QColor(0x40, 0x40, 0x48));
                 // The last three points, (3.5, 7), (4.5, 6) and (3.5, 5), cut the small notch
                 // into the left edge.
                 p.drawPolygon(QPolygonF({QPointF(3.5, 1.5), QPointF(12.5, 1.5), QPointF(12.5, 14.5),
                                          QPointF(3.5, 14.5), QPointF(3.5, 7), QPointF(4.5, 6), QPointF(3.5, 5)}));
                 p.setPen(QPen(COrange, 1));
                 for (double x : {6.0, 8.0, 10.0}) p.drawLine(QPointF(x, 2.5), QPointF(x, 5));
             }));
    list.Put(dmiManual, Glyph("Manual", [](QPainter& p) { Book(p); }));
    list.Put(dmiRadio, Glyph("Radio", [](QPainter& p) {
                 p.setPen(QPen(CInk, 1.4));
                 p.drawLine(QPointF(8, 6), QPointF(8, 15));
                 p.setBrush(CInk);
                 p.drawEllipse(QRectF(6.5, 4.5, 3, 3));
                 // The waves share the centre (8, 6) with the round tip drawn above, so both have
                 // to move together.
                 Waves(p, 8, 6);
             }));
}

// Indexes 6, 7 and 17 are the numbers the grid view gives for automatic, real-time and manual
// data, and 5 and 15 are copied into the chart list. Changing one here means changing it there
// too; the indexes between stay empty.
void DrawGridImages(TImageList& list) {
    list.Put(5, Glyph("Parameter", [](QPainter& p) {
                 p.setPen(QPen(CBlue, 1.6));
                 p.setBrush(Qt::NoBrush);
                 p.drawPolyline(QPolygonF({QPointF(1, 12), QPointF(5, 7), QPointF(9, 10), QPointF(15, 3)}));
             }));
    // Returns a paint function for a coloured disc with a letter. It runs after this call has
    // ended, so the colour is captured by value; the letter is only a pointer and must be a string
    // literal or live as long.
    auto source = [](const QColor& color, const char* letter) {
        return [color, letter](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(QRectF(1, 1, 14, 14));
            QFont font("DejaVu Sans");
            font.setBold(true);
            font.setPixelSize(9);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, letter);
        };
    };
    list.Put(6, Glyph("AutomaticStatistic", source(COrange, "A")));
    list.Put(7, Glyph("RealTime", source(CGreen, "R")));
    list.Put(15, Glyph("StatisticView", [](QPainter& p) {
                  QFont font("DejaVu Sans");
                  font.setItalic(true);
                  font.setBold(true);
                  font.setPixelSize(13);
                  p.setFont(font);
                  p.setPen(CBlue);
                  p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, "fx");
              }));
    list.Put(17, Glyph("ManualStatistic", source(CBlue, "M")));
}

// Turns a missing application object into an exception before any painting starts, since drawing
// text relies on the font support that object sets up.
void RequireGuiApplication() {
    if (!QGuiApplication::instance()) throw Exception("Images cannot be drawn without a QGuiApplication");
}

// A list "ImageList" of its own for each Draw, drawn by it on first use.
template <void (*Draw)(TImageList& list)>
const TImageList& DrawnImageList() {
    // Statics of a function template exist once per instantiation, so the drawing function given
    // as the argument is what selects the list. The list lives until the program ends, and so do
    // references to it.
    static TImageList list("ImageList");
    static std::once_flag once;
    // Threads that ask at the same moment wait here until the list is complete, and afterwards it
    // is only read. If drawing throws, the flag stays unset and the next call draws again, with
    // Put replacing items already made.
    std::call_once(once, [] {
        RequireGuiApplication();
        // Draw is the template parameter here and hides the function Draw above.
        Draw(list);
    });
    return list;
}

}  // namespace

TImagesDataModule::TImagesDataModule() {
    // Checked before the first picture, because this constructor draws directly and not through
    // DrawnImageList.
    RequireGuiApplication();
    DrawDeviceMenuImages(DeviceMenuImageList);
    // The logos are larger than 16 x 16 and so use Draw itself. The box given to Logo repeats the
    // image size; change both together or the plate no longer fills the picture.
    CommonImageList.Put(0, Draw("VarnoLogo", 150, 64, [](QPainter& p) {
                            Logo(p, QRectF(0, 0, 150, 64), "VARNO", QColor(0x1e, 0x4f, 0x96), 30);
                        }));
    CommonImageList.Put(1, Draw("KivLogo", 64, 64, [](QPainter& p) {
                            Logo(p, QRectF(0, 0, 64, 64), "KIV", QColor(0x16, 0x8a, 0x6e), 22);
                        }));
}

const TImageList& GridStatisticImageList() { return DrawnImageList<DrawGridImages>(); }

namespace {

// A warning triangle (10) and an error disc (11), as the journal marks events.
void DrawJournalImages(TImageList& list) {
    const auto mark = [](bool error) {
        return [error](QPainter& p) {
            p.setPen(Qt::NoPen);
            if (error) {
                p.setBrush(QColor(0xc6, 0x28, 0x28));
                p.drawEllipse(QRectF(1, 1, 14, 14));
            } else {
                p.setBrush(QColor(0xf9, 0xa8, 0x25));
                p.drawPolygon(QPolygonF({QPointF(8, 1), QPointF(15, 14.5), QPointF(1, 14.5)}));
            }
            QFont font("DejaVu Sans");
            font.setBold(true);
            font.setPixelSize(11);
            p.setFont(font);
            p.setPen(error ? Qt::white : Qt::black);
            // The triangle is wide only near its base, so its exclamation mark sits lower: the
            // text box is centred at y = 9 instead of y = 7 for the disc.
            p.drawText(QRectF(0, error ? 0 : 2, 16, 14), Qt::AlignCenter, "!");
        };
    };
    list.Put(10, Glyph("Warning", mark(false)));
    list.Put(11, Glyph("Error", mark(true)));
}

}  // namespace

const TImageList& JournalImageList() { return DrawnImageList<DrawJournalImages>(); }

namespace {

// The device list window's list "ImageList": node icons, status images and menu pictures.
enum class TLook { Glyph, Light, Flag };
// Glyph is UTF-8 text for TLook::Glyph and null for lights and flags, whose drawing never reads
// it.
struct TTreeImage {
    const char* Name;
    TLook Look;
    QColor Color;
    const char* Glyph;
};

// The position in this table is the image index: Start is 1, GreenLight 18, Analysis 43. Add new
// pictures at the end and raise the size with them, since inserting one shifts all later numbers.
// That is also why OrangeLight, at 31, stands apart from the other lights at 18 to 21.
const TTreeImage CTreeImages[44] = {
    {"DevicesTree", TLook::Glyph, QColor(0x2e, 0x7d, 0x32), "\u2261"},
    {"Start", TLook::Glyph, QColor(0x2e, 0x7d, 0x32), "\u25b6"},
    {"Stop", TLook::Glyph, QColor(0xc6, 0x28, 0x28), "\u25a0"},
    {"Unfold", TLook::Glyph, QColor(0x45, 0x5a, 0x64), "+"},
    {"Fold", TLook::Glyph, QColor(0x45, 0x5a, 0x64), "\u2212"},
    {"Add", TLook::Glyph, QColor(0x2e, 0x7d, 0x32), "+"},
    {"Device", TLook::Glyph, QColor(0x37, 0x47, 0x4f), "D"},
    {"Channel", TLook::Glyph, QColor(0x15, 0x65, 0xc0), "C"},
    {"MeasuredParameter", TLook::Glyph, QColor(0x00, 0x69, 0x5c), "P"},
    {"Settings", TLook::Glyph, QColor(0x61, 0x61, 0x61), "\u2699"},
    {"Cross", TLook::Glyph, QColor(0xc6, 0x28, 0x28), "\u2715"},
    {"Connection", TLook::Glyph, QColor(0x15, 0x65, 0xc0), "\u21c4"},
    {"DeviceControl", TLook::Glyph, QColor(0x5d, 0x40, 0x37), "\u2692"},
    {"Chart", TLook::Glyph, QColor(0x6a, 0x1b, 0x9a), "\u2571"},
    {"Table", TLook::Glyph, QColor(0x00, 0x69, 0x5c), "\u25a6"},
    {"AddChannel", TLook::Glyph, QColor(0x15, 0x65, 0xc0), "C+"},
    {"Database", TLook::Glyph, QColor(0x45, 0x5a, 0x64), "DB"},
    {"RenameChannel", TLook::Glyph, QColor(0x15, 0x65, 0xc0), "Ab"},
    {"GreenLight", TLook::Light, QColor(0x2e, 0xb8, 0x3a), nullptr},
    {"YellowLight", TLook::Light, QColor(0xf9, 0xd2, 0x25), nullptr},
    {"RedLight", TLook::Light, QColor(0xe5, 0x39, 0x35), nullptr},
    {"BlackLight", TLook::Light, QColor(0x21, 0x21, 0x21), nullptr},
    {"GreenFlag", TLook::Flag, QColor(0x2e, 0xb8, 0x3a), nullptr},
    {"YellowFlag", TLook::Flag, QColor(0xf9, 0xd2, 0x25), nullptr},
    {"OrangeFlag", TLook::Flag, QColor(0xfb, 0x8c, 0x00), nullptr},
    {"RedFlag", TLook::Flag, QColor(0xe5, 0x39, 0x35), nullptr},
    {"DeviceAdditional", TLook::Glyph, QColor(0x5d, 0x40, 0x37), "\u2026"},
    {"Function", TLook::Glyph, QColor(0x6a, 0x1b, 0x9a), "f"},
    {"FunctionRefresh", TLook::Glyph, QColor(0x6a, 0x1b, 0x9a), "\u21bb"},
    {"Notifications", TLook::Glyph, QColor(0xef, 0x6c, 0x00), "!"},
    {"ReadFromDevice", TLook::Glyph, QColor(0x00, 0x69, 0x5c), "\u2193"},
    {"OrangeLight", TLook::Light, QColor(0xfb, 0x8c, 0x00), nullptr},
    {"Star", TLook::Glyph, QColor(0xf9, 0xa8, 0x25), "\u2605"},
    {"DataExport", TLook::Glyph, QColor(0x02, 0x77, 0xbd), "\u2191"},
    {"MQTT", TLook::Glyph, QColor(0x66, 0x00, 0x66), "Q"},
    {"OPC", TLook::Glyph, QColor(0x61, 0x61, 0x61), "O"},
    {"Info", TLook::Glyph, QColor(0x15, 0x65, 0xc0), "i"},
    {"SDCard", TLook::Glyph, QColor(0x37, 0x47, 0x4f), "SD"},
    {"MultipleAdd", TLook::Glyph, QColor(0x2e, 0x7d, 0x32), "++"},
    {"NetworkDevice", TLook::Glyph, QColor(0x78, 0x90, 0x9c), "N"},
    {"AddNetworkDevice", TLook::Glyph, QColor(0x43, 0xa0, 0x47), "N+"},
    {"MultipleDrives", TLook::Glyph, QColor(0x37, 0x47, 0x4f), "\u2261"},
    {"MultipleDrivesInfo", TLook::Glyph, QColor(0x15, 0x65, 0xc0), "?"},
    {"Analysis", TLook::Glyph, QColor(0x00, 0x83, 0x8f), "\u03a3"},
};

TImageListItem DrawTreeImage(const TTreeImage& image) {
    return Draw(image.Name, 16, 16, [&image](QPainter& painter) {
        const int size = 16;
        switch (image.Look) {
            case TLook::Light:
                // darker(160) divides the brightness by 1.6, giving the lamp a rim in a deeper
                // shade of its own colour.
                painter.setPen(QPen(image.Color.darker(160), 1));
                painter.setBrush(image.Color);
                painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
                break;
            case TLook::Flag: {
                painter.setPen(QPen(QColor(0x42, 0x42, 0x42), 1.5));
                painter.drawLine(QPointF(3.5, 1.5), QPointF(3.5, 15));
                QPainterPath flag;
                flag.moveTo(4, 2);
                flag.lineTo(14, 5);
                flag.lineTo(4, 9);
                flag.closeSubpath();
                painter.setPen(Qt::NoPen);
                painter.fillPath(flag, image.Color);
                break;
            }
            case TLook::Glyph: {
                painter.setPen(Qt::NoPen);
                painter.setBrush(image.Color);
                painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 3, 3);
                painter.setPen(Qt::white);
                QFont font("DejaVu Sans");
                font.setBold(true);
                font.setPixelSize(QString::fromUtf8(image.Glyph).size() > 1 ? 7 : 12);
                painter.setFont(font);
                painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::fromUtf8(image.Glyph));
                break;
            }
        }
    });
}

void DrawTreeImages(TImageList& list) {
    for (int i = 0; i < int(std::size(CTreeImages)); ++i) list.Put(i, DrawTreeImage(CTreeImages[i]));
}

}  // namespace

const TImageList& DevicesTreeImageList() { return DrawnImageList<DrawTreeImages>(); }

namespace {

// A 16 x 16 picture of one character, as the views' toolbar glyphs look.
TImageListItem TextGlyph(const std::string& name, const char* text, const QColor& color) {
    // Unlike the device tree's glyphs, the character itself takes the colour and the background
    // stays transparent.
    return Draw(name, 16, 16, [text, color](QPainter& p) {
        QFont font("DejaVu Sans");
        font.setBold(true);
        font.setPixelSize(13);
        p.setFont(font);
        p.setPen(color);
        p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QString::fromUtf8(text));
    });
}

// Runs inside the chart list's own call_once and asks for the grid list, which has a separate
// flag, so the nested first use works. A drawing function that asked for its own list would wait
// for itself forever.
void DrawChartImages(TImageList& list) {
    // Parameters and calculated views look as in the grid view.
    list.Put(5, GridStatisticImageList().Item(5));
    // Put takes the item by value, so the chart list holds its own copies, with the same names and
    // indexes as in the grid list.
    list.Put(15, GridStatisticImageList().Item(15));
    list.Put(38, Draw("ChartStatistic", 16, 16, [](QPainter& p) {
                 p.setPen(QPen(CInk, 1.2));
                 p.drawLine(QPointF(1.5, 1), QPointF(1.5, 14.5));
                 p.drawLine(QPointF(1.5, 14.5), QPointF(15, 14.5));
                 p.setPen(QPen(CRed, 1.6));
                 p.setBrush(Qt::NoBrush);
                 p.drawPolyline(QPolygonF({QPointF(3, 11), QPointF(6, 6), QPointF(10, 9), QPointF(14, 3)}));
             }));
}

// Names need to be unique only within a list, as IndexOf searches just its own: "Settings" is at 1
// here and at 9 in the device tree list.
void DrawMonitoringImages(TImageList& list) {
    list.Put(0, TextGlyph("AddElement", "+", QColor(0x2e, 0x7d, 0x32)));
    list.Put(1, TextGlyph("Settings", "\u2699", QColor(0x61, 0x61, 0x61)));
    list.Put(2, TextGlyph("SaveImage", "\u2913", QColor(0x15, 0x65, 0xc0)));
    list.Put(3, TextGlyph("Move", "\u2725", QColor(0x45, 0x5a, 0x64)));
    list.Put(4, TextGlyph("Resize", "\u2921", QColor(0x45, 0x5a, 0x64)));
    list.Put(5, TextGlyph("Copy", "\u2750", QColor(0x45, 0x5a, 0x64)));
}

}  // namespace

// The first call draws the grid list as well if nothing has asked for it before.
const TImageList& ChartStatisticImageList() { return DrawnImageList<DrawChartImages>(); }

const TImageList& MonitoringImageList() { return DrawnImageList<DrawMonitoringImages>(); }

}  // namespace varno
