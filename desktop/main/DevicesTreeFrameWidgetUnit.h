// The device list window on the desktop: the tool bar, the tree over a TDevicesTreeFrame, the
// four popup menus and every command behind them, the copy/cut/paste keys with the program's
// own clipboard, the group settings, the recalculation of calculated parameters and the import
// of statistics from an SD card. The dialogs other parts build come through DevicesTreeRunners().
#pragma once

#include <QIcon>
#include <QPointer>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "shell/DevicesTreeCommandsUnit.h"

class QAction;
class QMenu;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVariantAnimation;

namespace varno {

class IGUIDAble;
template <typename T>
struct TGroupSettingsCommand;
class TDevice;
class TChannel;
class TParameter;
class TMeasuredParameter;
class TDevicesTreeFrame;
class TTreeNode;
class TThread;

RESOURCESTRING(
    _RSElementCopyPaste,
    "Для копирования прибора (в некоторых случаях - канала и параметра) в буфер обмена используйте "
    "комбинацию клавиш CTRL + C. Будет скопирована структура (каналы и параметры) и настройки (пороговые "
    "значения, оповещения, вычисления и другие).\nДля перемещения прибора используйте комбинацию клавиш "
    "CTRL + X.\nВставка скопированного/перемещаемого элемента возможна в любом окне списка устройств с "
    "помощью комбинации клавиш CTRL + V.");
RESOURCESTRING(_RSRenaming, "Переименование");
RESOURCESTRING(_RSEnterNewChannelName, "Введите название канала");
RESOURCESTRING(_RSNewChannel, "Новый канал");
RESOURCESTRING(
    _RSDeviceIsDataSource,
    "Удаляемый прибор является источником данных для других приборов. В случае его удаления зависимые "
    "приборы не смогут получать новые данные. Продолжить?");
RESOURCESTRING(_RSDeviceInformation, "Информация о приборе");
RESOURCESTRING(_RSChannelInformation, "Информация о канале");
RESOURCESTRING(_RSParameterInformation, "Информация о параметре");
RESOURCESTRING(_RSCutPasterDevicePrompt, "Переместить прибор \"%s\" в другое окно списка устройств \"%s\"?");
RESOURCESTRING(_RSCopyChannel, "Копирование канала");
RESOURCESTRING(
    _RSTechNumbersDiscrepancy,
    "Технологический номер интерфейса связи с прибором отличается от технологического номера, указанного "
    "в общих настройках.\nИзменить технологический номер в общих настройках?");
RESOURCESTRING(
    _RSMinimalPollPeriodViolated,
    "Период опроса прибора меньше, чем минимально возможный для выбранного интерфейса связи.\nБудет "
    "установлено минимальное допустимое значение");
RESOURCESTRING(
    _RSWritePatternImpossible,
    "При обработке всех полученных данных от источника невозможна их периодическая запись в БД.\nБудет "
    "установлена запись в базу данных каждого измерения.");
RESOURCESTRING(
    _RSMQTTDataExportNotAllowed,
    "Экспорт данных на MQTT-брокер с этого прибора не будет производится, так как прибор получает данные "
    "с того же MQTT-брокера, на который настроен их передавать.");
RESOURCESTRING(_RSEnterRecalculationPeriod,
               "Укажите период времени, за который необходимо произвести пересчёт");
RESOURCESTRING(_RSRecalculatingParameters, "Пересчёт значений вычисляемых параметров...");
RESOURCESTRING(_RSRecalculatingParametersProcessInterrupted,
               "Процесс пересчёта значений вычисляемых параметров прерван пользователем!");
RESOURCESTRING(_RSRecalculationDone, "Пересчёт значений вычисляемых параметров завершён");

void RegisterDevicesTreeFrameWidgetStrings();
// Makes device list windows show through this widget; once at start-up.
void RegisterDevicesTreeFrameWidget();

// The image-list index an item shows (kept beside its icon).
inline constexpr int CImageIndexRole = 0x0100 + 2;
int ImageIndexOf(const QTreeWidgetItem* item);

class TDevicesTreeFrameWidget : public TAttachableFrameWidget {
    Q_OBJECT
public:
    // The views opened from the window's menus; set by the main window, unset items stay hidden.
    using TCreateOrActivateNonPersistentStatisticFormProcedure =
        std::function<void(IGUIDAble* aObject, const std::vector<TParameter*>& aParameters)>;

