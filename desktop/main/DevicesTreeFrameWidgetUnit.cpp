#include "desktop/main/DevicesTreeFrameWidgetUnit.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSequentialAnimationGroup>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cxxabi.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <typeindex>

#include "core/RemovableDriveUnit.h"
#include "core/DateTimeUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/kit/QtUserInteractionUnit.h"
#include "desktop/main/MainUnit.h"
#include "desktop/views/SelectDeviceTreeElementUnit.h"
#include "desktop/views/ViewWidgetsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/ChannelUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/DeviceModbusProtocolUnit.h"
#include "model/DeviceOPCUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/DevicesUnit.h"
#include "model/JournalDeviceWritersUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModbusParameterUnit.h"
#include "model/OPCParameterUnit.h"
#include "model/ParameterUnit.h"
#include "model/UsersUnit.h"
#include "model/VarnoDeviceUnit.h"
#include "model/VarnoParameterUnit.h"
#include "settings/ServiceSettingsUnit.h"
#include "storage/JournalUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/ImagesDataModuleUnit.h"

namespace varno {

TDevicesTreeClipboard& GClipboard() {
    static TDevicesTreeClipboard clipboard;
    return clipboard;
}

void RegisterDevicesTreeFrameWidgetStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSElementCopyPaste,
             "To copy a device (in some cases, a channel and parameter) to the clipboard, use the key "
             "combination "
             "CTRL + C. The structure (channels and parameters) and settings (threshold values, alerts, "
             "calculations, and others) will be copied.\nTo move a device, use the key combination CTRL + "
             "X.\nYou "
             "can paste the copied/moved element in any window of the device list using the key combination "
             "CTRL "
             "+ V."},
            {&_RSRenaming, "Renaming"},
            {&_RSEnterNewChannelName, "Enter new channel name"},
            {&_RSNewChannel, "New channel"},
            {&_RSDeviceIsDataSource,
             "This device is a data source for other devices. If it is deleted, dependent devices will not "
             "be able "
             "to receive new data. Continue?"},
            {&_RSSourceDeviceInactive, "The data source device is not active!"},
            {&_RSSourceDeviceInaccessible, "Insufficient rights to start polling the data source device!"},
            {&_RSDeviceInformation, "Device information"},
            {&_RSChannelInformation, "Channel information"},
            {&_RSParameterInformation, "Parameter information"},
            {&_RSDeviceGUID, "Device full identifier"},
            {&_RSChannelGUID, "Channel full identifier"},
            {&_RSParameterGUID, "Parameter full identifier"},
            {&_RSDeviceD1, "Device short identifier"},
            {&_RSChannelD1, "Channel short identifier"},
            {&_RSParameterD1, "Parameter short identifier"},
            {&_RSDeviceClassName, "Device class"},
            {&_RSChannelClassName, "Channel class"},
            {&_RSParameterClassName, "Parameter class"},
            {&_RSCutPasterDevicePrompt, "Move device \"%s\" to another device tree form \"%s\"?"},
            {&_RSStopExchange, "To change the structure of the device, device polling must be stopped!"},
            {&_RSCopyChannel, "Channel copying"},
            {&_RSTechNumbersDiscrepancy,
             "The technological number of the communication interface with the device differs from the "
             "technological number specified in the common settings.\nChange the technological number in the "
             "common settings?"},
            {&_RSMinimalPollPeriodViolated,
             "The device polling period is less than the minimum possible for the selected communication "
             "interface.\nThe minimum allowed value will be set"},
            {&_RSWritePatternImpossible,
             "It is impossible to use periodic database write mode while processing all data from the data "
             "source.\nThe every poll database write mode will be used."},
            {&_RSMQTTDataExportNotAllowed,
             "Data will not be exported to the MQTT broker from this device, as the device receives data "
             "from the "
             "same MQTT broker to which it is configured to transmit it."},
            {&_RSEnterRecalculationPeriod, "Enter recalculation period"},
            {&_RSRecalculatingParameters, "Recalculating the values of calculated parameters..."},
            {&_RSRecalculatingParametersProcessInterrupted,
             "The process of recalculating the values of calculated parameters was interrupted by the user!"},
            {&_RSRecalculationDone, "Recalculation of values of calculated parameters is completed"},
        });
    });
}

namespace {

// --- menus -------------------------------------------------------------------------------------

struct TMenuRow {
    int Depth;         // 0: item of the menu, 1: item of the last submenu
    const char* Name;  // nullptr: separator
    const char* Russian;
    const char* English;
    int Image;
    bool Submenu = false;
    bool Checkable = false;
};

const TMenuRow CAllDevicesMenu[] = {
    {0, "StartExchangeMenuItem", "Запустить опрос всех приборов", "Start polling all active devices", 1},
    {0, "StopExchangeMenuItem", "Остановить опрос всех приборов", "Stop polling all devices", 2},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "UnfoldTreeMenuItem", "Развернуть дерево приборов", "Unfold devices tree", 3},
    {0, "FoldTreeMenuItem", "Свернуть дерево приборов", "Fold device tree", 4},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "ReadStatisticFromSDCardMenuItem", "Прочитать статистику прибора с SD-карты",
     "Download device statistics from a SD card", 37},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "AddDeviceMenuItem", "Добавить прибор", "Add new device", 5},
    {0, "AddKivRemoteDevicesMenuItem", "Добавить удалённые приборы Varno Scopia",
     "Add new remote Varno Scopia devices", 40},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "DevicesSettingsMenuItem", "Групповая настройка приборов", "Devices settings", 9, true},
    {1, "DevicesCommonSettingsMenuItem", "Задать общие настройки", "Set common settings", 6},
    {1, "DevicesSpecialSettingsMenuItem", "Задать специальные настройки", "Set special settings", 32},
    {1, "DevicesNotificationsMenuItem", "Задать оповещения", "Set notifications sttings", 29},
    {1, "DevicesDataExportMenuItem", "Задать экспорт данных", "Set data export settings", 33},
    {0, "ParametersSettingsMenuItem", "Групповая настройка параметров", "Parameters settings", 9, true},
    {1, "ParametersCommonSettingsMenuItem", "Задать общие настройки", "Set common settings", 8},
    {1, "ParametersThresholdsSettingsMenuItem", "Задать пороговые значения", "Set thresholds settings", 25},
    {1, "ParametersCalculationSettingsMenuItem", "Задать настройки вычисления", "Set calculation settings",
     27},
    {1, "ParametersReadVarnoSettingsMenuItem", "Задать настройки вычитывания", "Set read settings", 30},
    {1, "ParametersReadModbusSettingsMenuItem", "Задать настройки вычитывания Modbus",
     "Set Modbus read settings", 30},
    {1, "ParametersOPCSettingsMenuItem", "Задать настройки OPC", "Set OPC settings", 35},
};

const TMenuRow CDeviceMenu[] = {
    {0, "DeviceStartPollMenuItem", "Запустить опрос прибора", "Start device poll", 1},
    {0, "DeviceStopPollMenuItem", "Остановить опрос прибора", "Stop device poll", 2},
    {0, "DeviceActiveMenuItem", "Активен", "Active", -1, false, true},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "DeviceViewStatisticMenuItem", "Просмотр статистики", "View statistics", 16, true},
    {1, "ViewDeviceChartStatisticMenuItem", "График", "Chart", 13},
    {1, "ViewDeviceGridStatisticMenuItem", "Таблица", "Grid", 14},
    {1, "ViewDeviceAnalysisStatisticMenuItem", "Сводка", "Summary", 43},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "AddChannelMenuItem", "Добавить канал", "Add channel", 15},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "DeviceControlMenuItem", "Управление прибором", "Device control", 12},
    {0, "DeviceAdditionalMenuItem", "Дополнительные действия", "Additional actions", 26},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "RecalculateCalculatedParametersMenuItem", "Пересчитать значения вычисляемых параметров",
     "Recalculate calculated parameters values", 28},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "DeviceSettingsMenuItem", "Настройки", "Settings", 9, true},
    {1, "CommonSettingsMenuItem", "Общие настройки", "Common settings", 6},
    {1, "SpecialSettingsMenuItem", "Специальные настройки", "Special settings", 32},
    {1, "CommunicationTerminalMenuItem", "Интерфейс связи", "Communication", 11},
    {1, "NotificationsMenuItem", "Оповещения", "Notifications", 29},
    {1, "DataExportMenuItem", "Экспорт данных", "Data export", 33},
    {0, "DeviceInformationMenuItem", "Информация", "Information", 36},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "DeleteDeviceMenuItem", "Удалить прибор", "Delete device", 10},
};

const TMenuRow CChannelMenu[] = {
    {0, "ChannelActiveMenuItem", "Активен", "Active", -1, false, true},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "ChannelViewStatisticMenuItem", "Просмотр статистики", "View statistics", 16, true},
    {1, "ViewChannelChartStatisticMenuItem", "График", "Chart", 13},
    {1, "ViewChannelGridStatisticMenuItem", "Таблица", "Grid", 14},
    {1, "ViewChannelAnalysisStatisticMenuItem", "Сводка", "Summary", 43},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "AddMeasuredParameterMenuItem", "Добавить измеряемый параметр", "Add measured parameter", 8},
    {0, "AddCalculatedParameterMenuItem", "Добавить вычисляемый параметр", "Add calculated parameter", 27},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "RenameChannelMenuItem", "Переименовать канал", "Rename channel", 17},
    {0, "ChannelInformationMenuItem", "Информация", "Information", 36},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "DeleteChannelMenuItem", "Удалить канал", "Delete channel", 10},
};

const TMenuRow CParameterMenu[] = {
    {0, "ParameterActiveMenuItem", "Активен", "Active", -1, false, true},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "ParameterViewStatisticMenuItem", "Просмотр статистики", "View statistics", 16, true},
    {1, "ViewParameterChartStatisticMenuItem", "График", "Chart", 13},
    {1, "ViewParameterGridStatisticMenuItem", "Таблица", "Grid", 14},
    {1, "ViewParameterAnalysisStatisticMenuItem", "Сводка", "Summary", 43},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "ParameterSettingsMenuItem", "Настройки", "Settings", 9, true},
    {1, "CommonParameterSettingsMenuItem", "Общие настройки", "Common settings", 8},
    {1, "ThresholdsSettingsMenuItem", "Пороговые значения", "Thresholds settings", 25},
    {1, "CalculationSettingsMenuItem", "Настройки вычисления", "Calculation settings", 27},
    {1, "ReadSettingsMenuItem", "Настройки вычитывания", "Read settings", 30},
    {1, "OPCSettingsMenuItem", "Настройки OPC", "OPC settings", 35},
    {0, "ParameterInformationMenuItem", "Информация", "Information", 36},
    {0, nullptr, nullptr, nullptr, -1},
    {0, "DeleteParameterMenuItem", "Удалить параметр", "Delete parameter", 10},
};

struct TButtonRow {
    const char* Name;
    const char* Action;  // nullptr: the button has its own click
    int Image;
    bool Gap;
    const char* Russian;
    const char* English;
};

const TButtonRow CButtons[] = {
    {"StartExchangeSpeedButton", "StartExchangeAction", 1, false, "Запустить опрос всех активных приборов",
     "Start polling all active devices"},
    {"StopExchangeSpeedButton", "StopExchangeAction", 2, false, "Остановить опрос всех приборов",
     "Stop polling all devices"},
    {"UnfoldTreeSpeedButton", "UnfoldTreeAction", 3, true, "Развернуть дерево приборов",
     "Unfold device tree"},
    {"FoldTreeSpeedButton", "FoldTreeAction", 4, false, "Свернуть дерево приборов", "Fold device tree"},
    {"AddDeviceSpeedButton", "AddDeviceAction", 5, true, "Добавить новый прибор в список", "Add new device"},
    {"AddKivRemoteDevicesSpeedButton", "AddKivRemoteDeviceAction", 40, false,
     "Добавить удалённые приборы Varno Scopia в список", "Add new remote Varno Scopia devices"},
    {"CopyPasteElementSpeedButton", nullptr, 42, true, "Копирование и вставка приборов",
     "Copying and pasting devices help"},
};

