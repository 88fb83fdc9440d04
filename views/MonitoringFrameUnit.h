// The mimic panel: elements over an optional background picture, its settings file and start-up
// restore, snapping, dragging, copy and paste between panels, and screenshots as PNG, JPG or PDF
// (also in the service, where no panel is ever shown). Non-visual: the desktop widget forwards
// its mouse and key events here and paints what this class draws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "views/PDFUnit.h"
#include "core/LanguageManagerUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "views/MonitoringElementUnit.h"

class QPainter;
class QRectF;

namespace varno {

// The main window has a string of this name for its menus.
namespace monitoringview {
RESOURCESTRING(_RSMonitoring, "Мониторинг");
}  // namespace monitoringview
RESOURCESTRING(_RSMonitoringFile, "Файл снимка экрана мониторинга");
RESOURCESTRING(_RSMonitoringSaved, "Снимок экрана мониторинга сохранён");
RESOURCESTRING(_RSGridStep, "Шаг сетки");
RESOURCESTRING(_RSEnterGridStep, "Введите шаг сетки");
RESOURCESTRING(_RSGridStepValue, "Шаг сетки: %d");
RESOURCESTRING(_RSBackgroundImageFileNotAvailable, "Файл фонового изображения \"%s\" не доступен!");
RESOURCESTRING(_RSBackgroundImageNotLoaded,
               "Файл \"%s\" не является изображением или слишком велик (не более %d точек по стороне)");
RESOURCESTRING(_RSMonitoringFileKeysIgnored,
               "В файле \"%s\" не загружены неверные значения, вместо них взяты значения по умолчанию: %s");
RESOURCESTRING(_RSJournalMonitoringElementAdded, "добавлен элемент мониторинга");
RESOURCESTRING(_RSJournalTextMonitoringElementAdded, "добавлен текстовый элемент мониторинга");
RESOURCESTRING(_RSJournalBarMonitoringElementAdded, "добавлен линейный элемент мониторинга");
RESOURCESTRING(_RSJournalArrowMonitoringElementAdded, "добавлен стрелочный элемент мониторинга");
RESOURCESTRING(_RSJournalMonitoringElementDeleted, "удалён элемент мониторинга");
RESOURCESTRING(_RSJournalTextMonitoringElementDeleted, "удалён текстовый элемент мониторинга");
RESOURCESTRING(_RSJournalBarMonitoringElementDeleted, "удалён линейный элемент мониторинга");
RESOURCESTRING(_RSJournalArrowMonitoringElementDeleted, "удалён стрелочный элемент мониторинга");
RESOURCESTRING(_RSJournalMonitoringElementSettingsChanged, "элемент мониторинга");
RESOURCESTRING(_RSJournalTextMonitoringElementSettingsChanged, "текстовый элемент мониторинга");
RESOURCESTRING(_RSJournalBarMonitoringElementSettingsChanged, "линейный элемент мониторинга");
RESOURCESTRING(_RSJournalArrowMonitoringElementSettingsChanged, "стрелочный элемент мониторинга");
RESOURCESTRING(_RSJournalMonitoringElementMoved, "перемещён элемент мониторинга");
RESOURCESTRING(_RSJournalMonitoringElementResized, "изменён размер элемента мониторинга");
RESOURCESTRING(_RSJournalGridStepChanged, "шаг сетки");
RESOURCESTRING(_RSJournalBackgroundImageChanged, "настройки фонового изображения");
RESOURCESTRING(_RSMoveMonitoringElementInfo,
               "Для перемещения элемента мониторинга зажмите клавишу CTRL, зажмите на элемент левой кнопкой мыши и, "
               "удерживая кнопки нажатыми, перетащите его в требуемое положение");
RESOURCESTRING(_RSResizeMonitoringElementInfo,
               "Для изменения размера элемента мониторинга зажмите клавишу CTRL, нажмите на элемент левой кнопкой "
               "мыши и, удерживая кнопки нажатыми, установите требуемые габариты");
RESOURCESTRING(_RSCopyPasteMonitoringElementInfo,
               "Для копирования элемента мониторинга наведите на него курсор мыши и нажмите клавиши CTRL+C.\n"
               "Для вставки скопированного элемента мониторинга в выбранное местоположение нажмите клавиши CTRL+V.");

void RegisterMonitoringFrameStrings();

// The background picture's wrap modes as the file stores them.
enum class TImageWrapMode : int32_t { Original = 0, Fit = 1, Stretch = 2, Tile = 3, Center = 4, Place = 5 };

// The GUID of the element last copied, shared by every panel; empty at start.
extern TGUID GCopiedMonitoringElementGUID;

class TMonitoringFrame : public TAttachableFrame {
public:
    static constexpr double CToolBarHeight = 22;
    static constexpr double CMinimumElementSize = 20;
    // Screenshots larger than this on a side are refused.
    static constexpr int CMaximumImageSide = 8192;

