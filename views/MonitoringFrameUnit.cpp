/*
 * Holds a panel of monitoring elements over a background picture, with its settings file, mouse
 * editing and screenshots. Adding, deleting and pasting check the edit permission, change the
 * element list in memory and then call Saved, which writes the settings file and the journal
 * entry. A drag spans three calls: MouseDown checks and remembers the element, MouseMove changes
 * it in memory, and MouseUp saves. Copying keeps just a GUID in a global shared by the panels, and
 * pasting looks that GUID up among the open panels. Window painting and screenshots share the same
 * drawing code, background first and elements over it, and a screenshot's encoding is left to a
 * function that can run later.
 */
#include "views/MonitoringFrameUnit.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <optional>
#include <cmath>
#include <mutex>
#include <sys/stat.h>

#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "frames/JournalFrameWritersUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"
#include "views/FrameSettingsUnit.h"
#include "views/PDFUnit.h"
#include "views/TableExportUnit.h"

namespace varno {

TGUID GCopiedMonitoringElementGUID;

namespace {

const std::string CSection = "MonitoringFrame";

// Saving and loading both build section names here, counting from 0: MonitoringElement0,
// MonitoringElement1 and so on. The numbers must have no gap, because loading stops at the first
// missing section.
std::string ElementSection(int index) {
    return Format("MonitoringElement%d", index);
}

// The detail of the element's kind, or the general one.
std::string KindDetail(const TMonitoringElement* element, const TResourceString& general, const TResourceString& text,
                       const TResourceString& bar, const TResourceString& arrow) {
    // The first matching class decides, and only the chosen string is fetched. A null element
    // matches no cast and gets the general text.
    if (dynamic_cast<const TTextMonitoringElement*>(element)) return text();
    if (dynamic_cast<const TBarMonitoringElement*>(element)) return bar();
    if (dynamic_cast<const TArrowMonitoringElement*>(element)) return arrow();
    return general();
}

// Existence following symbolic links.
bool TargetExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The extension with its dot, or nothing.
std::string FileExtension(const std::string& fileName) {
    // A dot before the last slash belongs to a folder: "/a.b/shot" has no extension, while
    // "/a.b/shot.PNG" gives ".PNG" in its own case.
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return fileName.substr(dot);
}

int ImageSide(double side) {
    // An image needs at least one pixel, so a side that is not finite or is below 1 becomes 1.
    // This covers a panel lower than its toolbar: a height of 10 less 22 gives -12, hence 1.
    if (!std::isfinite(side) || side < 1) return 1;
    if (side > TMonitoringFrame::CMaximumImageSide)
        throw ERangeError(Format("The screenshot is too large: %.0f pixels on a side, at most %d are allowed", side,
                                 TMonitoringFrame::CMaximumImageSide));
    return int(std::lround(side));
}

}  // namespace

void RegisterMonitoringFrameStrings() {
    static std::once_flag once;
    // Each panel's constructor comes through here, so the strings are added once per process,
    // whichever thread is first.
    std::call_once(once, [] {
        RegisterPictureFilterStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&monitoringview::_RSMonitoring, "Monitoring"},
            {&_RSMonitoringFile, "Monitoring form screenshot file"},
            {&_RSMonitoringSaved, "Monitoring form screenshot file saved"},
            {&_RSGridStep, "Grid step"},
            {&_RSEnterGridStep, "Enter grid step"},
            {&_RSGridStepValue, "Grid step: %d"},
            {&_RSBackgroundImageFileNotAvailable, "Background image file \"%s\" is not available!"},
            {&_RSBackgroundImageNotLoaded,
             "The file \"%s\" is no picture or is too large (at most %d pixels on a side)"},
            {&_RSMonitoringFileKeysIgnored,
             "Wrong values in the file \"%s\" were not loaded, the default values were taken instead: %s"},
            {&_RSJournalMonitoringElementAdded, "monitoring element added"},
            {&_RSJournalTextMonitoringElementAdded, "text monitoring element added"},
            {&_RSJournalBarMonitoringElementAdded, "bar monitoring element added"},
            {&_RSJournalArrowMonitoringElementAdded, "arrow monitoring element added"},
            {&_RSJournalMonitoringElementDeleted, "monitoring element deleted"},
            {&_RSJournalTextMonitoringElementDeleted, "text monitoring element deleted"},
            {&_RSJournalBarMonitoringElementDeleted, "bar monitoring element deleted"},
            {&_RSJournalArrowMonitoringElementDeleted, "arrow monitoring element deleted"},
            {&_RSJournalMonitoringElementSettingsChanged, "monitoring element"},
            {&_RSJournalTextMonitoringElementSettingsChanged, "text monitoring element"},
            {&_RSJournalBarMonitoringElementSettingsChanged, "bar monitoring element"},
            {&_RSJournalArrowMonitoringElementSettingsChanged, "arrow monitoring element"},
            {&_RSJournalMonitoringElementMoved, "monitoring element moved"},
            {&_RSJournalMonitoringElementResized, "monitoring element resized"},
            {&_RSJournalGridStepChanged, "grid step"},
            {&_RSJournalBackgroundImageChanged, "background image settings"},
            {&_RSMoveMonitoringElementInfo,
             "To move a monitoring element, hold down the CTRL key, click on the element with the left mouse button "
             "and, while holding the buttons down, drag it to the desired position"},
            {&_RSResizeMonitoringElementInfo,
             "To change the size of a monitoring element, hold down the CTRL key, left-click on the element and, "
             "while holding down the buttons, set the required dimensions"},
            {&_RSCopyPasteMonitoringElementInfo,
             "To copy a monitoring element, hover your mouse over it and press CTRL+C.\n"
             "To paste the copied monitoring element under the mouse cursor, press CTRL+V."},
        });
    });
}