constexpr const char* CPrefix = "TDevicesTreeFrame";

void RegisterEnglishMenuTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& manager = TLanguageManager::GetInstance();
        auto add = [&](const char* name, const char* suffix, const char* text) {
            if (name && text) manager.AddEnglishUIString(std::string(CPrefix) + name + suffix, text);
        };
        for (const auto& row : CAllDevicesMenu) add(row.Name, "Text", row.English);
        for (const auto& row : CDeviceMenu) add(row.Name, "Text", row.English);
        for (const auto& row : CChannelMenu) add(row.Name, "Text", row.English);
        for (const auto& row : CParameterMenu) add(row.Name, "Text", row.English);
        for (const auto& row : CButtons) add(row.Name, "Hint", row.English);
    });
}

// The class name of an object as the user's information shows it.
std::string ClassNameOf(const void* object, const std::type_info& type) {
    (void)object;
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    if (const size_t colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

bool Confirmed(const std::string& text, TMsgDlgType type, int buttons, int defaultButton, int yes) {
    return MessageDlg(text, type, buttons, defaultButton) == yes;
}

TUser* User() {
    return CurrentUser();
}

// The GUID of the object an item shows; the empty GUID for the root.
TGUID ItemGUID(const QTreeWidgetItem* item) {
    TGUID guid;
    if (item) TryStringToGUID(StdStr(item->data(0, Qt::UserRole).toString()), guid);
    return guid;
}

// Every settings change ends here: the list's indexes follow the device's number.
void SaveDevice(const TDevice& device) {
    GDevices->KeysChanged(device);
    TDevice::SaveDevice(device);
}

// The settings a device's common and data-export dialogs may change, to put back when the right
// to keep them is refused after the dialog.
struct TDeviceSettingsSnapshot {
    explicit TDeviceSettingsSnapshot(const TDevice& d)
        : Name(d.Name),
          TechNumber(d.TechNumber),
          PollPeriod(d.PollPeriod),
          WriteStatistic(d.WriteStatistic),
          WriteStatisticPattern(d.WriteStatisticPattern),
          WriteStatisticPeriod(d.WriteStatisticPeriod),
          Autostart(d.Autostart),
          Active(d.Active),
          DataExportMQTT(d.DataExportMQTT),
          DataExportMQTTQoS(d.DataExportMQTTQoS) {
        for (const auto& schedule : d.WriteStatisticSchedule) {
            Schedule.push_back(std::make_unique<TSchedule>());
            Schedule.back()->Assign(*schedule);
        }
    }
    void Restore(TDevice& d) {
        d.Name = Name;
        d.TechNumber = TechNumber;
        d.PollPeriod = PollPeriod;
        d.WriteStatistic = WriteStatistic;
        d.WriteStatisticPattern = WriteStatisticPattern;
        d.WriteStatisticPeriod = WriteStatisticPeriod;
        d.WriteStatisticSchedule = std::move(Schedule);
        d.Autostart = Autostart;
        d.Active = Active;
        d.DataExportMQTT = DataExportMQTT;
        d.DataExportMQTTQoS = DataExportMQTTQoS;
        GDevices->KeysChanged(d);
    }
    std::string Name, TechNumber;
    int64_t PollPeriod;
    bool WriteStatistic;
    TDevice::TWriteStatisticPattern WriteStatisticPattern;
    int64_t WriteStatisticPeriod;
    TScheduleList Schedule;
    bool Autostart, Active, DataExportMQTT;
    int32_t DataExportMQTTQoS;
};

std::vector<TDevice*> OwnersOf(const std::vector<TParameter*>& parameters) {
    std::vector<TDevice*> devices;
    for (TParameter* parameter : parameters)
        if (TDevice* device = parameter->OwnerDevice();
            std::find(devices.begin(), devices.end(), device) == devices.end())
            devices.push_back(device);
    return devices;
}

// The "*.xls" files directly in Folder, sorted.
std::vector<std::string> StatisticFilesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xls") == 0 &&
                !DirectoryExists(JoinPath(folder, name)))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The calculated parameters of other devices that read a parameter of Device are prepared again,
// so that none keeps pointing into a device that is going.
void ReprepareCalculatedParametersReading(const TDevice* device) {
    if (!GDevices) return;
    for (const auto& other : *GDevices) {
        if (other.get() == device) continue;
        TDeviceLock lock(*other);
        for (TCalculatedParameter* parameter : other->CalculatedParameters()) {
            const bool reads =
                std::any_of(parameter->PreparedVariables.begin(), parameter->PreparedVariables.end(),
                            [&](const auto& pair) { return pair.second && device->IsChild(pair.second); });
            if (reads) parameter->Prepare();
        }
    }
}

void DeleteDatabaseFiles(const std::string& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((file + suffix).c_str());
}

}  // namespace


void CopyUsersViewConfigFiles(const TGUID& oldGUID, const TGUID& newGUID) {
    if (!GUsers) return;
    namespace fs = std::filesystem;
    for (const auto& user : *GUsers) {
        for (const std::string& folder :
             {TGridStatisticFrame::ConfigDirectory(), TChartStatisticFrame::ConfigDirectory()}) {
            const std::string base = IncludeTrailingPathDelimiter(folder) + user->GUID().ToString() + "/";
            const std::string source = base + oldGUID.ToString() + ".ini";
            if (!FileExists(source)) continue;
            std::error_code error;
            fs::copy_file(source, base + newGUID.ToString() + ".ini", fs::copy_options::skip_existing, error);
        }
    }
}

void RegisterDevicesTreeFrameWidget() {
    RegisterAttachableFrameWidget(std::type_index(typeid(TDevicesTreeFrame)), [](TAttachableFrame& frame) {
        auto* widget = new TDevicesTreeFrameWidget(static_cast<TDevicesTreeFrame&>(frame));
        // The temporary views the main window offers.
        widget->CreateOrActivateNonPersistentChartStatisticFormProcedure =
            [](IGUIDAble* object, const std::vector<TParameter*>&) {
                if (MainForm) MainForm->CreateOrActivateNonPersistentChartStatisticForm(object);
            };
        widget->CreateOrActivateNonPersistentGridStatisticFormProcedure =
            [](IGUIDAble* object, const std::vector<TParameter*>&) {
                if (MainForm) MainForm->CreateOrActivateNonPersistentGridStatisticForm(object);
            };
        widget->CreateOrActivateNonPersistentSummaryStatisticFormProcedure =
            [](IGUIDAble* object, const std::vector<TParameter*>&) {
                if (MainForm) MainForm->CreateOrActivateNonPersistentSummaryStatisticForm(object);
            };
        return widget;
    });
}

int ImageIndexOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, CImageIndexRole).toInt() : -1;
}

// --- construction ------------------------------------------------------------------------------

TDevicesTreeFrameWidget::TDevicesTreeFrameWidget(TDevicesTreeFrame& frame, QWidget* parent)
    : TAttachableFrameWidget(frame, parent), FFrame(frame) {
    RegisterDevicesTreeFrameWidgetStrings();
    RegisterEnglishMenuTexts();
    CreateControls();
    CreateMenus();
    TranslateWidgets(*this, CPrefix);
    FFrame.OnTreeChanged = [this](TTreeNode* node) { SyncNode(node); };
    SyncAll();
}

TDevicesTreeFrameWidget::~TDevicesTreeFrameWidget() {
    FFrame.OnTreeChanged = nullptr;
    for (auto& [guid, animation] : FAnimations)
        if (animation) animation->stop();
}

TDevicesTreeFrame& TDevicesTreeFrameWidget::DevicesTreeFrame() const {
    return FFrame;
}

void TDevicesTreeFrameWidget::CreateControls() {
    auto* layout = new QVBoxLayout(MainLayout());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    FToolBar = new QToolBar(MainLayout());
    FToolBar->setObjectName("ToolBar");
    FToolBar->setFixedHeight(26);
    FToolBar->setIconSize(QSize(16, 16));
    layout->addWidget(FToolBar);

    const std::map<std::string, std::function<void()>> actions = {
        {"StartExchangeAction", [this] { StartExchangeActionExecute(); }},
        {"StopExchangeAction", [this] { StopExchangeActionExecute(); }},
        {"UnfoldTreeAction", [this] { UnfoldTreeActionExecute(); }},
        {"FoldTreeAction", [this] { FoldTreeActionExecute(); }},
        {"AddDeviceAction", [this] { AddDeviceActionExecute(); }},
        {"AddKivRemoteDeviceAction", [this] { AddKivRemoteDeviceActionExecute(); }},
    };
    for (const auto& row : CButtons) {
        if (row.Gap) FToolBar->addSeparator();
        auto* button = new QToolButton(FToolBar);
        button->setObjectName(row.Name);
        button->setFixedSize(22, 22);
        button->setAutoRaise(true);
        if (row.Action) {
            auto* action = new QAction(DevicesTreeIcon(row.Image), QString(), this);
            action->setObjectName(row.Action);
            connect(action, &QAction::triggered, this, actions.at(row.Action));
            addAction(action);
            button->setDefaultAction(action);
        } else {
            button->setIcon(DevicesTreeIcon(row.Image));
            connect(button, &QToolButton::clicked, this, [this] { CopyPasteElementSpeedButtonClick(); });
        }
        button->setToolTip(QString::fromUtf8(row.Russian));
        FButtonActions[row.Name] = FToolBar->addWidget(button);
    }
    // The add buttons glow forest green while the window is empty, softly pulsing.
    for (const char* name : {"AddDeviceSpeedButton", "AddKivRemoteDevicesSpeedButton"}) {
        QToolButton* button = SpeedButton(name);
        auto* glow = new QGraphicsDropShadowEffect(button);
        glow->setObjectName(name == std::string("AddDeviceSpeedButton")
                                ? "AddDeviceInnerGlowEffect"
                                : "AddKivRemoteDevicesInnerGlowEffect");
        glow->setColor(QColor(0x22, 0x8b, 0x22));
        glow->setOffset(0, 0);
        glow->setBlurRadius(0);
        glow->setEnabled(false);
        button->setGraphicsEffect(glow);
        auto* animation = new QVariantAnimation(glow);
        animation->setObjectName(glow->objectName() + "FloatAnimation");
        animation->setStartValue(0.0);
        animation->setKeyValueAt(0.5, 1.0);
        animation->setEndValue(0.0);
        animation->setDuration(4000);
        animation->setLoopCount(-1);
        connect(animation, &QVariantAnimation::valueChanged, glow,
                [glow](const QVariant& value) { glow->setBlurRadius(4 + 14 * value.toDouble()); });
        FGlowAnimations.push_back(animation);
    }

    FTreeView = new QTreeWidget(MainLayout());
    FTreeView->setObjectName("TreeView");
    FTreeView->setColumnCount(2);
    FTreeView->setHeaderHidden(true);
    FTreeView->header()->setStretchLastSection(false);
    FTreeView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    FTreeView->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    FTreeView->setIconSize(QSize(16, 16));
    FTreeView->setContextMenuPolicy(Qt::PreventContextMenu);
    FTreeView->viewport()->installEventFilter(this);
    FTreeView->installEventFilter(this);
    layout->addWidget(FTreeView, 1);

    FAllDevicesItem = new QTreeWidgetItem(FTreeView);
    FAllDevicesItem->setText(0, QStr(FFrame.AllDevicesNode().Text));
    FAllDevicesItem->setIcon(0, DevicesTreeIcon(0));

    connect(FTreeView, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (FSyncing) return;
        if (item == FAllDevicesItem) FFrame.AllDevicesNode().IsExpanded = true;
        if (TTreeNode* node = FFrame.FindNode(ItemGUID(item))) node->IsExpanded = true;
    });
    connect(FTreeView, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (FSyncing) return;
        if (item == FAllDevicesItem) FFrame.AllDevicesNode().IsExpanded = false;
        if (TTreeNode* node = FFrame.FindNode(ItemGUID(item))) node->IsExpanded = false;
    });
}