    explicit TMonitoringFrame(bool aPersistent);
    ~TMonitoringFrame() override;

    // <views' folder>/monitorings, created when missing.
    static std::string ConfigDirectory();
    std::string ClassConfigDirectory() const override { return ConfigDirectory(); }
    int GetFrameIconImageIndex() const override { return 15; }
    TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteMonitorings; }
    TUserPermission GetEditPermission() const override { return TUserPermission::upEditMonitorings; }
    // The add button glows exactly while the panel has no element; the pass is always done (the
    // window that shows the panel asks for more passes while AnimationsRunning).
    void OnIdle(bool& done) override;
    bool AddButtonGlows() const { return FAddButtonGlows; }
    bool AnimationsRunning() const;
    void SaveAttachableFrameIfPersistent() override;

    void AssertPermissionAndObjectIfPersistent(TUserPermission permission) const;
    void AssertObjectIfPersistent() const;

    const std::vector<std::unique_ptr<TMonitoringElement>>& MonitoringElements() const { return FMonitoringElements; }
    TMonitoringElement* FindMonitoringElement(const TGUID& guid) const;
    // The first element in list order whose inside (strictly) holds the point.
    TMonitoringElement* MonitoringElementAt(double x, double y) const;

    int GridStep() const { return FGridStep; }
    // Values below 2 are stored as 1.
    void SetGridStep(int step) { FGridStep = step < 2 ? 1 : step; }
    // v less the remainder of its whole part by the step; the fraction stays.
    double Snap(double v) const;

    const std::string& BackgroundImagePath() const { return FBackgroundImagePath; }
    // Loads the picture only when the file exists (a missing one keeps the previous picture).
    // A file that is no picture, or one larger than CMaximumImageSide on a side, raises with its
    // name and the reason, and the panel keeps its path and picture.
    void SetBackgroundImagePath(const std::string& path);
    // The background dialog's settings, all at once. A picture refused while it is to be shown
    // raises as above and changes nothing; a hidden one keeps the previous picture.
    void SetBackground(bool visible, const std::string& path, TImageWrapMode wrapMode);
    // Raises as above when the file is no picture, is cut short or too large; the size is read
    // from the header first, so a huge picture costs nothing. A missing file passes.
    static void CheckBackgroundImage(const std::string& path);
    bool BackgroundImageLoaded() const;
    bool BackgroundImageVisible = false;
    TImageWrapMode BackgroundImageWrapMode = TImageWrapMode::Stretch;
    std::string Comment;

    // --- Actions (each checks, saves and journals as the user's action does) --------------------
    // An element whose settings the user accepted: appended, saved, journalled.
    TMonitoringElement* AddMonitoringElement(std::unique_ptr<TMonitoringElement> element);
    void DeleteMonitoringElement(TMonitoringElement* element);
    // After the element's settings dialog accepted: Adjust, save, journal.
    void MonitoringElementSettingsChanged(TMonitoringElement* element);
    // The grid step query's text: EConvertError for no integer, the step stays.
    void ChangeGridStep(const std::string& text);
    void BackgroundSettingsChanged();