std::string MonitoringElementAddedDetail(const TMonitoringElement* element) {
    return KindDetail(element, _RSJournalMonitoringElementAdded, _RSJournalTextMonitoringElementAdded,
                      _RSJournalBarMonitoringElementAdded, _RSJournalArrowMonitoringElementAdded);
}

std::string MonitoringElementDeletedDetail(const TMonitoringElement* element) {
    return KindDetail(element, _RSJournalMonitoringElementDeleted, _RSJournalTextMonitoringElementDeleted,
                      _RSJournalBarMonitoringElementDeleted, _RSJournalArrowMonitoringElementDeleted);
}

std::string MonitoringElementSettingsDetail(const TMonitoringElement* element) {
    return KindDetail(element, _RSJournalMonitoringElementSettingsChanged,
                      _RSJournalTextMonitoringElementSettingsChanged, _RSJournalBarMonitoringElementSettingsChanged,
                      _RSJournalArrowMonitoringElementSettingsChanged);
}

// The picture as loaded plus one copy scaled to the size last asked for. Scaled compares sizes and
// not contents, so whoever replaces Image must also reset ScaledImage, or the old picture would go
// on being drawn at that size. PaintBackground changes this cache although it is const, since a
// unique_ptr does not pass constness on to what it points to, so two threads must not paint one
// panel at once.
struct TMonitoringFrame::TBackground {
    QImage Image;
    // The picture scaled once for the size it is drawn at, so that a large picture costs one
    // scaling per size and not one per repaint.
    QImage ScaledImage;
    int Scalings = 0;

    // The reference points into this object and holds until the next call or the next picture. The
    // result may be the unscaled Image, so the caller has to draw it into a target rectangle and
    // not at a bare point.
    const QImage& Scaled(const QSizeF& size) {
        const QSize pixels = size.toSize();
        // A copy larger than the screen would cost more memory than the scaling it saves.
        constexpr qint64 CMaximumCachedPixels = 16 << 20;
        // The limit is 16777216 pixels, so 4096 by 4096 is still cached and anything larger is
        // left for the painter to scale while drawing.
        if (pixels.isEmpty() || pixels == Image.size() || qint64(pixels.width()) * pixels.height() > CMaximumCachedPixels)
            return Image;
        if (ScaledImage.size() != pixels) {
            ScaledImage = Image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            ++Scalings;
        }
        return ScaledImage;
    }
};