void TDevicesTreeFrameWidget::CreateMenus() {
    const std::map<std::string, std::function<void()>> handlers = {
        {"StartExchangeMenuItem", [this] { StartExchangeActionExecute(); }},
        {"StopExchangeMenuItem", [this] { StopExchangeActionExecute(); }},
        {"UnfoldTreeMenuItem", [this] { UnfoldTreeActionExecute(); }},
        {"FoldTreeMenuItem", [this] { FoldTreeActionExecute(); }},
        {"ReadStatisticFromSDCardMenuItem", [this] { ReadStatisticFromSDCardMenuItemClick(); }},
        {"AddDeviceMenuItem", [this] { AddDeviceActionExecute(); }},
        {"AddKivRemoteDevicesMenuItem", [this] { AddKivRemoteDeviceActionExecute(); }},
        {"DevicesCommonSettingsMenuItem", [this] { DevicesCommonSettingsMenuItemClick(); }},
        {"DevicesNotificationsMenuItem", [this] { DevicesNotificationsMenuItemClick(); }},
        {"DevicesDataExportMenuItem", [this] { DevicesDataExportMenuItemClick(); }},
        {"ParametersCommonSettingsMenuItem", [this] { ParametersCommonSettingsMenuItemClick(); }},
        {"ParametersThresholdsSettingsMenuItem", [this] { ParametersThresholdsSettingsMenuItemClick(); }},
        {"ParametersCalculationSettingsMenuItem", [this] { ParametersCalculationSettingsMenuItemClick(); }},
        {"DeviceStartPollMenuItem", [this] { DeviceStartPollMenuItemClick(); }},
        {"DeviceStopPollMenuItem", [this] { DeviceStopPollMenuItemClick(); }},
        {"DeviceActiveMenuItem", [this] { DeviceActiveMenuItemClick(); }},
        {"ViewDeviceChartStatisticMenuItem", [this] { ViewDeviceChartStatisticMenuItemClick(); }},
        {"ViewDeviceGridStatisticMenuItem", [this] { ViewDeviceGridStatisticMenuItemClick(); }},
        {"ViewDeviceAnalysisStatisticMenuItem", [this] { ViewDeviceAnalysisStatisticMenuItemClick(); }},
        {"AddChannelMenuItem", [this] { AddChannelMenuItemClick(); }},
        {"DeviceControlMenuItem", [this] { DeviceControlMenuItemClick(); }},
        {"DeviceAdditionalMenuItem", [this] { DeviceAdditionalMenuItemClick(); }},
        {"RecalculateCalculatedParametersMenuItem",
         [this] { RecalculateCalculatedParametersMenuItemClick(); }},
        {"CommonSettingsMenuItem", [this] { CommonSettingsMenuItemClick(); }},
        {"CommunicationTerminalMenuItem", [this] { CommunicationTerminalMenuItemClick(); }},
        {"NotificationsMenuItem", [this] { NotificationsMenuItemClick(); }},
        {"DataExportMenuItem", [this] { DataExportMenuItemClick(); }},
        {"DeviceInformationMenuItem", [this] { DeviceInformationMenuItemClick(); }},
        {"DeleteDeviceMenuItem", [this] { DeleteDeviceMenuItemClick(); }},
        {"ChannelActiveMenuItem", [this] { ChannelActiveMenuItemClick(); }},
        {"ViewChannelChartStatisticMenuItem", [this] { ViewChannelChartStatisticMenuItemClick(); }},
        {"ViewChannelGridStatisticMenuItem", [this] { ViewChannelGridStatisticMenuItemClick(); }},
        {"ViewChannelAnalysisStatisticMenuItem", [this] { ViewChannelAnalysisStatisticMenuItemClick(); }},
        {"AddMeasuredParameterMenuItem", [this] { AddMeasuredParameterMenuItemClick(); }},
        {"AddCalculatedParameterMenuItem", [this] { AddCalculatedParameterMenuItemClick(); }},
        {"RenameChannelMenuItem", [this] { RenameChannelMenuItemClick(); }},
        {"ChannelInformationMenuItem", [this] { ChannelInformationMenuItemClick(); }},
        {"DeleteChannelMenuItem", [this] { DeleteChannelMenuItemClick(); }},
        {"ParameterActiveMenuItem", [this] { ParameterActiveMenuItemClick(); }},
        {"ViewParameterChartStatisticMenuItem", [this] { ViewParameterChartStatisticMenuItemClick(); }},
        {"ViewParameterGridStatisticMenuItem", [this] { ViewParameterGridStatisticMenuItemClick(); }},
        {"ViewParameterAnalysisStatisticMenuItem", [this] { ViewParameterAnalysisStatisticMenuItemClick(); }},
        {"CommonParameterSettingsMenuItem", [this] { CommonParameterSettingsMenuItemClick(); }},
        {"ThresholdsSettingsMenuItem", [this] { ThresholdsSettingsMenuItemClick(); }},
        {"CalculationSettingsMenuItem", [this] { CalculationSettingsMenuItemClick(); }},
        {"ReadSettingsMenuItem", [this] { ReadSettingsMenuItemClick(); }},
        {"ParameterInformationMenuItem", [this] { ParameterInformationMenuItemClick(); }},
        {"DeleteParameterMenuItem", [this] { DeleteParameterMenuItemClick(); }},
    };
    auto build = [&](const char* name, const TMenuRow* begin, const TMenuRow* end,
                     void (TDevicesTreeFrameWidget::*onPopup)()) {
        auto* menu = new QMenu(this);
        menu->setObjectName(name);
        QMenu* submenu = nullptr;
        for (const TMenuRow* row = begin; row != end; ++row) {
            QMenu* target = row->Depth == 0 ? menu : submenu;
            if (!row->Name) {
                target->addSeparator();
                continue;
            }
            QAction* action;
            if (row->Submenu) {
                submenu = new QMenu(QString::fromUtf8(row->Russian), menu);
                submenu->setObjectName(QString(row->Name) + "Menu");
                submenu->setIcon(DevicesTreeIcon(row->Image));
                action = target->addMenu(submenu);
            } else {
                action = target->addAction(DevicesTreeIcon(row->Image), QString::fromUtf8(row->Russian));
                action->setCheckable(row->Checkable);
                if (const auto it = handlers.find(row->Name); it != handlers.end())
                    connect(action, &QAction::triggered, this, it->second);
            }
            action->setObjectName(row->Name);
        }
        connect(menu, &QMenu::aboutToShow, this, onPopup);
        return menu;
    };
    FAllDevicesPopupMenu =
        build("AllDevicesPopupMenu", std::begin(CAllDevicesMenu), std::end(CAllDevicesMenu),
              &TDevicesTreeFrameWidget::AllDevicesPopupMenuPopup);
    FDevicePopupMenu = build("DevicePopupMenu", std::begin(CDeviceMenu), std::end(CDeviceMenu),
                             &TDevicesTreeFrameWidget::DevicePopupMenuPopup);
    FChannelPopupMenu = build("ChannelPopupMenu", std::begin(CChannelMenu), std::end(CChannelMenu),
                              &TDevicesTreeFrameWidget::ChannelPopupMenuPopup);
    FParameterPopupMenu = build("ParameterPopupMenu", std::begin(CParameterMenu), std::end(CParameterMenu),
                                &TDevicesTreeFrameWidget::ParameterPopupMenuPopup);
    // Items without a command in this program.
    for (const char* name : {"DevicesSpecialSettingsMenuItem", "SpecialSettingsMenuItem",
                             "ParametersReadVarnoSettingsMenuItem",
                             "ParametersReadModbusSettingsMenuItem", "ParametersOPCSettingsMenuItem",
                             "ChannelActiveMenuItem", "ParameterActiveMenuItem", "AddChannelMenuItem"})
        Item(name)->setVisible(false);
}

QAction* TDevicesTreeFrameWidget::Item(const char* name) const {
    return findChild<QAction*>(name);
}

QToolButton* TDevicesTreeFrameWidget::SpeedButton(const char* name) const {
    return findChild<QToolButton*>(name);
}

// --- the tree ----------------------------------------------------------------------------------

QTreeWidgetItem* TDevicesTreeFrameWidget::ItemOf(const IGUIDAble* object) const {
    if (!object) return nullptr;
    const auto it = FItems.find(object->GetGUID());
    return it == FItems.end() ? nullptr : it->second;
}

void TDevicesTreeFrameWidget::SyncAll() {
    FItems.clear();
    SyncItem(FAllDevicesItem, FFrame.AllDevicesNode());
    bool done = true;
    FFrame.OnIdle(done);
    ApplyGlow(FFrame.AddButtonsGlowing());
    ShowRunnableButtons();
}

void TDevicesTreeFrameWidget::ShowRunnableButtons() {
    const auto& r = DevicesTreeRunners();
    FButtonActions.at("AddDeviceSpeedButton")->setVisible(bool(r.ShowAddDeviceForm));
    FButtonActions.at("AddKivRemoteDevicesSpeedButton")->setVisible(bool(r.ShowAddKivDeviceForm));
}

void TDevicesTreeFrameWidget::SyncNode(TTreeNode* node) {
    if (!node || node == &FFrame.AllDevicesNode() || !node->TagObject) return SyncAll();
    QTreeWidgetItem* item = ItemOf(node->TagObject);
    if (!item || item->childCount() != node->Count()) return SyncAll();
    SyncItem(item, *node);
}

// Mirrors Node and everything below it into Item, reusing the items of the same objects.
void TDevicesTreeFrameWidget::SyncItem(QTreeWidgetItem* item, TTreeNode& node) {
    const bool wasSyncing = FSyncing;
    FSyncing = true;
    item->setText(0, QStr(node.Text));
    item->setIcon(0, DevicesTreeIcon(node.ImageIndex));
    item->setData(0, CImageIndexRole, node.ImageIndex);
    if (node.TagObject) {
        const TGUID guid = node.TagObject->GetGUID();
        item->setData(0, Qt::UserRole, QStr(guid.ToString()));
        FItems[guid] = item;
        // A polled parameter's value was refreshed: its text flashes.
        const int flashes = item->data(0, Qt::UserRole + 1).toInt();
        if (node.UpdateFlashes != flashes) {
            item->setData(0, Qt::UserRole + 1, node.UpdateFlashes);
            if (flashes != 0 || node.UpdateFlashes == 1)
                StartAnimation(node.TagObject, "UpdateFontColorAnimation");
        }
    }
    for (int i = 0; i < node.Count(); ++i) {
        TTreeNode& child = *node.Items(i);
        const QString key = child.TagObject ? QStr(child.TagObject->GetGUID().ToString()) : QString();
        int found = -1;
        for (int j = i; j < item->childCount(); ++j)
            if (item->child(j)->data(0, Qt::UserRole).toString() == key) {
                found = j;
                break;
            }
        QTreeWidgetItem* childItem;
        if (found < 0) {
            childItem = new QTreeWidgetItem;
            item->insertChild(i, childItem);
        } else if (found != i) {
            // Taking an item out drops its widgets; SyncStatusImages puts them back.
            childItem = item->takeChild(found);
            item->insertChild(i, childItem);
        } else {
            childItem = item->child(i);
        }
        SyncItem(childItem, child);
    }
    while (item->childCount() > node.Count()) delete item->takeChild(item->childCount() - 1);
    SyncStatusImages(item, node);
    item->setExpanded(node.IsExpanded);
    FSyncing = wasSyncing;
}