    // --- Mouse, in the panel's content coordinates (below the toolbar) ------------------------
    // A left press on an element at (x, y) of the element; Ctrl starts a move, Alt a resize.
    void MouseDown(TMonitoringElement* element, double x, double y, bool ctrl, bool alt);
    // The pointer at (x, y) of the content with the left button held.
    void MouseMove(double x, double y, bool ctrl, bool alt);
    void MouseUp();
    TMonitoringElement* ClickMonitoringElement() const { return FClickMonitoringElement; }

    // --- Copy and paste at the mouse position (content coordinates) ---------------------------
    // Ctrl+C: true when an element lay under the point.
    bool CopyMonitoringElement(double x, double y);
    // Ctrl+V: the new element, or nullptr when the copied one exists in no panel.
    TMonitoringElement* PasteMonitoringElement(double x, double y);

    // --- Settings file --------------------------------------------------------------------------
    void SaveMonitoring();
    void LoadMonitoring(const std::string& fileName);

    // --- Screenshots ----------------------------------------------------------------------------
    // The background over the whole area (0, 0, Width, Height) of the content as its wrap mode
    // places it, then the elements in list order; what lies outside the area is cut. Still: the
    // elements as a screenshot keeps them (TMonitoringElement::Paint).
    void PaintMonitoring(QPainter& painter, double width, double height, bool still = false) const;
    // The two layers of PaintMonitoring: a window keeps the background's picture and paints only
    // the elements Within a changed rectangle (all when nullptr) over it.
    void PaintBackground(QPainter& painter, double width, double height) const;
    void PaintMonitoringElements(QPainter& painter, double width, double height, bool still,
                                 const QRectF* within = nullptr) const;
    // Changes whenever another picture is loaded.
    int64_t BackgroundImageKey() const;
    // How often the picture was scaled for a size it is drawn at.
    int BackgroundScalings() const;
    // How far right and down the elements reach, in whole units from the content's origin, at
    // most CMaximumImageSide: an element reaching farther is cut there, one starting farther is
    // left out.
    int ElementsWidth() const;
    int ElementsHeight() const;
    // Pixel size of a screenshot: the panel below the toolbar, grown to take in every element;
    // ERangeError when the panel itself is larger than CMaximumImageSide.
    int ImageWidth() const;
    int ImageHeight() const;
    // Appends the screenshot encoded by Extension (".png", ".jpg", ".pdf"; any case) to Stream.
    // An extension without a codec raises and leaves Stream as it was.
    void SaveMonitoringImage(std::string& stream, const std::string& extension) const;
    // The same picture drawn now (main thread), encoded when the maker runs, on any thread.
    std::function<std::string()> MonitoringImageMaker(const std::string& extension) const;
    // The file's own extension chooses the format; nothing is written when encoding fails.
    void SaveMonitoringImage(const std::string& fileName) const;

private:
    void Journal(const std::string& detail) const;
    void Saved(const std::string& detail);
    struct TBackground;
    std::unique_ptr<TBackground> FBackground;
    std::vector<std::unique_ptr<TMonitoringElement>> FMonitoringElements;
    int FGridStep = 10;
    std::string FBackgroundImagePath;
    bool FMonitoringElementMoved = false;
    bool FMonitoringElementResized = false;
    double FClickX = 0, FClickY = 0;
    bool FAddButtonGlows = true;
    TMonitoringElement* FClickMonitoringElement = nullptr;
};

// The kind's journal detail of an element.
std::string MonitoringElementAddedDetail(const TMonitoringElement* element);
std::string MonitoringElementDeletedDetail(const TMonitoringElement* element);
std::string MonitoringElementSettingsDetail(const TMonitoringElement* element);

// nullptr for the empty GUID; else the first panel's element with the GUID.
TMonitoringElement* FindMonitoringElementInFrames(const TGUID& guid);
// Every persistent panel from the files of its folder, owned by the application object. A file
// that fails to load is journalled and skipped.
void RestoreMonitoringFrames();

}  // namespace varno