TMonitoringFrame::TMonitoringFrame(bool aPersistent)
    : TAttachableFrame(aPersistent), FBackground(std::make_unique<TBackground>()) {
    // The strings come first because the caption below is read from them. The element classes must
    // be known before LoadMonitoring looks them up by their identifiers.
    RegisterMonitoringFrameStrings();
    RegisterMonitoringElementClasses();
    SetCaption(monitoringview::_RSMonitoring());
}

// Defaulted here and not in the header, because the unique_ptr can destroy TBackground only where
// that type is complete.
TMonitoringFrame::~TMonitoringFrame() = default;

std::string TMonitoringFrame::ConfigDirectory() {
    return SubConfigDirectory("monitorings");
}

void TMonitoringFrame::OnIdle(bool& done) {
    FAddButtonGlows = FMonitoringElements.empty();
    done = true;
}

bool TMonitoringFrame::AnimationsRunning() const {
    return std::any_of(FMonitoringElements.begin(), FMonitoringElements.end(),
                       [](const auto& element) { return element->Animating(); });
}

void TMonitoringFrame::SaveAttachableFrameIfPersistent() {
    if (Persistent()) SaveMonitoring();
}

void TMonitoringFrame::AssertPermissionAndObjectIfPersistent(TUserPermission permission) const {
    AssertFramePermission(*this, permission);
}

void TMonitoringFrame::AssertObjectIfPersistent() const {
    if (Persistent()) AssertObjectAccessible(GUID(), Caption());
}

void TMonitoringFrame::Journal(const std::string& detail) const { JournalFrameSettingsChange(*this, detail); }

// Called after the change has been made in memory. The file is written before the journal, so if
// saving raises, no entry claims the change was saved. A panel that is not persistent writes no
// settings file.
void TMonitoringFrame::Saved(const std::string& detail) {
    SaveAttachableFrameIfPersistent();
    Journal(detail);
}

TMonitoringElement* TMonitoringFrame::FindMonitoringElement(const TGUID& guid) const {
    // An empty GUID means no element, so it must not match one whose own GUID happens to be empty.
    if (guid.IsEmpty()) return nullptr;
    for (const auto& element : FMonitoringElements)
        if (element->GUID() == guid) return element.get();
    return nullptr;
}

TMonitoringElement* TMonitoringFrame::MonitoringElementAt(double x, double y) const {
    for (const auto& e : FMonitoringElements)
        if (e->X < x && x < e->X + e->Width && e->Y < y && y < e->Y + e->Height) return e.get();
    return nullptr;
}

// Rounds toward zero on both sides of the origin. With a step of 10, 27.5 has the whole part 27
// and the remainder 7, giving 20.5; -7.5 gives -0.5. SetGridStep keeps the step at 1 or more, so
// the remainder never divides by zero.
double TMonitoringFrame::Snap(double v) const {
    // Neither NaN nor an infinity can be converted to an integer. They pass through unchanged, and
    // MouseMove checks for them before it stores a position.
    if (!std::isfinite(v)) return v;
    // Whole parts beyond 64 bits have no remainder worth taking.
    if (std::fabs(v) >= 9.0e18) return v;
    const int64_t whole = int64_t(std::trunc(v));
    return v - double(whole % FGridStep);
}

namespace {
bool AcceptableImageSize(const QSize& size) {
    // A reader that cannot tell the size returns an invalid one, so such a file is refused as
    // well. A side of 8192 still passes and 8193 does not.
    return size.isValid() && !size.isEmpty() && size.width() <= TMonitoringFrame::CMaximumImageSide &&
           size.height() <= TMonitoringFrame::CMaximumImageSide;
}

[[noreturn]] void RefuseBackgroundImage(const std::string& path) {
    throw Exception(Format(_RSBackgroundImageNotLoaded(), path, TMonitoringFrame::CMaximumImageSide));
}

// The picture of an existing file. The size is read from the header first: a huge picture is
// refused before memory is taken.
QImage ReadBackgroundImage(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    QImage image;
    // The order matters: the conditions stop at the first failure, so the pixels are decoded only
    // after the size has passed.
    if (!AcceptableImageSize(reader.size()) || !reader.read(&image) || image.isNull()) RefuseBackgroundImage(path);
    // Read once, painted and scaled often: in the 8-bit format screens and screenshots use, not
    // the file's own (a 16-bit PNG would be converted again at every paint and scaled slowly).
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != format) image.convertTo(format);
    return image;
}
}  // namespace