void TDevicesTreeFrameWidget::SyncStatusImages(QTreeWidgetItem* item, const TTreeNode& node) {
    QWidget* holder = FTreeView->itemWidget(item, 1);
    QStringList wanted;
    for (const auto& image : node.StatusImages) wanted << QString::fromStdString(image.Name);
    QStringList present;
    if (holder)
        for (auto* label : holder->findChildren<QLabel*>()) present << label->objectName();
    if (wanted == present) return;
    if (wanted.isEmpty()) {
        FTreeView->removeItemWidget(item, 1);
        return;
    }
    holder = new QWidget;
    holder->setObjectName("StatusImages");
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const auto& image : node.StatusImages) {
        auto* label = new QLabel(holder);
        label->setObjectName(QString::fromStdString(image.Name));
        label->setPixmap(DevicesTreeImage(image.Tag));
        label->setFixedWidth(22);
        label->setAlignment(Qt::AlignCenter);
        label->setToolTip(QStr(image.Hint));
        label->installEventFilter(this);
        layout->addWidget(label);
    }
    FTreeView->setItemWidget(item, 1, holder);
}

void TDevicesTreeFrameWidget::StartAnimation(const IGUIDAble* object, const char* name) {
    struct TLookOfAnimation {
        const char* Name;
        QColor Start;
        int Duration;
    };
    static const TLookOfAnimation looks[] = {{"CopyFontColorAnimation", QColor(0x90, 0xee, 0x90), 1000},
                                             {"CutFontColorAnimation", QColor(0xff, 0xff, 0xe0), 1000},
                                             {"UpdateFontColorAnimation", QColor(0x00, 0x80, 0x00), 750}};
    const auto* look = std::find_if(std::begin(looks), std::end(looks),
                                    [&](const TLookOfAnimation& l) { return std::string(l.Name) == name; });
    if (!object || look == std::end(looks)) return;
    const TGUID guid = object->GetGUID();
    if (auto& running = FAnimations[guid]) running->stop();
    auto* animation = new QVariantAnimation(this);
    animation->setObjectName(look->Name);
    animation->setStartValue(look->Start);
    animation->setEndValue(QColor(Qt::black));
    animation->setDuration(look->Duration);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, guid](const QVariant& value) {
        const auto it = FItems.find(guid);
        if (it != FItems.end()) it->second->setForeground(0, QBrush(value.value<QColor>()));
    });
    FAnimations[guid] = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

std::string TDevicesTreeFrameWidget::RunningAnimation(const IGUIDAble* object) const {
    if (!object) return {};
    const auto it = FAnimations.find(object->GetGUID());
    if (it == FAnimations.end() || !it->second || it->second->state() != QAbstractAnimation::Running)
        return {};
    return StdStr(it->second->objectName());
}

void TDevicesTreeFrameWidget::FlashSubtree(const IGUIDAble* object, const char* animation) {
    StartAnimation(object, animation);
    if (const auto* device = dynamic_cast<const TDevice*>(object)) {
        for (const auto& channel : device->Channels) StartAnimation(channel.get(), animation);
        for (const TParameter* parameter : device->Parameters()) StartAnimation(parameter, animation);
    } else if (const auto* channel = dynamic_cast<const TChannel*>(object)) {
        for (const auto& parameter : channel->Parameters) StartAnimation(parameter.get(), animation);
    }
}

void TDevicesTreeFrameWidget::ApplyGlow(bool glowing) {
    FGlowing = glowing;
    for (QVariantAnimation* animation : FGlowAnimations) {
        auto* glow = static_cast<QGraphicsEffect*>(animation->parent());
        glow->setEnabled(glowing);
        if (glowing && animation->state() != QAbstractAnimation::Running)
            animation->start();
        else if (!glowing)
            animation->stop();
    }
}

bool TDevicesTreeFrameWidget::Glowing() const {
    return FGlowing;
}

void TDevicesTreeFrameWidget::ExpandItemOf(const IGUIDAble* object) {
    if (TTreeNode* node = FFrame.FindNode(object)) {
        node->ExpandAll();
        SyncNode(node);
    }
}

// --- mouse -------------------------------------------------------------------------------------

bool TDevicesTreeFrameWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (watched == FTreeView->viewport() && mouse->button() == Qt::RightButton) {
            if (QTreeWidgetItem* item = FTreeView->itemAt(mouse->position().toPoint()))
                NodeMouseDown(item, mouse->modifiers(), mouse->globalPosition().toPoint());
            return true;
        }
        // A press on a status image is a press on the tree where the mouse is.
        if (auto* label = qobject_cast<QLabel*>(watched);
            label && label->parent() && label->parent()->objectName() == "StatusImages") {
            const QPoint at = FTreeView->viewport()->mapFromGlobal(mouse->globalPosition().toPoint());
            QMouseEvent forwarded(QEvent::MouseButtonPress, at, mouse->globalPosition(), mouse->button(),
                                  mouse->buttons(), mouse->modifiers());
            QCoreApplication::sendEvent(FTreeView->viewport(), &forwarded);
            return true;
        }
    }
    // The tree's keys reach the handler here and nowhere else: the copy, cut and paste keys stop
    // at the tree, so that neither the item view's own copy (the system clipboard) nor the
    // windows around the tree act on them a second time. A held key runs its command once.
    if (event->type() == QEvent::KeyPress && watched == FTreeView) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (IsClipboardKey(key->key(), key->modifiers())) {
            if (!key->isAutoRepeat()) TreeViewKeyDown(key->key(), key->modifiers());
            key->accept();
            return true;
        }
    }
    return TAttachableFrameWidget::eventFilter(watched, event);
}

void TDevicesTreeFrameWidget::SetPopupComponent(QTreeWidgetItem* item, Qt::KeyboardModifiers modifiers) {
    FPopupShift = modifiers;
    FPopupOnRoot = !item || item == FAllDevicesItem;
    FPopupGUID = FPopupOnRoot ? TGUID{} : ItemGUID(item);
}

void TDevicesTreeFrameWidget::NodeMouseDown(QTreeWidgetItem* item, Qt::KeyboardModifiers modifiers,
                                            const QPoint& globalPos) {
    if (!item) return;
    FTreeView->setCurrentItem(item);
    SetPopupComponent(item, modifiers);
    QMenu* menu = FAllDevicesPopupMenu;
    if (!FPopupOnRoot) {
        IGUIDAble* object = PopupObject();
        if (dynamic_cast<TDevice*>(object))
            menu = FDevicePopupMenu;
        else if (dynamic_cast<TChannel*>(object))
            menu = FChannelPopupMenu;
        else if (dynamic_cast<TParameter*>(object))
            menu = FParameterPopupMenu;
        else
            return;
    }
    menu->popup(globalPos);
}

IGUIDAble* TDevicesTreeFrameWidget::PopupObject() const {
    if (FPopupOnRoot) return nullptr;
    TTreeNode* node = FFrame.FindNode(FPopupGUID);
    return node ? node->TagObject : nullptr;
}

TDevice* TDevicesTreeFrameWidget::PopupDevice() const {
    auto* device = dynamic_cast<TDevice*>(PopupObject());
    if (!device) throw EAbort();
    return device;
}

TChannel* TDevicesTreeFrameWidget::PopupChannel() const {
    auto* channel = dynamic_cast<TChannel*>(PopupObject());
    if (!channel) throw EAbort();
    return channel;
}

TParameter* TDevicesTreeFrameWidget::PopupParameter() const {
    auto* parameter = dynamic_cast<TParameter*>(PopupObject());
    if (!parameter) throw EAbort();
    return parameter;
}

// --- enabling ----------------------------------------------------------------------------------

void TDevicesTreeFrameWidget::AllDevicesPopupMenuPopup() {
    const auto& r = DevicesTreeRunners();
    Item("DevicesSpecialSettingsMenuItem")->setVisible(false);
    Item("AddDeviceMenuItem")->setVisible(bool(r.ShowAddDeviceForm));
    Item("AddKivRemoteDevicesMenuItem")->setVisible(bool(r.ShowAddKivDeviceForm));
    Item("DevicesCommonSettingsMenuItem")->setVisible(r.SelectDevices && r.ShowDevicesCommonSettings);
    Item("DevicesNotificationsMenuItem")->setVisible(r.SelectDevices && r.ShowDevicesNotificationsSettings);
    Item("DevicesDataExportMenuItem")->setVisible(r.SelectDevices && r.ShowDevicesDataExportSettings);
    Item("ParametersCommonSettingsMenuItem")
        ->setVisible(r.SelectParameters && r.ShowParametersCommonSettings);
    Item("ParametersThresholdsSettingsMenuItem")
        ->setVisible(r.SelectParameters && r.ShowParametersThresholdsSettings);
    Item("ParametersCalculationSettingsMenuItem")
        ->setVisible(r.SelectCalculatedParameters && r.ShowParametersCalculationSettings);
    for (const char* submenu : {"DevicesSettingsMenuItem", "ParametersSettingsMenuItem"}) {
        QMenu* menu = Item(submenu)->menu();
        Item(submenu)->setVisible(VisibleMenuItemsCount(*menu) > 0);
    }
    HideRedundantMenuSeparators(*FAllDevicesPopupMenu);
}