    explicit TDevicesTreeFrameWidget(TDevicesTreeFrame& frame, QWidget* parent = nullptr);
    ~TDevicesTreeFrameWidget() override;

    TDevicesTreeFrame& DevicesTreeFrame() const;

    TCreateOrActivateNonPersistentStatisticFormProcedure
        CreateOrActivateNonPersistentChartStatisticFormProcedure;
    TCreateOrActivateNonPersistentStatisticFormProcedure
        CreateOrActivateNonPersistentGridStatisticFormProcedure;
    TCreateOrActivateNonPersistentStatisticFormProcedure
        CreateOrActivateNonPersistentSummaryStatisticFormProcedure;

    QToolBar* ToolBar() const { return FToolBar; }
    QTreeWidget* TreeView() const { return FTreeView; }
    QMenu* AllDevicesPopupMenu() const { return FAllDevicesPopupMenu; }
    QMenu* DevicePopupMenu() const { return FDevicePopupMenu; }
    QMenu* ChannelPopupMenu() const { return FChannelPopupMenu; }
    QMenu* ParameterPopupMenu() const { return FParameterPopupMenu; }
    // A menu item, submenu item or action of the window by its name.
    QAction* Item(const char* name) const;
    QToolButton* SpeedButton(const char* name) const;
    QTreeWidgetItem* AllDevicesItem() const { return FAllDevicesItem; }
    // The tree item of a device, channel or parameter; nullptr when the window does not show it.
    QTreeWidgetItem* ItemOf(const IGUIDAble* object) const;
    // Whether both add buttons glow (the window is empty).
    bool Glowing() const;
    // Name of the colour animation running on the object's item ("" when none).
    std::string RunningAnimation(const IGUIDAble* object) const;

    // A right click on Item with Modifiers held: selects it and pops its menu up at GlobalPos.
    void NodeMouseDown(QTreeWidgetItem* item, Qt::KeyboardModifiers modifiers, const QPoint& globalPos);
    // The object the last menu was opened on (nullptr for the root), and the keys held then.
    IGUIDAble* PopupObject() const;
    void SetPopupComponent(QTreeWidgetItem* item, Qt::KeyboardModifiers modifiers = {});

    // Popup handlers: enable and show the menus' items.
    void AllDevicesPopupMenuPopup();
    void DevicePopupMenuPopup();
    void ChannelPopupMenuPopup();
    void ParameterPopupMenuPopup();