void TMonitoringFrame::CheckBackgroundImage(const std::string& path) {
    if (!FileExists(path)) return;
    // Decoded whole: a file cut short has a sound header.
    (void)ReadBackgroundImage(path);
}

void TMonitoringFrame::SetBackgroundImagePath(const std::string& path) {
    if (FileExists(path)) {
        // Raises before anything is assigned, which is what keeps the old path and picture
        // together when a file is refused.
        FBackground->Image = ReadBackgroundImage(path);
        FBackground->ScaledImage = QImage();
    }
    // Stored even when the file does not exist, so a path whose file is absent for now is kept and
    // saved with the panel.
    FBackgroundImagePath = path;
}

void TMonitoringFrame::SetBackground(bool visible, const std::string& path, TImageWrapMode wrapMode) {
    // The new picture waits here until nothing can refuse it any more. Empty means there is none
    // to take over, because the file is missing or was refused while hidden, and the previous
    // picture stays.
    std::optional<QImage> image;
    if (FileExists(path)) {
        try {
            image = ReadBackgroundImage(path);
        } catch (const Exception&) {
            // A hidden background may name an unreadable file: the path, visibility and mode below
            // are still stored. Nothing is saved here; BackgroundSettingsChanged does that.
            if (visible) throw;
        }
    }
    if (image) {
        FBackground->Image = std::move(*image);
        FBackground->ScaledImage = QImage();
    }
    FBackgroundImagePath = path;
    BackgroundImageVisible = visible;
    BackgroundImageWrapMode = wrapMode;
}

bool TMonitoringFrame::BackgroundImageLoaded() const {
    return !FBackground->Image.isNull();
}

// --- Actions ---------------------------------------------------------------------------------------

TMonitoringElement* TMonitoringFrame::AddMonitoringElement(std::unique_ptr<TMonitoringElement> element) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
    // Taken before the move empties the unique_ptr. The pointer stays good while the list grows,
    // since the list moves its owners and not the elements. The element must not be null, because
    // painting and searching dereference each entry.
    TMonitoringElement* raw = element.get();
    FMonitoringElements.push_back(std::move(element));
    Saved(MonitoringElementAddedDetail(raw));
    return raw;
}

void TMonitoringFrame::DeleteMonitoringElement(TMonitoringElement* element) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
    // The text depends on the element's class, so it is fetched before the erase below destroys
    // the element.
    const std::string detail = MonitoringElementDeletedDetail(element);
    // A drag may still be under way on this element; without the reset the next MouseMove would
    // write to freed memory.
    if (FClickMonitoringElement == element) FClickMonitoringElement = nullptr;
    std::erase_if(FMonitoringElements, [&](const auto& e) { return e.get() == element; });
    Saved(detail);
}

void TMonitoringFrame::MonitoringElementSettingsChanged(TMonitoringElement* element) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
    // Runs before saving, so that the file receives the adjusted values.
    element->Adjust();
    Saved(MonitoringElementSettingsDetail(element));
}

void TMonitoringFrame::ChangeGridStep(const std::string& text) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
    int32_t step = 0;
    // Raises before the step is touched. An integer below 2 is no error: "0" and "-5" are both
    // stored as 1.
    if (!TryStrToInt(Trim(text), step)) throw EConvertError(Format("'%s' is not a valid integer value", text));
    SetGridStep(step);
    Saved(_RSJournalGridStepChanged());
}

void TMonitoringFrame::BackgroundSettingsChanged() {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
    Saved(_RSJournalBackgroundImageChanged());
}

// --- Mouse -----------------------------------------------------------------------------------------

void TMonitoringFrame::MouseDown(TMonitoringElement* element, double x, double y, bool ctrl, bool alt) {
    // A plain click returns before the permission check, so a user without the edit right can
    // click on elements without an error.
    if (!element || !(ctrl || alt)) return;
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
    // The press point is relative to the element's corner, while MouseMove gets content
    // coordinates. Their difference is where the corner should go.
    FClickX = x;
    FClickY = y;
    FClickMonitoringElement = element;
}