void TDevicesTreeFrameWidget::DevicePopupMenuPopup() {
    auto* device = dynamic_cast<TDevice*>(PopupObject());
    if (!device) return;
    const auto& r = DevicesTreeRunners();
    const bool polled = device->IsExchangeUp();
    const bool ctrl = FPopupShift.testFlag(Qt::ControlModifier);
    auto set = [this](const char* name, bool enabled, bool visible) {
        QAction* item = Item(name);
        item->setEnabled(enabled);
        item->setVisible(visible);
    };
    set("DeviceStartPollMenuItem", device->Active, !polled);
    set("DeviceStopPollMenuItem", true, polled);
    set("DeviceActiveMenuItem", !polled, true);
    Item("DeviceActiveMenuItem")->setChecked(device->Active);
    const auto* varno = dynamic_cast<const TVarnoDevice*>(device);
    set("ViewDeviceChartStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentChartStatisticFormProcedure));
    set("ViewDeviceGridStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentGridStatisticFormProcedure));
    set("ViewDeviceAnalysisStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentSummaryStatisticFormProcedure));
    set("DeviceViewStatisticMenuItem", !varno || varno->Initialized,
        device->Statisticable() && VisibleMenuItemsCount(*Item("DeviceViewStatisticMenuItem")->menu()) > 0);
    set("AddChannelMenuItem", !polled, !device->IsFixed());
    set("DeviceControlMenuItem", device->Active,
        device->DeviceControlPopupMenu && !device->DeviceControlPopupMenu->Items.empty());
    set("DeviceAdditionalMenuItem", device->Active && !polled,
        device->DeviceAdditionalPopupMenu && !device->DeviceAdditionalPopupMenu->Items.empty());
    set("RecalculateCalculatedParametersMenuItem", !polled && device->AtLeastOneInternalCalculatedParameter(),
        !device->CalculatedParameters().empty());
    set("DeviceSettingsMenuItem", !polled, true);
    Item("SpecialSettingsMenuItem")->setVisible(false);
    Item("CommonSettingsMenuItem")->setVisible(bool(r.ShowDeviceCommonSettings));
    Item("CommunicationTerminalMenuItem")
        ->setVisible(device->DeviceWithCommunicationTerminal() && r.ShowCommunicationTerminalSettings);
    Item("NotificationsMenuItem")->setVisible(device->Pollable() && r.ShowDeviceNotificationsSettings);
    Item("DataExportMenuItem")->setVisible(device->Statisticable() && r.ShowDeviceDataExportSettings);
    Item("DeviceSettingsMenuItem")
        ->setVisible(VisibleMenuItemsCount(*Item("DeviceSettingsMenuItem")->menu()) > 0);
    Item("DeviceInformationMenuItem")->setVisible(ctrl);
    Item("DeleteDeviceMenuItem")->setEnabled(!polled);
    HideRedundantMenuSeparators(*FDevicePopupMenu);
}

void TDevicesTreeFrameWidget::ChannelPopupMenuPopup() {
    auto* channel = dynamic_cast<TChannel*>(PopupObject());
    if (!channel) return;
    const auto& r = DevicesTreeRunners();
    TDevice* device = channel->Owner();
    const bool polled = device->IsExchangeUp();
    auto set = [this](const char* name, bool enabled, bool visible) {
        QAction* item = Item(name);
        item->setEnabled(enabled);
        item->setVisible(visible);
    };
    set("ChannelActiveMenuItem", !polled, !device->IsFixed() || device->Channels.size() > 1);
    Item("ChannelActiveMenuItem")->setChecked(channel->Active);
    set("ViewChannelChartStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentChartStatisticFormProcedure));
    set("ViewChannelGridStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentGridStatisticFormProcedure));
    set("ViewChannelAnalysisStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentSummaryStatisticFormProcedure));
    Item("ChannelViewStatisticMenuItem")
        ->setVisible(VisibleMenuItemsCount(*Item("ChannelViewStatisticMenuItem")->menu()) > 0);
    const bool addMeasured = (dynamic_cast<TDeviceVarnoProtocol*>(device) && r.ShowAddVarnoParameter) ||
                             (dynamic_cast<TDeviceModbusProtocol*>(device) && r.ShowAddModbusParameter) ||
                             (dynamic_cast<TDeviceOPC*>(device) && r.ShowAddOPCParameter);
    set("AddMeasuredParameterMenuItem", !polled,
        !device->IsFixed() && device->DeviceWithCommunicationTerminal() && addMeasured);
    set("AddCalculatedParameterMenuItem", !polled, bool(r.ShowAddCalculatedParameter));
    set("RenameChannelMenuItem", !polled, true);
    Item("ChannelInformationMenuItem")->setVisible(FPopupShift.testFlag(Qt::ControlModifier));
    set("DeleteChannelMenuItem", !polled, !device->IsFixed());
    HideRedundantMenuSeparators(*FChannelPopupMenu);
}

void TDevicesTreeFrameWidget::ParameterPopupMenuPopup() {
    auto* parameter = dynamic_cast<TParameter*>(PopupObject());
    if (!parameter) return;
    const auto& r = DevicesTreeRunners();
    const bool polled = parameter->OwnerDevice()->IsExchangeUp();
    auto set = [this](const char* name, bool enabled, bool visible) {
        QAction* item = Item(name);
        item->setEnabled(enabled);
        item->setVisible(visible);
    };
    set("ParameterActiveMenuItem", !polled, !parameter->Fixed());
    Item("ParameterActiveMenuItem")->setChecked(parameter->Active);
    set("ViewParameterChartStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentChartStatisticFormProcedure));
    set("ViewParameterGridStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentGridStatisticFormProcedure));
    set("ViewParameterAnalysisStatisticMenuItem", true,
        bool(CreateOrActivateNonPersistentSummaryStatisticFormProcedure));
    Item("ParameterViewStatisticMenuItem")
        ->setVisible(VisibleMenuItemsCount(*Item("ParameterViewStatisticMenuItem")->menu()) > 0);
    set("CommonParameterSettingsMenuItem", true, bool(r.ShowParameterCommonSettings));
    set("ThresholdsSettingsMenuItem", true, bool(r.ShowParameterThresholdsSettings));
    set("CalculationSettingsMenuItem", !polled,
        dynamic_cast<TCalculatedParameter*>(parameter) && r.ShowParameterCalculationSettings);
    set("ReadSettingsMenuItem", !polled,
        (dynamic_cast<TModbusParameter*>(parameter) || dynamic_cast<TVarnoParameter*>(parameter)) &&
            !parameter->Fixed() && r.ShowParameterReadSettings);
    // No OPC client on this platform: the item has no command and is never shown.
    set("OPCSettingsMenuItem", !polled, false);
    set("ParameterSettingsMenuItem", !polled,
        VisibleMenuItemsCount(*Item("ParameterSettingsMenuItem")->menu()) > 0);
    Item("ParameterInformationMenuItem")->setVisible(FPopupShift.testFlag(Qt::ControlModifier));
    set("DeleteParameterMenuItem", !polled, parameter->Deletable());
    HideRedundantMenuSeparators(*FParameterPopupMenu);
}

// --- rights ------------------------------------------------------------------------------------

void TDevicesTreeFrameWidget::Guard(const std::function<void()>& body) {
    Guarded(this, body);
}

void TDevicesTreeFrameWidget::AssertRight(int permission) const {
    AssertPermission(TUserPermission(permission));
    AssertAccessible();
}

void TDevicesTreeFrameWidget::AssertAccessible() const {
    AssertObjectAccessible(FFrame.GUID(), FFrame.Caption());
}

// --- commands of the window --------------------------------------------------------------------

void TDevicesTreeFrameWidget::StartExchangeActionExecute() {
    Guard([&] {
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        for (TDevice* device : FFrame.AttachedDevices())
            if (device->Active && !device->IsExchangeUp()) device->StartPolling();
    });
}

void TDevicesTreeFrameWidget::StopExchangeActionExecute() {
    Guard([&] {
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        for (TDevice* device : FFrame.AttachedDevices())
            if (device->Active && device->IsExchangeUp()) device->StopPolling();
    });
}

void TDevicesTreeFrameWidget::UnfoldTreeActionExecute() {
    FFrame.AllDevicesNode().ExpandAll();
    SyncAll();
}

void TDevicesTreeFrameWidget::FoldTreeActionExecute() {
    auto collapse = [](auto&& self, TTreeNode& node) -> void {
        node.IsExpanded = false;
        for (int i = 0; i < node.Count(); ++i) self(self, *node.Items(i));
    };
    TTreeNode& root = FFrame.AllDevicesNode();
    for (int i = 0; i < root.Count(); ++i) collapse(collapse, *root.Items(i));
    root.IsExpanded = true;
    SyncAll();
}

void TDevicesTreeFrameWidget::AddDeviceActionExecute() {
    Guard([&] {
        AssertRight(int(TUserPermission::upAddDeleteDevices));
        const auto& runner = DevicesTreeRunners().ShowAddDeviceForm;
        if (!runner) return;
        std::unique_ptr<TDevice> created = runner(FFrame);
        if (!created) return;
        TDevice* device = created.get();
        GDevices->Append(std::move(created));
        SaveDevice(*device);
        if (GJournal) JournalDeviceAdded(*GJournal, device, User());
        FFrame.Attach(device);
        FFrame.Update(device);
        ExpandItemOf(device);
        FFrame.SaveDevicesTree();
    });
}

void TDevicesTreeFrameWidget::AddKivRemoteDeviceActionExecute() {
    Guard([&] {
        AssertRight(int(TUserPermission::upAddDeleteDevices));
        if (const auto& runner = DevicesTreeRunners().ShowAddKivDeviceForm) runner(FFrame);
    });
}

void TDevicesTreeFrameWidget::CopyPasteElementSpeedButtonClick() {
    Guard([&] { varno::ShowMessage(_RSElementCopyPaste()); });
}

// --- device node -------------------------------------------------------------------------------

void TDevicesTreeFrameWidget::DeviceStartPollMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        if (const auto* internal =
                dynamic_cast<const TCommunicationTerminalKivInternal*>(device->CommunicationTerminal.get())) {
            if (TDevice* source = FindDeviceByGUID(internal->DataSource)) {
                if (!source->Active) throw Exception(_RSSourceDeviceInactive());
                if (TDevicesTreeFrame* window = FindDevicesTreeFrameOfDevice(source);
                    window && !IsObjectAccessible(window->GUID()))
                    throw Exception(_RSSourceDeviceInaccessible());
                source->StartPolling();
            }
        }
        device->StartPolling();
    });
}

void TDevicesTreeFrameWidget::DeviceStopPollMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        device->StopPolling();
    });
}

void TDevicesTreeFrameWidget::DeviceActiveMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        device->Active = !device->Active;
        SaveDevice(*device);
        if (GJournal) JournalDeviceActivityChanged(*GJournal, device, User());
        device->SynchronizedAttachVisualDelegates();
    });
}

void TDevicesTreeFrameWidget::ViewStatistic(
    const TCreateOrActivateNonPersistentStatisticFormProcedure& procedure, int permission, IGUIDAble* object,
    const std::vector<TParameter*>& parameters) {
    AssertRight(permission);
    if (procedure) procedure(object, parameters);
}

void TDevicesTreeFrameWidget::ViewDeviceChartStatisticMenuItemClick() {
    Guard([&] {
        TDevice* d = PopupDevice();
        ViewStatistic(CreateOrActivateNonPersistentChartStatisticFormProcedure,
                      int(TUserPermission::upViewChartStatistic), d, d->Parameters());
    });
}

void TDevicesTreeFrameWidget::ViewDeviceGridStatisticMenuItemClick() {
    Guard([&] {
        TDevice* d = PopupDevice();
        ViewStatistic(CreateOrActivateNonPersistentGridStatisticFormProcedure,
                      int(TUserPermission::upViewGridStatistic), d, d->Parameters());
    });
}

void TDevicesTreeFrameWidget::ViewDeviceAnalysisStatisticMenuItemClick() {
    Guard([&] {
        TDevice* d = PopupDevice();
        ViewStatistic(CreateOrActivateNonPersistentSummaryStatisticFormProcedure,
                      int(TUserPermission::upViewSummaryStatistic), d, d->Parameters());
    });
}

void TDevicesTreeFrameWidget::AddChannelMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upAddDeleteChannels));
        std::string name = Format("%s %d", _RSChannel(), int(device->Channels.size()) + 1);
        if (!InputQuery(_RSNewChannel(), _RSEnterNewChannelName(), name)) return;
        auto channel = std::make_unique<TChannel>(device, TGUID::Create());
        channel->Name = name;
        TChannel* added = channel.get();
        device->Channels.push_back(std::move(channel));
        added->AddColumn();
        SaveDevice(*device);
        if (GJournal) JournalChannelAdded(*GJournal, added, User());
        device->SynchronizedAttachVisualDelegates();
        if (TTreeNode* node = FFrame.FindNode(device)) {
            node->IsExpanded = true;
            SyncNode(node);
        }
    });
}

void TDevicesTreeFrameWidget::DeviceControlMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upDeviceControlActions));
        if (device->DeviceControlPopupMenu) ShowPopupMenu(*device->DeviceControlPopupMenu, QCursor::pos());
    });
}

void TDevicesTreeFrameWidget::DeviceAdditionalMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upDeviceAdditionalActions));
        if (device->DeviceAdditionalPopupMenu)
            ShowPopupMenu(*device->DeviceAdditionalPopupMenu, QCursor::pos());
    });
}

void TDevicesTreeFrameWidget::CommonSettingsMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        const auto& runner = DevicesTreeRunners().ShowDeviceCommonSettings;
        if (!runner) return;
        TDeviceSettingsSnapshot before(*device);
        if (!runner(*device, true)) return;
        try {
            AssertRight(int(TUserPermission::upEditDevicesCommonSettings));
        } catch (...) {
            // Unsaved values left in memory would be written by the next save of the configuration.
            before.Restore(*device);
            throw;
        }
        SaveDevice(*device);
        device->SynchronizedAttachVisualDelegates();
        if (GJournal) JournalDeviceCommonSettingsChanged(*GJournal, device, User());
    });
}

void TDevicesTreeFrameWidget::DataExportMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        const auto& runner = DevicesTreeRunners().ShowDeviceDataExportSettings;
        if (!runner) return;
        TDeviceSettingsSnapshot before(*device);
        if (!runner(*device)) return;
        try {
            AssertRight(int(TUserPermission::upEditDevicesDataExportSettings));
        } catch (...) {
            before.Restore(*device);
            throw;
        }
        SaveDevice(*device);
        device->SynchronizedAttachVisualDelegates();
        if (GJournal) JournalDeviceDataExportSettingsChanged(*GJournal, device, User());
    });
}

void TDevicesTreeFrameWidget::NotificationsMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upEditDevicesNotificationsSettings));
        const auto& runner = DevicesTreeRunners().ShowDeviceNotificationsSettings;
        if (!runner || !runner(*device)) return;
        SaveDevice(*device);
        device->SynchronizedAttachVisualDelegates();
        if (GJournal) JournalDeviceNotificationsSettingsChanged(*GJournal, device, User());
    });
}

