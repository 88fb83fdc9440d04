/*
 * Holds the window's popup menus and tool bar as constant tables, lends them out as spans, and
 * gives their English texts to the language manager. The order of the rows carries the structure:
 * a row of depth 1 belongs to the nearest submenu row above it. The name in a row also forms the
 * key of its English text, so renaming an item changes the key too. The tables are constant, so
 * the spans may be read at any time, before or after the texts are registered.
 */
#include "shell/DevicesTreeMenusUnit.h"

#include <mutex>
#include <string>

#include "core/LanguageManagerUnit.h"

namespace varno {

namespace {

// Moving a row can move it into another submenu, because a submenu has no end mark: it stops at
// the next row of depth 0. Here DevicesSettingsMenuItem takes the four rows of depth 1 below it
// and ends at ParametersSettingsMenuItem, which is itself a submenu and takes the six rows that
// follow. A separator is a row with null name and texts and image -1.
const TDevicesTreeMenuRow CAllDevicesMenu[] = {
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

// The values are positional, so a checkable row must also spell out Submenu: "-1, false, true" on
// DeviceActiveMenuItem reads as no image, no submenu, checkable. Rows that stop after the image
// get false for both flags. DeviceSettingsMenuItem holds five rows, and DeviceInformationMenuItem
// at depth 0 closes it.
const TDevicesTreeMenuRow CDeviceMenu[] = {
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

// The statistics submenu repeats the images of the device menu (13, 14, 43) but not its names,
// which carry "Channel" in place of "Device". The separator after it has depth 0 and so ends the
// submenu.
const TDevicesTreeMenuRow CChannelMenu[] = {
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

// Names must differ between the menus and not just within one, because the key of a text holds no
// menu name: two rows with one name would share one key. That is why the common settings item is
// CommonParameterSettingsMenuItem here and CommonSettingsMenuItem in the device menu.
const TDevicesTreeMenuRow CParameterMenu[] = {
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

// The first six buttons use the same images as the matching items of the all devices menu (1 to 5
// and 40), so a changed image has to be changed in both tables. CopyPasteElementSpeedButton has no
// action name, and its hint speaks of help on copying and pasting.
const TDevicesTreeButtonRow CButtons[] = {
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

}  // namespace

// The spans point into the static arrays above and stay valid while the program runs. They take
// their length from the array, so a new row needs no count to be kept in step.
std::span<const TDevicesTreeMenuRow> AllDevicesMenuRows() { return CAllDevicesMenu; }
std::span<const TDevicesTreeMenuRow> DeviceMenuRows() { return CDeviceMenu; }
std::span<const TDevicesTreeMenuRow> ChannelMenuRows() { return CChannelMenu; }
std::span<const TDevicesTreeMenuRow> ParameterMenuRows() { return CParameterMenu; }
std::span<const TDevicesTreeButtonRow> DevicesTreeButtonRows() { return CButtons; }

void RegisterDevicesTreeMenuTexts() {
    static std::once_flag once;
    // Threads that arrive together wait for the first to finish. If the registration throws, the
    // flag stays unset and the next call runs it again from the start.
    std::call_once(once, [] {
        auto& manager = TLanguageManager::GetInstance();
        // The key is prefix, name and suffix joined: AddChannelMenuItem with "Text" becomes
        // "TDevicesTreeFrameAddChannelMenuItemText".
        auto add = [&](const char* name, const char* suffix, const char* text) {
            // Separators have neither name nor text; without this check a null pointer would be
            // appended to a std::string, which is undefined behaviour.
            if (name && text) manager.AddEnglishUIString(std::string(CDevicesTreePrefix) + name + suffix, text);
        };
        // Only the English column is read here; the Russian texts stay in the rows for whoever
        // builds the menus.
        for (const auto& row : CAllDevicesMenu) add(row.Name, "Text", row.English);
        for (const auto& row : CDeviceMenu) add(row.Name, "Text", row.English);
        for (const auto& row : CChannelMenu) add(row.Name, "Text", row.English);
        for (const auto& row : CParameterMenu) add(row.Name, "Text", row.English);
        // Buttons show pictures, so their text is registered as a hint and not as a caption.
        for (const auto& row : CButtons) add(row.Name, "Hint", row.English);
    });
}

}  // namespace varno