// Changes the element in memory only; MouseUp saves. The keys are read anew at each call, so one
// drag can both move and resize, and with both held the move comes first and the new size is
// measured from the moved corner.
void TMonitoringFrame::MouseMove(double x, double y, bool ctrl, bool alt) {
    TMonitoringElement* e = FClickMonitoringElement;
    if (!e) return;
    if (ctrl) {
        // The press point in content coordinates is the element's place plus the press point.
        double nx = Snap(e->X + x - (e->X + FClickX));
        double ny = Snap(e->Y + y - (e->Y + FClickY));
        // Keeps the far edge inside the panel: at a panel width of 800, an element 200 wide goes
        // no farther right than 600. The vertical limit also gives up the toolbar's 22, because
        // content coordinates start below it.
        nx = std::min(std::max(nx, 0.0), double(Width()) - e->Width);
        ny = std::min(std::max(ny, 0.0), double(Height()) - e->Height - CToolBarHeight);
        // A NaN passes through the limits above, so it is stopped here and the element keeps its
        // old place.
        if (std::isfinite(nx)) e->X = std::trunc(nx);
        if (std::isfinite(ny)) e->Y = std::trunc(ny);
        FMonitoringElementMoved = true;
    }
    if (alt) {
        // The pointer is snapped, not the size, so the far edge lands on the grid. With X at 40
        // and the pointer at 137, a step of 10 gives 130 - 40 = 90.
        double nw = Snap(x) - e->X;
        double nh = Snap(y) - e->Y;
        // Written as a comparison so that NaN, which fails it, becomes the minimum; std::max with
        // the same order of arguments would return the NaN.
        nw = nw > CMinimumElementSize ? nw : CMinimumElementSize;
        nh = nh > CMinimumElementSize ? nh : CMinimumElementSize;
        e->Width = std::trunc(nw);
        e->Height = std::trunc(nh);
        FMonitoringElementResized = true;
    }
}

void TMonitoringFrame::MouseUp() {
    FClickX = FClickY = 0;
    FClickMonitoringElement = nullptr;
    // Each flag is cleared before its save, so an error in saving does not journal the same move
    // again at the next release. A drag that did both saves twice and leaves two entries.
    if (FMonitoringElementMoved) {
        FMonitoringElementMoved = false;
        Saved(_RSJournalMonitoringElementMoved());
    }
    if (FMonitoringElementResized) {
        FMonitoringElementResized = false;
        Saved(_RSJournalMonitoringElementResized());
    }
}

// --- Copy and paste --------------------------------------------------------------------------------

bool TMonitoringFrame::CopyMonitoringElement(double x, double y) {
    // Copying leaves the panel as it is, so access to the object is enough and the edit permission
    // is not asked for.
    AssertObjectIfPersistent();
    TMonitoringElement* e = MonitoringElementAt(x, y);
    if (!e) return false;
    // Only the GUID is kept. Pasting therefore takes the element as it is at that moment,
    // including changes made since the copy, and finds nothing once the element has been deleted.
    GCopiedMonitoringElementGUID = e->GUID();
    e->StartCopyAnimation();
    return true;
}

TMonitoringElement* TMonitoringFrame::PasteMonitoringElement(double x, double y) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
    TMonitoringElement* source = FindMonitoringElementInFrames(GCopiedMonitoringElementGUID);
    if (!source) return nullptr;
    // NewInstance is asked of the source, which alone knows its class, so the panel need not tell
    // the kinds apart.
    std::unique_ptr<TMonitoringElement> copy = source->NewInstance();
    copy->Assign(*source);
    // Set after Assign, so that the paste position stands whatever Assign has brought over.
    copy->X = x;
    copy->Y = y;
    TMonitoringElement* raw = copy.get();
    FMonitoringElements.push_back(std::move(copy));
    Saved(MonitoringElementAddedDetail(raw));
    return raw;
}

// --- Settings file ---------------------------------------------------------------------------------