void TDevicesTreeFrameWidget::CommunicationTerminalMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        const auto& runner = DevicesTreeRunners().ShowCommunicationTerminalSettings;
        if (!runner) return;
        std::shared_ptr<TCommunicationTerminal> terminal =
            runner(*device, device->DeviceType().CommunicationTerminals, FFrame);
        if (!terminal) return;
        AssertRight(int(TUserPermission::upEditDevicesExchangeSettings));

        std::string techNumber = device->TechNumber;
        int64_t pollPeriod = device->PollPeriod;
        auto pattern = device->WriteStatisticPattern;
        bool adjusted = false;
        std::string terminalTechNumber;
        bool numbered = false;
        if (const auto* usb = dynamic_cast<const TCommunicationTerminalVarnoUSB*>(terminal.get()))
            terminalTechNumber = usb->TechNumber, numbered = true;
        else if (const auto* ble = dynamic_cast<const TCommunicationTerminalVarnoBLE*>(terminal.get()))
            terminalTechNumber = ble->TechNumber, numbered = true;
        else if (const auto* json =
                     dynamic_cast<const TCommunicationTerminalVarnoPassiveJSON*>(terminal.get()))
            terminalTechNumber = json->TechNumber, numbered = true;
        if (numbered && terminalTechNumber != device->TechNumber &&
            !FindDeviceByTechNumber(terminalTechNumber) &&
            Confirmed(_RSTechNumbersDiscrepancy(), TMsgDlgType::Confirmation,
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::Yes)) {
            AssertPermission(TUserPermission::upEditDevicesCommonSettings);
            techNumber = terminalTechNumber;
            adjusted = true;
        }
        const int64_t minimal = device->MinimalPollPeriod(terminal->ClassType().ClassName);
        if (device->PollPeriod < minimal &&
            Confirmed(_RSMinimalPollPeriodViolated(), TMsgDlgType::Warning,
                      QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Ok)) {
            AssertPermission(TUserPermission::upEditDevicesCommonSettings);
            pollPeriod = minimal;
            adjusted = true;
        }
        bool keepsAll = false;
        if (const auto* internal = dynamic_cast<const TCommunicationTerminalKivInternal*>(terminal.get()))
            keepsAll = !internal->KeepOnlyLastData;
        else if (const auto* json =
                     dynamic_cast<const TCommunicationTerminalVarnoPassiveJSON*>(terminal.get()))
            keepsAll = !json->KeepOnlyLastData;
        if (keepsAll && device->WriteStatisticPattern != TDevice::TWriteStatisticPattern::wspAll &&
            Confirmed(_RSWritePatternImpossible(), TMsgDlgType::Warning,
                      QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Ok)) {
            AssertPermission(TUserPermission::upEditDevicesCommonSettings);
            pattern = TDevice::TWriteStatisticPattern::wspAll;
            adjusted = true;
        }
        device->TechNumber = techNumber;
        device->PollPeriod = pollPeriod;
        device->WriteStatisticPattern = pattern;
        device->CommunicationTerminal = std::move(terminal);
        device->OnCommunicationTerminalChanged();
        SaveDevice(*device);
        device->SynchronizedAttachVisualDelegates();
        if (dynamic_cast<IDataSource*>(device))
            for (TDevice* client : DataSourceClientDevices(device))
                if (auto* internal =
                        dynamic_cast<TCommunicationTerminalKivInternal*>(client->CommunicationTerminal.get()))
                    internal->ClearCache();
        if (GJournal) {
            if (adjusted) JournalDeviceCommonSettingsChanged(*GJournal, device, User());
            JournalDeviceExchangeSettingsChanged(*GJournal, device, User());
        }
        if (device->DataExportMQTT && !device->MQTTDataExportAllowed())
            varno::ShowMessage(_RSMQTTDataExportNotAllowed());
    });
}

namespace {

void ShowInformation(const std::string& caption, const TGUID& guid, const std::string& className,
                     const TResourceString& guidLabel, const TResourceString& d1Label,
                     const TResourceString& classLabel) {
    const std::string text = Format("%s: %s", guidLabel(), guid.ToString()) + "\n" +
                             Format("%s: %s", d1Label(), std::to_string(guid.D1)) + "\n" +
                             Format("%s: %s", classLabel(), className);
    ShowMemo(caption, text, true);
}

}  // namespace

void TDevicesTreeFrameWidget::DeviceInformationMenuItemClick() {
    Guard([&] {
        TDevice* d = PopupDevice();
        ShowInformation(_RSDeviceInformation(), d->GUID, ClassNameOf(d, typeid(*d)), _RSDeviceGUID,
                        _RSDeviceD1, _RSDeviceClassName);
    });
}

void TDevicesTreeFrameWidget::ChannelInformationMenuItemClick() {
    Guard([&] {
        TChannel* c = PopupChannel();
        ShowInformation(_RSChannelInformation(), c->GUID(), ClassNameOf(c, typeid(*c)), _RSChannelGUID,
                        _RSChannelD1, _RSChannelClassName);
    });
}

void TDevicesTreeFrameWidget::ParameterInformationMenuItemClick() {
    Guard([&] {
        TParameter* p = PopupParameter();
        ShowInformation(_RSParameterInformation(), p->GUID(), ClassNameOf(p, typeid(*p)), _RSParameterGUID,
                        _RSParameterD1, _RSParameterClassName);
    });
}

void TDevicesTreeFrameWidget::DeleteDeviceMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upAddDeleteDevices));
        if (!ConfirmDeviceDeletion(device->Name)) return;
        if (dynamic_cast<IDataSource*>(device) && !DataSourceClientDevices(device).empty() &&
            !Confirmed(_RSDeviceIsDataSource(), TMsgDlgType::Confirmation, QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::No, QMessageBox::Yes))
            return;
        // No download, import, synchronisation or recalculation of the device may outlive it.
        device->CancelBackgroundTasks();
        std::unique_ptr<TDevice> owned;
        {
            // Waits while another thread (a server request) reads the device.
            TDeviceLock lock(*device);
            device->SynchronizedRemoveForeverVisualDelegates();
            owned = GDevices->Extract(device);
            ::unlink(device->ConfigFile().c_str());
            device->DeleteUsersConfigFiles();
            device->Store().Close();
            DeleteDatabaseFiles(device->DatabaseFile());
            if (GJournal) JournalDeviceDeleted(*GJournal, device, User());
        }
        ReprepareCalculatedParametersReading(device);
        // A server thread that found the device before it left the list may still be waiting for
        // its lock or reading it: the object goes once it has let go.
        GDevices->Free(std::move(owned));
    });
}

void TDevicesTreeFrameWidget::RecalculateCalculatedParametersMenuItemClick() {
    Guard([&] {
        TDevice* device = PopupDevice();
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        TDateTimeParts today = UnixMsToLocal(NowUnixMs());
        today.Hour = today.Minute = today.Second = today.Millisecond = 0;
        int64_t start = LocalToUnixMs(today);
        today.Hour = 23;
        today.Minute = today.Second = 59;
        int64_t end = LocalToUnixMs(today);
        if (!InputDateTimePeriod(_RSDateTimePeriod(), _RSEnterRecalculationPeriod(), start, end)) return;
        QPointer<TDevicesTreeFrameWidget> owner(this);
        const std::string caption = device->Name;
        TThread::CreateAnonymousThread(
            [owner, device, caption, start, end, token = device->BeginBackgroundTask()]() mutable {
                const auto held = std::move(token);
                TProgressForm* progress = nullptr;
                TThread::Synchronize([&] {
                    progress = new TProgressForm(owner, caption, _RSRecalculatingParameters(), 100, true);
                    progress->show();
                });
                try {
                    device->Store().RecalculateCalculatedParameters(
                        start, end, [progress, device](int percent) {
                            if (progress->Cancelled() || device->BackgroundTasksCancelled())
                                throw Exception(_RSRecalculatingParametersProcessInterrupted());
                            progress->UpdateProgress(_RSRecalculatingParameters(), float(percent));
                        });
                } catch (...) {
                    TThread::Synchronize([&] { delete progress; });
                    throw;
                }
                TThread::Synchronize([&] { delete progress; });
                TThread::Synchronize([] { varno::ShowMessage(_RSRecalculationDone()); });
            },
            &TDevicesTreeFrameWidget::AnonymousThreadTerminated);
    });
}

void TDevicesTreeFrameWidget::AnonymousThreadTerminated(TThread& sender) {
    if (sender.FatalException()) TApplication::Instance().HandleException(nullptr, sender.FatalException());
}

// --- channel and parameter nodes ---------------------------------------------------------------

void TDevicesTreeFrameWidget::ChannelActiveMenuItemClick() {
    Guard([&] {
        TChannel* channel = PopupChannel();
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        channel->Active = !channel->Active;
        SaveDevice(*channel->Owner());
        if (GJournal) JournalChannelActivityChanged(*GJournal, channel, User());
        channel->SynchronizedAttachVisualDelegates();
    });
}

namespace {
std::vector<TParameter*> ParametersOf(const TChannel* channel) {
    std::vector<TParameter*> list;
    for (const auto& parameter : channel->Parameters) list.push_back(parameter.get());
    return list;
}
}  // namespace

void TDevicesTreeFrameWidget::ViewChannelChartStatisticMenuItemClick() {
    Guard([&] {
        TChannel* c = PopupChannel();
        ViewStatistic(CreateOrActivateNonPersistentChartStatisticFormProcedure,
                      int(TUserPermission::upViewChartStatistic), c, ParametersOf(c));
    });
}

void TDevicesTreeFrameWidget::ViewChannelGridStatisticMenuItemClick() {
    Guard([&] {
        TChannel* c = PopupChannel();
        ViewStatistic(CreateOrActivateNonPersistentGridStatisticFormProcedure,
                      int(TUserPermission::upViewGridStatistic), c, ParametersOf(c));
    });
}

void TDevicesTreeFrameWidget::ViewChannelAnalysisStatisticMenuItemClick() {
    Guard([&] {
        TChannel* c = PopupChannel();
        ViewStatistic(CreateOrActivateNonPersistentSummaryStatisticFormProcedure,
                      int(TUserPermission::upViewSummaryStatistic), c, ParametersOf(c));
    });
}

void TDevicesTreeFrameWidget::AddParameter(TChannel* channel, std::unique_ptr<TParameter> parameter) {
    if (!parameter) return;
    TParameter* added = parameter.get();
    channel->Parameters.push_back(std::move(parameter));
    added->AddColumns();
    SaveDevice(*channel->Owner());
    if (GJournal) JournalParameterAdded(*GJournal, added, User());
    channel->SynchronizedAttachVisualDelegates();
    if (TTreeNode* node = FFrame.FindNode(channel)) {
        node->IsExpanded = true;
        SyncNode(node);
    }
}

void TDevicesTreeFrameWidget::AddMeasuredParameterMenuItemClick() {
    Guard([&] {
        TChannel* channel = PopupChannel();
        AssertRight(int(TUserPermission::upAddDeleteParameters));
        const auto& r = DevicesTreeRunners();
        TDevice* device = channel->Owner();
        const TDevicesTreeRunners::TAddParameter* runner = nullptr;
        if (dynamic_cast<TDeviceVarnoProtocol*>(device))
            runner = &r.ShowAddVarnoParameter;
        else if (dynamic_cast<TDeviceModbusProtocol*>(device))
            runner = &r.ShowAddModbusParameter;
        else if (dynamic_cast<TDeviceOPC*>(device))
            runner = &r.ShowAddOPCParameter;
        if (!runner || !*runner) return;
        AddParameter(channel, (*runner)(*channel));
    });
}