    // Commands of the window and of the root node.
    void StartExchangeActionExecute();
    void StopExchangeActionExecute();
    void UnfoldTreeActionExecute();
    void FoldTreeActionExecute();
    void AddDeviceActionExecute();
    void AddKivRemoteDeviceActionExecute();
    void CopyPasteElementSpeedButtonClick();
    void ReadStatisticFromSDCardMenuItemClick();
    void DevicesCommonSettingsMenuItemClick();
    void DevicesNotificationsMenuItemClick();
    void DevicesDataExportMenuItemClick();
    void ParametersCommonSettingsMenuItemClick();
    void ParametersThresholdsSettingsMenuItemClick();
    void ParametersCalculationSettingsMenuItemClick();
    // Device node.
    void DeviceStartPollMenuItemClick();
    void DeviceStopPollMenuItemClick();
    void DeviceActiveMenuItemClick();
    void ViewDeviceChartStatisticMenuItemClick();
    void ViewDeviceGridStatisticMenuItemClick();
    void ViewDeviceAnalysisStatisticMenuItemClick();
    void AddChannelMenuItemClick();
    void DeviceControlMenuItemClick();
    void DeviceAdditionalMenuItemClick();
    void RecalculateCalculatedParametersMenuItemClick();
    void CommonSettingsMenuItemClick();
    void CommunicationTerminalMenuItemClick();
    void NotificationsMenuItemClick();
    void DataExportMenuItemClick();
    void DeviceInformationMenuItemClick();
    void DeleteDeviceMenuItemClick();
    // Channel node.
    void ChannelActiveMenuItemClick();
    void ViewChannelChartStatisticMenuItemClick();
    void ViewChannelGridStatisticMenuItemClick();
    void ViewChannelAnalysisStatisticMenuItemClick();
    void AddMeasuredParameterMenuItemClick();
    void AddCalculatedParameterMenuItemClick();
    void RenameChannelMenuItemClick();
    void ChannelInformationMenuItemClick();
    void DeleteChannelMenuItemClick();
    // Parameter node.
    void ParameterActiveMenuItemClick();
    void ViewParameterChartStatisticMenuItemClick();
    void ViewParameterGridStatisticMenuItemClick();
    void ViewParameterAnalysisStatisticMenuItemClick();
    void CommonParameterSettingsMenuItemClick();
    void ThresholdsSettingsMenuItemClick();
    void CalculationSettingsMenuItemClick();
    void ReadSettingsMenuItemClick();
    // The read settings command: the dialog, then save, journal and refresh.
    void EditReadSettings(const std::function<bool(TMeasuredParameter&)>& runner);
    void ParameterInformationMenuItemClick();
    void DeleteParameterMenuItemClick();

    // Ctrl+C, Ctrl+X and Ctrl+V on the selected node; other keys are left to the tree. The tree's
    // key presses are its only caller: the window itself has no keys of its own.
    void TreeViewKeyDown(int key, Qt::KeyboardModifiers modifiers);
    static bool IsClipboardKey(int key, Qt::KeyboardModifiers modifiers);

    // The recalculation's worker ended; shows its error, if any.
    static void AnonymousThreadTerminated(TThread& sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateMenus();
    void SyncAll();
    void SyncNode(TTreeNode* node);
    void SyncItem(QTreeWidgetItem* item, TTreeNode& node);
    void SyncStatusImages(QTreeWidgetItem* item, const TTreeNode& node);
    void StartAnimation(const IGUIDAble* object, const char* name);
    void ApplyGlow(bool glowing);
    // The add buttons show only once their wizards are there.
    void ShowRunnableButtons();
    void Guard(const std::function<void()>& body);
    void AssertRight(int permission) const;
    template <typename T>
    void GroupSettingsClick(const TGroupSettingsCommand<T>& command);
    void AssertAccessible() const;
    TDevice* PopupDevice() const;
    TChannel* PopupChannel() const;
    TParameter* PopupParameter() const;
    void ViewStatistic(const TCreateOrActivateNonPersistentStatisticFormProcedure& procedure, int permission,
                       IGUIDAble* object, const std::vector<TParameter*>& parameters);
    void AddParameter(TChannel* channel, std::unique_ptr<TParameter> parameter);
    void Copy(TTreeNode* node);
    void Cut(TTreeNode* node);
    void Paste(TTreeNode* node);
    void FlashSubtree(const IGUIDAble* object, const char* animation);

    TDevicesTreeFrame& FFrame;
    QToolBar* FToolBar = nullptr;
    QTreeWidget* FTreeView = nullptr;
    QTreeWidgetItem* FAllDevicesItem = nullptr;
    QMenu* FAllDevicesPopupMenu = nullptr;
    QMenu* FDevicePopupMenu = nullptr;
    QMenu* FChannelPopupMenu = nullptr;
    QMenu* FParameterPopupMenu = nullptr;
    std::vector<QVariantAnimation*> FGlowAnimations;
    std::map<std::string, QAction*> FButtonActions;
    bool FGlowing = false;
    std::map<TGUID, QTreeWidgetItem*> FItems;
    std::map<TGUID, QPointer<QVariantAnimation>> FAnimations;
    TGUID FPopupGUID;
    bool FPopupOnRoot = true;
    Qt::KeyboardModifiers FPopupShift;
    bool FSyncing = false;
};

}  // namespace varno