void TMonitoringFrame::SaveMonitoring() {
    TMemIniFile ini(ConfigFile());
    // Removes the sections of elements deleted since the last save. With four elements cut to
    // three, a leftover MonitoringElement3 would come back at the next load.
    ini.Clear();
    SaveAttachableFrame(ini);
    ini.WriteInteger(CSection, "GridStep", FGridStep);
    ini.WriteBool(CSection, "BackgroundImageVisible", BackgroundImageVisible);
    ini.WriteString(CSection, "BackgroundImagePath", FBackgroundImagePath);
    ini.WriteInteger(CSection, "BackgroundImageWrapMode", int32_t(BackgroundImageWrapMode));
    ini.WriteString(CSection, "Comment", Comment);
    for (size_t i = 0; i < FMonitoringElements.size(); ++i)
        FMonitoringElements[i]->SaveMonitoringElement(ini, ElementSection(int(i)));
    ini.UpdateFile();
}

void TMonitoringFrame::LoadMonitoring(const std::string& fileName) {
    // Current values serve as defaults for the keys read here, so a missing key leaves its setting
    // alone. Elements are appended to the list, so this is meant for a panel that has none yet.
    TMemIniFile ini(fileName);
    LoadAttachableFrame(ini);
    SetGridStep(ini.ReadInteger(CSection, "GridStep", FGridStep));
    BackgroundImageVisible = ini.ReadBool(CSection, "BackgroundImageVisible", BackgroundImageVisible);
    // A picture that cannot be read leaves the panel without one; the rest of the panel loads.
    // The path stays as the file has it, so that saving the panel again keeps it.
    std::string pictureError;
    const std::string path = ini.ReadString(CSection, "BackgroundImagePath", FBackgroundImagePath);
    try {
        SetBackgroundImagePath(path);
    } catch (const Exception& e) {
        FBackgroundImagePath = path;
        FBackground->Image = QImage();
        FBackground->ScaledImage = QImage();
        pictureError = e.what();
    }
    if (ini.ValueExists(CSection, "BackgroundImageWrapMode")) {
        const int32_t mode = ini.ReadInteger(CSection, "BackgroundImageWrapMode", int32_t(BackgroundImageWrapMode));
        // Only values of the enum get through. PaintBackground's switch has no default, so any
        // other number would show no picture at all.
        if (mode >= 0 && mode <= 5) BackgroundImageWrapMode = TImageWrapMode(mode);
    }
    Comment = ini.ReadString(CSection, "Comment", Comment);
    // Keys a hand-edited file got wrong, as "section/key", for one journal entry.
    std::vector<std::string> ignored;
    for (int i = 0; ini.SectionExists(ElementSection(i)); ++i) {
        const std::string section = ElementSection(i);
        TMonitoringElementClass elementClass =
            FindMonitoringElementClass(ini.ReadGUID(section, "Identifier", TGUID::Empty()));
        // An unknown identifier costs only this element; the loop goes on with the next section.
        if (!elementClass) {
            ignored.push_back(section + "/Identifier");
            continue;
        }
        std::unique_ptr<TMonitoringElement> element = elementClass->Create();
        element->LoadMonitoringElement(ini, section);
        // Compares the size in the file with the size the element ended up with. A difference
        // means that loading did not take the file's value, and the key is reported.
        for (const auto& [key, value] : {std::pair{"Width", element->Width}, std::pair{"Height", element->Height}})
            if (ini.ValueExists(section, key) && ini.ReadFloat(section, key, -1) != value)
                ignored.push_back(section + "/" + key);
        FMonitoringElements.push_back(std::move(element));
    }
    if (Persistent() && !ignored.empty() && GJournal)
        JournalAttachableFrameError(*GJournal, this,
                                    Format(_RSMonitoringFileKeysIgnored(), fileName, JoinStrings(ignored, ", ")));
    if (Persistent() && BackgroundImageVisible && !pictureError.empty() && GJournal)
        JournalAttachableFrameError(*GJournal, this, pictureError);
    // An empty path counts as missing too, so a background switched on without a file is
    // journalled. A hidden one is not reported.
    if (Persistent() && BackgroundImageVisible && !TargetExists(FBackgroundImagePath) && GJournal)
        JournalAttachableFrameError(*GJournal, this,
                                    Format(_RSBackgroundImageFileNotAvailable(), FBackgroundImagePath));
}

// --- Screenshots -----------------------------------------------------------------------------------