void TDevicesTreeFrameWidget::AddCalculatedParameterMenuItemClick() {
    Guard([&] {
        TChannel* channel = PopupChannel();
        AssertRight(int(TUserPermission::upAddDeleteParameters));
        if (const auto& runner = DevicesTreeRunners().ShowAddCalculatedParameter)
            AddParameter(channel, runner(*channel));
    });
}

void TDevicesTreeFrameWidget::RenameChannelMenuItemClick() {
    Guard([&] {
        TChannel* channel = PopupChannel();
        AssertRight(int(TUserPermission::upEditChannels));
        std::string name = channel->Name;
        if (!InputQuery(_RSRenaming(), _RSEnterNewChannelName(), name)) return;
        channel->Name = name;
        SaveDevice(*channel->Owner());
        if (GJournal) JournalChannelSettingsChanged(*GJournal, channel, User());
        channel->SynchronizedAttachVisualDelegates();
    });
}

void TDevicesTreeFrameWidget::DeleteChannelMenuItemClick() {
    Guard([&] {
        TChannel* channel = PopupChannel();
        AssertRight(int(TUserPermission::upAddDeleteChannels));
        if (!ConfirmChannelDeletion(channel->Name)) return;
        TDevice* device = channel->Owner();
        channel->SynchronizedRemoveForeverVisualDelegates();
        channel->DeleteUsersConfigFiles();
        auto it = std::find_if(device->Channels.begin(), device->Channels.end(),
                               [&](const auto& c) { return c.get() == channel; });
        std::unique_ptr<TChannel> owned = std::move(*it);
        device->Channels.erase(it);
        for (const auto& parameter : owned->Parameters) parameter->DropColumns();
        owned->DropColumns();
        SaveDevice(*device);
        if (GJournal) JournalChannelDeleted(*GJournal, owned.get(), User());
        ReprepareCalculatedParametersReading(nullptr);
        device->SynchronizedAttachVisualDelegates();
    });
}

void TDevicesTreeFrameWidget::ParameterActiveMenuItemClick() {
    Guard([&] {
        TParameter* parameter = PopupParameter();
        AssertRight(int(TUserPermission::upControlDevicesPoll));
        parameter->Active = !parameter->Active;
        SaveDevice(*parameter->OwnerDevice());
        if (GJournal) JournalParameterActivityChanged(*GJournal, parameter, User());
        parameter->SynchronizedAttachVisualDelegates();
    });
}

void TDevicesTreeFrameWidget::ViewParameterChartStatisticMenuItemClick() {
    Guard([&] {
        TParameter* p = PopupParameter();
        ViewStatistic(CreateOrActivateNonPersistentChartStatisticFormProcedure,
                      int(TUserPermission::upViewChartStatistic), p, {p});
    });
}

void TDevicesTreeFrameWidget::ViewParameterGridStatisticMenuItemClick() {
    Guard([&] {
        TParameter* p = PopupParameter();
        ViewStatistic(CreateOrActivateNonPersistentGridStatisticFormProcedure,
                      int(TUserPermission::upViewGridStatistic), p, {p});
    });
}

void TDevicesTreeFrameWidget::ViewParameterAnalysisStatisticMenuItemClick() {
    Guard([&] {
        TParameter* p = PopupParameter();
        ViewStatistic(CreateOrActivateNonPersistentSummaryStatisticFormProcedure,
                      int(TUserPermission::upViewSummaryStatistic), p, {p});
    });
}

namespace {

// The common shape of the single-parameter settings commands.
template <typename Runner, typename Journal>
void EditParameter(TParameter* parameter, const Runner& runner, Journal journal) {
    if (!runner || !runner(*parameter)) return;
    TDevice::SaveDevice(*parameter->OwnerDevice());
    if (GJournal) journal(*GJournal, parameter, CurrentUser());
    parameter->SynchronizedAttachVisualDelegates();
}

}  // namespace

void TDevicesTreeFrameWidget::CommonParameterSettingsMenuItemClick() {
    Guard([&] {
        TParameter* p = PopupParameter();
        AssertRight(int(TUserPermission::upEditParametersCommonSettings));
        EditParameter(p, DevicesTreeRunners().ShowParameterCommonSettings,
                      &JournalParameterCommonSettingsChanged);
    });
}

void TDevicesTreeFrameWidget::ThresholdsSettingsMenuItemClick() {
    Guard([&] {
        TParameter* p = PopupParameter();
        AssertRight(int(TUserPermission::upEditParametersThresholdsSettings));
        EditParameter(p, DevicesTreeRunners().ShowParameterThresholdsSettings,
                      &JournalParameterThresholdsSettingsChanged);
    });
}

void TDevicesTreeFrameWidget::CalculationSettingsMenuItemClick() {
    Guard([&] {
        TParameter* p = PopupParameter();
        AssertRight(int(TUserPermission::upEditParametersCalculationSettings));
        EditParameter(p, DevicesTreeRunners().ShowParameterCalculationSettings,
                      &JournalParameterCalculationSettingsChanged);
    });
}

void TDevicesTreeFrameWidget::EditReadSettings(const std::function<bool(TMeasuredParameter&)>& runner) {
    Guard([&] {
        auto* p = dynamic_cast<TMeasuredParameter*>(PopupParameter());
        if (!p) return;
        AssertRight(int(TUserPermission::upEditParametersReadSettings));
        if (!runner || !runner(*p)) return;
        SaveDevice(*p->OwnerDevice());
        if (GJournal) JournalParameterReadSettingsChanged(*GJournal, p, User());
        p->SynchronizedAttachVisualDelegates();
    });
}

void TDevicesTreeFrameWidget::ReadSettingsMenuItemClick() { EditReadSettings(DevicesTreeRunners().ShowParameterReadSettings); }

void TDevicesTreeFrameWidget::DeleteParameterMenuItemClick() {
    Guard([&] {
        TParameter* parameter = PopupParameter();
        AssertRight(int(TUserPermission::upAddDeleteParameters));
        if (!ConfirmParameterDeletion(parameter->Name)) return;
        TChannel* channel = parameter->Owner();
        TDevice* device = channel->Owner();
        parameter->SynchronizedRemoveForeverVisualDelegates();
        parameter->DeleteUsersConfigFiles();
        auto it = std::find_if(channel->Parameters.begin(), channel->Parameters.end(),
                               [&](const auto& p) { return p.get() == parameter; });
        std::unique_ptr<TParameter> owned = std::move(*it);
        channel->Parameters.erase(it);
        owned->DropColumns();
        SaveDevice(*device);
        if (GJournal) JournalParameterDeleted(*GJournal, owned.get(), User());
        device->SynchronizedAttachVisualDelegates();
    });
}

// --- group settings ----------------------------------------------------------------------------

namespace {

template <typename T>
bool AllOf(const std::vector<T*>& list, const std::function<bool(T*)>& test) {
    return std::all_of(list.begin(), list.end(), test);
}

// The distinct terminal classes of Devices may include Class only as their single class, and
// then all its terminals must agree on KeepOnlyLastData.
template <typename Terminal>
bool SingleKindWithSameKeep(const std::vector<TDevice*>& devices) {
    const auto classes = CommunicationTerminalClassesOfDevices(devices);
    const bool includes =
        std::any_of(classes.begin(), classes.end(),
                    [](const TCommunicationTerminalClass* c) { return c == &Terminal::Class(); });
    if (!includes) return true;
    if (classes.size() != 1) return false;
    const auto terminals = CommunicationTerminalsOfDevices(devices);
    const bool keep = static_cast<const Terminal*>(terminals.front())->KeepOnlyLastData;
    return std::all_of(terminals.begin(), terminals.end(), [&](const TCommunicationTerminal* t) {
        return static_cast<const Terminal*>(t)->KeepOnlyLastData == keep;
    });
}

// Devices edited together: their kinds may be edited together and none of them is polled.
bool CommonSettingsDevicesAtRest(const std::vector<TDevice*>& choice) {
    return std::all_of(choice.begin(), choice.end(),
                       [](const TDevice* d) { return d->Statisticable() && d->Pollable(); }) &&
           SingleKindWithSameKeep<TCommunicationTerminalKivInternal>(choice) &&
           SingleKindWithSameKeep<TCommunicationTerminalVarnoPassiveJSONWiFi>(choice) && NoDeviceIsPolled(choice);
}

bool NotifyingDevicesAtRest(const std::vector<TDevice*>& choice) {
    return std::all_of(choice.begin(), choice.end(), [](const TDevice* d) { return d->Pollable(); }) &&
           NoDeviceIsPolled(choice);
}

bool ExportingDevicesAtRest(const std::vector<TDevice*>& choice) {
    return std::all_of(choice.begin(), choice.end(),
                       [](const TDevice* d) { return d->Statisticable() && d->MQTTDataExportAllowed(); }) &&
           NoDeviceIsPolled(choice);
}

// Parameters edited together are all numeric, or all of one value type, on devices none of
// which is polled.
bool NumericParametersAtRest(const std::vector<TParameter*>& choice) {
    return std::all_of(choice.begin(), choice.end(),
                       [](TParameter* p) { return dynamic_cast<IDoubleParameter*>(p) != nullptr; }) &&
           NoDeviceIsPolled(OwnersOf(choice));
}

bool SameTypeParametersAtRest(const std::vector<TParameter*>& choice) {
    return SameValueTypeParameters(choice) && NoDeviceIsPolled(OwnersOf(choice));
}

// What a settings command over several devices or parameters saves: the devices themselves, or
// the devices the parameters belong to.
void SaveGroup(const std::vector<TDevice*>& devices) {
    for (TDevice* d : devices) SaveDevice(*d);
}

void SaveGroup(const std::vector<TParameter*>& parameters) {
    for (TDevice* device : OwnersOf(parameters)) TDevice::SaveDevice(*device);
}

}  // namespace

// A settings command over several devices or parameters: the right, the picker, which choices may
// be edited together, the dialog and the journal entry of each object.
template <typename T>
struct TGroupSettingsCommand {
    TUserPermission Right;
    std::function<bool(TDevicesTreeFrame&, const TDevicesTreeRunners::TAcceptance<T>&, std::vector<T*>&)>
        TDevicesTreeRunners::*Select;
    bool (*Accept)(const std::vector<T*>& choice);
    std::function<bool(const std::vector<T*>&)> TDevicesTreeRunners::*Show;
    void (*Journal)(TJournal&, const T*, const TUser*);
};

// The objects are picked and edited, then saved, journalled and shown again.
template <typename T>
void TDevicesTreeFrameWidget::GroupSettingsClick(const TGroupSettingsCommand<T>& command) {
    Guard([&] {
        AssertRight(int(command.Right));
        const auto& r = DevicesTreeRunners();
        const auto& select = r.*command.Select;
        const auto& dialog = r.*command.Show;
        if (!select || !dialog) return;
        std::vector<T*> objects;
        if (!select(FFrame, command.Accept, objects) || !command.Accept(objects)) return;
        if (!dialog(objects)) return;
        SaveGroup(objects);
        if (GJournal)
            for (T* object : objects) command.Journal(*GJournal, object, User());
        for (T* object : objects) object->SynchronizedAttachVisualDelegates();
    });
}

void TDevicesTreeFrameWidget::DevicesCommonSettingsMenuItemClick() {
    GroupSettingsClick<TDevice>({TUserPermission::upEditDevicesCommonSettings, &TDevicesTreeRunners::SelectDevices,
                                 &CommonSettingsDevicesAtRest, &TDevicesTreeRunners::ShowDevicesCommonSettings,
                                 &JournalDeviceCommonSettingsChanged});
}

void TDevicesTreeFrameWidget::DevicesNotificationsMenuItemClick() {
    GroupSettingsClick<TDevice>({TUserPermission::upEditDevicesNotificationsSettings,
                                 &TDevicesTreeRunners::SelectDevices, &NotifyingDevicesAtRest,
                                 &TDevicesTreeRunners::ShowDevicesNotificationsSettings,
                                 &JournalDeviceNotificationsSettingsChanged});
}