namespace {

// How far elements that start within reach extend along one axis; one that starts beyond it
// adds nothing, so a mistyped position does not make every picture as large as it may be.
template <typename TStart, typename TSize>
int Extent(const std::vector<std::unique_ptr<TMonitoringElement>>& elements, TStart start, TSize size) {
    const double limit = TMonitoringFrame::CMaximumImageSide;
    // Starting at 0 leaves out whatever ends left of or above the origin.
    double end = 0;
    for (const auto& e : elements) {
        const double from = start(*e), length = size(*e);
        if (std::isfinite(from) && std::isfinite(length) && from < limit) end = std::max(end, from + length);
    }
    // Limited before the conversion, so the result fits an int. An element from 100.5 with length
    // 50 ends at 150.5 and gives 151; one from 8000 with length 500 is cut to 8192.
    return int(std::ceil(std::min(end, limit)));
}

}  // namespace

int TMonitoringFrame::ElementsWidth() const {
    return Extent(FMonitoringElements, [](const TMonitoringElement& e) { return e.X; },
                  [](const TMonitoringElement& e) { return e.Width; });
}

int TMonitoringFrame::ElementsHeight() const {
    return Extent(FMonitoringElements, [](const TMonitoringElement& e) { return e.Y; },
                  [](const TMonitoringElement& e) { return e.Height; });
}

int TMonitoringFrame::ImageWidth() const {
    // ImageSide raises for an oversized panel, while elements can only widen the picture up to the
    // limit. A panel 800 wide with an element reaching 1100 gives 1100.
    return std::max(ImageSide(Width()), ElementsWidth());
}

int TMonitoringFrame::ImageHeight() const {
    return std::max(ImageSide(double(Height()) - CToolBarHeight), ElementsHeight());
}

void TMonitoringFrame::PaintMonitoring(QPainter& painter, double w, double h, bool still) const {
    PaintBackground(painter, w, h);
    PaintMonitoringElements(painter, w, h, still);
}