void TDevicesTreeFrameWidget::DevicesDataExportMenuItemClick() {
    GroupSettingsClick<TDevice>({TUserPermission::upEditDevicesDataExportSettings,
                                 &TDevicesTreeRunners::SelectDevices, &ExportingDevicesAtRest,
                                 &TDevicesTreeRunners::ShowDevicesDataExportSettings,
                                 &JournalDeviceDataExportSettingsChanged});
}

void TDevicesTreeFrameWidget::ParametersCommonSettingsMenuItemClick() {
    GroupSettingsClick<TParameter>({TUserPermission::upEditParametersCommonSettings,
                                    &TDevicesTreeRunners::SelectParameters, &NumericParametersAtRest,
                                    &TDevicesTreeRunners::ShowParametersCommonSettings,
                                    &JournalParameterCommonSettingsChanged});
}

void TDevicesTreeFrameWidget::ParametersThresholdsSettingsMenuItemClick() {
    GroupSettingsClick<TParameter>({TUserPermission::upEditParametersThresholdsSettings,
                                    &TDevicesTreeRunners::SelectParameters, &SameTypeParametersAtRest,
                                    &TDevicesTreeRunners::ShowParametersThresholdsSettings,
                                    &JournalParameterThresholdsSettingsChanged});
}

void TDevicesTreeFrameWidget::ParametersCalculationSettingsMenuItemClick() {
    GroupSettingsClick<TParameter>({TUserPermission::upEditParametersCalculationSettings,
                                    &TDevicesTreeRunners::SelectCalculatedParameters, &SameTypeParametersAtRest,
                                    &TDevicesTreeRunners::ShowParametersCalculationSettings,
                                    &JournalParameterCalculationSettingsChanged});
}

// --- SD card -----------------------------------------------------------------------------------

void TDevicesTreeFrameWidget::ReadStatisticFromSDCardMenuItemClick() {
    Guard([&] {
        AssertRight(int(TUserPermission::upDeviceAdditionalActions));
        const std::vector<TRemovableDrive> drives = ListRemovableDrives();
        std::string path;
        std::string label;
        bool chosen = false;
        if (!drives.empty()) {
            std::vector<std::vector<std::string>> rows;
            for (const auto& [mountPoint, driveLabel] : drives) rows.push_back({mountPoint, driveLabel});
            int index = -1;
            if (SelectStringGridRow(_RSSelectDrive(), {_RSDrive(), _RSLabel()}, rows, index) && index >= 0 &&
                size_t(index) < drives.size()) {
                path = drives[size_t(index)].first;
                label = drives[size_t(index)].second;
                chosen = true;
            }
        }
        if (!chosen) {
            path = "/dev/?";
            if (!InputQuery(_RSSDCard(), _RSEnterSDCardPath(), path)) return;
        }
        std::string number = label;
        if (!chosen) {
            uint8_t block[512] = {};
            if (!ReadDriveData(path, 0, sizeof block, block)) {
                const int error = errno;
                throw Exception(Format(_RSCouldNotReadDrive(), error));
            }
            number.assign(reinterpret_cast<const char*>(block), 8);
        }
        if (!TechNumberComplete(number)) throw Exception(_RSInvalidSDCard());
        TDevice* owner = nullptr;
        for (TDevice* device : FFrame.AttachedDevices())
            if (device->TechNumber == number) {
                owner = device;
                break;
            }
        if (!owner) throw Exception(Format(_RSStatisticOwnerDeviceNotFound(), number));
        auto* varno = dynamic_cast<TVarnoDevice*>(owner);
        if (!varno || !varno->HasSDCard()) throw Exception(Format(_RSInvalidStatisticOwnerDevice(), number));
        if (!chosen) {
            varno->ReadAndParseStatistic(path);
            return;
        }
        std::string current = Format("%s%s.xls", IncludeTrailingPathDelimiter(path), number);
        if (FileExists(current) &&
            !Confirmed(_RSUseCurrentStatisticFile(), TMsgDlgType::Confirmation,
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Yes))
            current.clear();
        if (!current.empty() && FileExists(current)) {
            varno->ReadAndParseStatistic(current);
            return;
        }
        const std::vector<std::string> files = StatisticFilesOf(path);
        if (files.empty()) throw Exception(_RSNoStatisticFilesFound());
        std::vector<std::vector<std::string>> rows;
        for (const auto& name : files) rows.push_back({name});
        int index = -1;
        if (!SelectStringGridRow(_RSSelectStatisticFile(), {_RSDataFile()}, rows, index) || index < 0 ||
            size_t(index) >= files.size())
            return;
        varno->ReadAndParseStatistic(JoinPath(path, files[size_t(index)]));
    });
}

// --- keys --------------------------------------------------------------------------------------

bool TDevicesTreeFrameWidget::IsClipboardKey(int key, Qt::KeyboardModifiers modifiers) {
    return modifiers.testFlag(Qt::ControlModifier) && (key == Qt::Key_C || key == Qt::Key_X || key == Qt::Key_V);
}

void TDevicesTreeFrameWidget::TreeViewKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    if (!IsClipboardKey(key, modifiers)) return;
    Guard([&] {
        QTreeWidgetItem* selected = FTreeView->currentItem();
        TTreeNode* node = nullptr;
        if (selected == FAllDevicesItem)
            node = &FFrame.AllDevicesNode();
        else if (selected)
            node = FFrame.FindNode(ItemGUID(selected));
        if (key == Qt::Key_C)
            Copy(node);
        else if (key == Qt::Key_X)
            Cut(node);
        else
            Paste(node);
    });
}

void TDevicesTreeFrameWidget::Copy(TTreeNode* node) {
    if (!node) return;
    AssertAccessible();
    IGUIDAble* object = node->TagObject;
    auto& clipboard = GClipboard();
    if (auto* device = dynamic_cast<TDevice*>(object)) {
        FlashSubtree(device, "CopyFontColorAnimation");
        clipboard = {device->GUID, TClipboardClass::Device, TShortcutAction::Copy};
    } else if (auto* channel = dynamic_cast<TChannel*>(object)) {
        FlashSubtree(channel, "CopyFontColorAnimation");
        clipboard = {channel->GUID(), TClipboardClass::Channel, TShortcutAction::Copy};
    } else if (auto* parameter = dynamic_cast<TParameter*>(object)) {
        FlashSubtree(parameter, "CopyFontColorAnimation");
        TClipboardClass kind = TClipboardClass::OtherParameter;
        if (dynamic_cast<TCalculatedParameter*>(parameter))
            kind = TClipboardClass::CalculatedParameter;
        else if (dynamic_cast<TVarnoParameter*>(parameter))
            kind = TClipboardClass::VarnoParameter;
        else if (dynamic_cast<TModbusParameter*>(parameter))
            kind = TClipboardClass::ModbusParameter;
        else if (dynamic_cast<TOPCParameter*>(parameter))
            kind = TClipboardClass::OPCParameter;
        clipboard = {parameter->GUID(), kind, TShortcutAction::Copy};
    }
}

void TDevicesTreeFrameWidget::Cut(TTreeNode* node) {
    if (!node) return;
    AssertRight(int(TUserPermission::upAddDeleteDevices));
    if (auto* device = dynamic_cast<TDevice*>(node->TagObject)) {
        FlashSubtree(device, "CutFontColorAnimation");
        GClipboard() = {device->GUID, TClipboardClass::Device, TShortcutAction::Cut};
    }
}

void TDevicesTreeFrameWidget::Paste(TTreeNode* node) {
    const TDevicesTreeClipboard clipboard = GClipboard();
    const auto& r = DevicesTreeRunners();
    switch (clipboard.Class) {
        case TClipboardClass::None:
            return;
        case TClipboardClass::Device: {
            TDevice* device = FindDeviceByGUID(clipboard.GUID);
            if (!device) return;
            AssertRight(int(TUserPermission::upAddDeleteDevices));
            if (clipboard.Action == TShortcutAction::Cut) {
                if (!Confirmed(Format(_RSCutPasterDevicePrompt(), device->Name, FFrame.Caption()),
                               TMsgDlgType::Confirmation, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Yes, QMessageBox::Yes))
                    return;
                std::string sourceCaption;
                if (TDevicesTreeFrame* source = FindDevicesTreeFrameOfDevice(device)) {
                    sourceCaption = source->Caption();
                    source->Deattach(device);
                    source->SaveDevicesTree();
                }
                FFrame.Attach(device);
                FFrame.Update(device);
                FFrame.SaveDevicesTree();
                if (GJournal) JournalDeviceMoved(*GJournal, device, sourceCaption, FFrame.Caption(), User());
                return;
            }
            if (!r.ShowCopyDeviceForm) return;
            std::unique_ptr<TDevice> copy = r.ShowCopyDeviceForm(*device, FFrame);
            if (!copy) return;
            TDevice* added = copy.get();
            added->InitializeDatabase();
            GDevices->Append(std::move(copy));
            SaveDevice(*added);
            if (GJournal) JournalDeviceAdded(*GJournal, added, User());
            FFrame.Attach(added);
            FFrame.Update(added);
            ExpandItemOf(added);
            FFrame.SaveDevicesTree();
            CopyUsersViewConfigFiles(device->GUID, added->GUID);
            return;
        }
        case TClipboardClass::Channel: {
            auto* target = node ? dynamic_cast<TDevice*>(node->TagObject) : nullptr;
            TChannel* source = FindChannelByGUID(clipboard.GUID);
            if (!target || !source) return;
            AssertRight(int(TUserPermission::upAddDeleteChannels));
            if (target->IsExchangeUp()) throw Exception(_RSStopExchange());
            std::string name = Format("%s %d", _RSChannel(), int(target->Channels.size()) + 1);
            if (!InputQuery(_RSCopyChannel(), _RSEnterNewChannelName(), name)) return;
            auto channel = std::make_unique<TChannel>(target, TGUID::Create());
            channel->Assign(*source);
            channel->Name = name;
            TChannel* added = channel.get();
            target->Channels.push_back(std::move(channel));
            added->AddColumn();
            for (const auto& parameter : added->Parameters) parameter->AddColumns();
            SaveDevice(*target);
            if (GJournal) JournalChannelAdded(*GJournal, added, User());
            target->SynchronizedAttachVisualDelegates();
            if (TTreeNode* targetNode = FFrame.FindNode(target)) {
                targetNode->IsExpanded = true;
                SyncNode(targetNode);
            }
            CopyUsersViewConfigFiles(source->GUID(), added->GUID());
            return;
        }
        default: {
            auto* target = node ? dynamic_cast<TChannel*>(node->TagObject) : nullptr;
            TParameter* source = FindParameterByGUID(clipboard.GUID);
            if (!target || !source) return;
            AssertRight(int(TUserPermission::upAddDeleteParameters));
            TDevice* device = target->Owner();
            if (device->IsExchangeUp()) throw Exception(_RSStopExchange());
            const TDevicesTreeRunners::TCopyParameter* runner = nullptr;
            if (clipboard.Class == TClipboardClass::CalculatedParameter)
                runner = &r.ShowCopyCalculatedParameter;
            else if (clipboard.Class == TClipboardClass::VarnoParameter &&
                     dynamic_cast<TDeviceVarnoProtocol*>(device))
                runner = &r.ShowCopyVarnoParameter;
            else if (clipboard.Class == TClipboardClass::ModbusParameter &&
                     dynamic_cast<TDeviceModbusProtocol*>(device))
                runner = &r.ShowCopyModbusParameter;
            else if (clipboard.Class == TClipboardClass::OPCParameter && dynamic_cast<TDeviceOPC*>(device))
                runner = &r.ShowCopyOPCParameter;
            if (!runner || !*runner) return;
            std::unique_ptr<TParameter> copy = (*runner)(*source, *target);
            if (!copy) return;
            const TGUID copyGUID = copy->GUID();
            AddParameter(target, std::move(copy));
            CopyUsersViewConfigFiles(source->GUID(), copyGUID);
            return;
        }
    }
}

}  // namespace varno