void TMonitoringFrame::PaintBackground(QPainter& painter, double w, double h) const {
    const QRectF area(0, 0, w, h);
    if (!BackgroundImageVisible || w <= 0 || h <= 0) return;
    const QImage& image = FBackground->Image;
    if (image.isNull()) return;
    painter.save();
    // Narrows the caller's clip instead of replacing it. The Original and Center modes rely on it,
    // as they draw the picture at its own size even when it is larger than the area.
    painter.setClipRect(area, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QSizeF size = image.size();
    switch (BackgroundImageWrapMode) {
        case TImageWrapMode::Original: painter.drawImage(QPointF(0, 0), image); break;
        // Drawn into the whole area, so the result is right even when Scaled hands back the
        // unscaled picture.
        case TImageWrapMode::Stretch: painter.drawImage(area, FBackground->Scaled(area.size())); break;
        // One brush fill, however small the picture and large the area.
        case TImageWrapMode::Tile: painter.fillRect(area, QBrush(image)); break;
        case TImageWrapMode::Center:
            // A picture larger than the area gets a negative offset and shows its middle: 1000
            // wide in 800 starts at -100.
            painter.drawImage(QPointF((w - size.width()) / 2, (h - size.height()) / 2), image);
            break;
        case TImageWrapMode::Fit:
        case TImageWrapMode::Place: {
            // The smaller ratio makes the whole picture fit. For 1600 by 900 in 800 by 600 the
            // ratios are 0.5 and 0.67, so it is drawn 800 by 450, starting 75 down. A picture of
            // 400 by 300 is doubled by Fit and kept at its size by Place.
            double scale = std::min(w / size.width(), h / size.height());
            // Place never enlarges the picture.
            if (BackgroundImageWrapMode == TImageWrapMode::Place) scale = std::min(scale, 1.0);
            const QSizeF scaled = size * scale;
            painter.drawImage(QRectF(QPointF((w - scaled.width()) / 2, (h - scaled.height()) / 2), scaled),
                              FBackground->Scaled(scaled));
            break;
        }
    }
    painter.restore();
}

void TMonitoringFrame::PaintMonitoringElements(QPainter& painter, double w, double h, bool still,
                                               const QRectF* within) const {
    const QRectF area(0, 0, w, h);
    for (const auto& element : FMonitoringElements) {
        if (!std::isfinite(element->X) || !std::isfinite(element->Y)) continue;
        // Elements beyond the area are cut: never painted at coordinates the painter cannot hold.
        const QRectF bounds(element->X, element->Y, element->Width, element->Height);
        // The changed rectangle only selects elements and does not clip them: one that touches it
        // is painted whole.
        if (!area.intersects(bounds) || (within && !within->intersects(bounds))) continue;
        // Each element draws from its own (0, 0). Restoring afterwards keeps its shift and pen
        // settings from reaching the next one.
        painter.save();
        painter.translate(element->X, element->Y);
        element->Paint(painter, still);
        painter.restore();
    }
}

int64_t TMonitoringFrame::BackgroundImageKey() const { return FBackground->Image.cacheKey(); }

int TMonitoringFrame::BackgroundScalings() const { return FBackground->Scalings; }

void TMonitoringFrame::SaveMonitoringImage(std::string& stream, const std::string& extension) const {
    // The bytes are complete before the append starts, so an error in drawing or encoding leaves
    // the stream untouched.
    stream += MonitoringImageMaker(extension)();
}

std::function<std::string()> TMonitoringFrame::MonitoringImageMaker(const std::string& extension) const {
    const std::string ext = LowerCase(extension);
    const bool pdf = ext == ".pdf";
    // A PDF is made from a PNG, so it needs the PNG codec. ".JPG" becomes "jpg"; an extension
    // without its dot becomes empty and is refused below.
    const std::string format = pdf ? "png" : (ext.size() > 1 && ext[0] == '.' ? ext.substr(1) : std::string());
    const QList<QByteArray> formats = QImageWriter::supportedImageFormats();
    if (format.empty() || !formats.contains(QByteArray::fromStdString(format)))
        throw Exception(Format("No image format for the extension \"%s\"", extension));
    QImage image(ImageWidth(), ImageHeight(), QImage::Format_ARGB32_Premultiplied);
    // A new image holds undefined pixels, so it is filled before painting; white shows wherever
    // neither background nor elements cover it.
    image.fill(Qt::white);
    {
        // The painter has to finish before the image is moved into the maker, hence the block
        // around it.
        QPainter painter(&image);
        // A screenshot outlasts the instant: no half-faded flash in it.
        PaintMonitoring(painter, image.width(), image.height(), true);
    }
    // Drawn now from the panel's state; encoded when the maker runs, on any thread.
    return [image = std::move(image), format, extension, pdf] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, format.c_str()))
            throw Exception(Format("The screenshot could not be encoded as \"%s\"", extension));
        std::string encoded(bytes.constData(), size_t(bytes.size()));
        if (pdf) encoded = ConvertPNGToPDF(encoded);
        return encoded;
    };
}

void TMonitoringFrame::SaveMonitoringImage(const std::string& fileName) const {
    // A name without an extension passes an empty one, which MonitoringImageMaker refuses.
    WriteExportFile(fileName, [&](std::string& bytes) { SaveMonitoringImage(bytes, FileExtension(fileName)); });
}

// --- Panels of the program -------------------------------------------------------------------------

TMonitoringElement* FindMonitoringElementInFrames(const TGUID& guid) {
    if (guid.IsEmpty()) return nullptr;
    // Searches the open frames and passes over those of other kinds. The element found still
    // belongs to its panel, so the pointer is good only until that panel deletes it.
    for (TAttachableFrame* frame : TAttachableFrame::Frames())
        if (auto* panel = dynamic_cast<TMonitoringFrame*>(frame))
            if (TMonitoringElement* element = panel->FindMonitoringElement(guid)) return element;
    return nullptr;
}

void RestoreMonitoringFrames() {
    RestoreFramesFromFolder(
        TMonitoringFrame::ConfigDirectory(), [] { return std::make_unique<TMonitoringFrame>(true); },
        [](TAttachableFrame& frame, const std::string& path) {
            // The cast holds because the function above creates each of these frames as a
            // TMonitoringFrame. They are created persistent, so later edits are saved.
            static_cast<TMonitoringFrame&>(frame).LoadMonitoring(path);
        });
}

}  // namespace varno
