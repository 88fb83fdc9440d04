// The device list window's commands past their dialogs: what they change in the devices, the
// window's tree and its file, what they save and journal, and the views they re-attach. The
// widget asks the user, then calls these and shows the tree again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

class TChannel;
class TCommunicationTerminal;
class TDevicesTreeFrame;
class TJournal;
class TParameter;
class TTreeNode;
class TUser;
class TVarnoDevice;

RESOURCESTRING(_RSSourceDeviceInactive, "Прибор-источник данных не активен!");
RESOURCESTRING(_RSSourceDeviceInaccessible, "Не хватает прав на запуск опроса прибора-источника данных!");
RESOURCESTRING(_RSStopExchange, "Для изменения структуры прибора необходимо остановить обмен данными!");
RESOURCESTRING(_RSDeviceGUID, "Полный идентификатор прибора");
RESOURCESTRING(_RSChannelGUID, "Полный идентификатор канала");
RESOURCESTRING(_RSParameterGUID, "Полный идентификатор параметра");
RESOURCESTRING(_RSDeviceD1, "Краткий идентификатор прибора");
RESOURCESTRING(_RSChannelD1, "Краткий идентификатор канала");
RESOURCESTRING(_RSParameterD1, "Краткий идентификатор параметра");
RESOURCESTRING(_RSDeviceClassName, "Класс прибора");
RESOURCESTRING(_RSChannelClassName, "Класс канала");
RESOURCESTRING(_RSParameterClassName, "Класс параметра");

void RegisterDevicesTreeCommandsStrings();

// The program's own clipboard of the copy, cut and paste keys, shared by every window.
enum class TShortcutAction { Copy, Cut };
enum class TClipboardClass {
    None,
    Device,
    Channel,
    CalculatedParameter,
    VarnoParameter,
    ModbusParameter,
    OPCParameter,
    OtherParameter
};
struct TDevicesTreeClipboard {
    TGUID GUID;
    TClipboardClass Class = TClipboardClass::None;
    TShortcutAction Action = TShortcutAction::Copy;
};
TDevicesTreeClipboard& GClipboard();
// What the copy key puts on the clipboard for a parameter of this kind.
TClipboardClass ClipboardClassOf(const TParameter& parameter);

// Copies each user's grid and chart view settings of OldGUID to NewGUID, never overwriting.
void CopyUsersViewConfigFiles(const TGUID& oldGUID, const TGUID& newGUID);

// Every settings change ends here: the list's indexes follow the device's number.
void SaveDeviceSettings(const TDevice& device);

// The settings a device's common and data-export dialogs may change, to put back when the right
// to keep them is refused after the dialog.
struct TDeviceSettingsSnapshot {
    explicit TDeviceSettingsSnapshot(const TDevice& d);
    void Restore(TDevice& d);
    std::string Name, TechNumber;
    int64_t PollPeriod;
    bool WriteStatistic;
    TDevice::TWriteStatisticPattern WriteStatisticPattern;
    int64_t WriteStatisticPeriod;
    TScheduleList Schedule;
    bool Autostart, Active, DataExportMQTT;
    int32_t DataExportMQTTQoS;
};

// The devices the parameters belong to, each once, in the parameters' order.
std::vector<TDevice*> OwnersOf(const std::vector<TParameter*>& parameters);
// The "*.xls" files directly in Folder, sorted.
std::vector<std::string> StatisticFilesOf(const std::string& folder);

// The window's devices that are active start (stop) their polling.
void StartWindowPolling(const TDevicesTreeFrame& frame);
void StopWindowPolling(const TDevicesTreeFrame& frame);
// Starts a device's polling, and first that of the device it reads its data from, which must be
// active and in a window the user may reach.
void StartDevicePolling(TDevice& device);

// A new device joins the list and the window: saved, journalled, attached, its node unfolded,
// the window's file saved. Returns the node to show again.
TTreeNode* AddDeviceToWindow(TDevicesTreeFrame& frame, std::unique_ptr<TDevice> created);
// A copy of Source made by the copy dialog, added as a new device is; the users' view settings
// of the source go with it.
TTreeNode* PasteDeviceCopy(TDevicesTreeFrame& frame, const TDevice& source, std::unique_ptr<TDevice> copy);
// Moves a device from its window to Frame, both files saved, journalled.
void MoveDeviceToWindow(TDevicesTreeFrame& frame, TDevice& device);
// Removes a device for good: its views, file, users' files and database go, it is journalled, and
// calculated parameters of other devices that read it are prepared again.
void DeleteDevice(TDevice& device);

// A device's settings were changed: saved, its views re-attached, the change journalled.
using TDeviceJournalWriter = void (*)(TJournal&, const TDevice*, const TUser*);
void DeviceSettingsChanged(TDevice& device, TDeviceJournalWriter journal);
// Turns the device's activity over.
void ToggleDeviceActive(TDevice& device);
// Puts a communication terminal in place with the values its warnings adjusted (Adjusted: the
// common settings changed too); data-source clients forget what they cached.
void ApplyCommunicationTerminal(TDevice& device, std::shared_ptr<TCommunicationTerminal> terminal,
                                const std::string& techNumber, int64_t pollPeriod,
                                TDevice::TWriteStatisticPattern pattern, bool adjusted);

// Adds a channel named Name (a copy of Source when given, with its parameters) to Device.
// Returns the device's node, unfolded, to show again (nullptr when the window has none).
TTreeNode* AddChannel(TDevicesTreeFrame& frame, TDevice& device, const std::string& name,
                      const TChannel* source = nullptr);
void ToggleChannelActive(TChannel& channel);
void RenameChannel(TChannel& channel, const std::string& name);
void DeleteChannel(TChannel& channel);

// Adds a parameter made by a dialog to Channel; returns the channel's node, unfolded, to show again.
TTreeNode* AddParameter(TDevicesTreeFrame& frame, TChannel& channel, std::unique_ptr<TParameter> parameter);
void ToggleParameterActive(TParameter& parameter);
// A parameter's settings were changed: saved, journalled, its views re-attached.
using TParameterJournalWriter = void (*)(TJournal&, const TParameter*, const TUser*);
void ParameterSettingsChanged(TParameter& parameter, TParameterJournalWriter journal);
void DeleteParameter(TParameter& parameter);

// Several devices or parameters edited together: saved, each journalled, their views re-attached.
void DevicesSettingsChanged(const std::vector<TDevice*>& devices, TDeviceJournalWriter journal);
void ParametersSettingsChanged(const std::vector<TParameter*>& parameters, TParameterJournalWriter journal);

// Which choices the group settings commands edit together: devices of kinds that may be edited
// together (common settings), that are polled (notifications) or export data (data export);
// parameters all numeric (common settings) or of one value type (thresholds, calculation). None
// of their devices may be polled.
bool CommonSettingsDevicesAtRest(const std::vector<TDevice*>& choice);
bool NotifyingDevicesAtRest(const std::vector<TDevice*>& choice);
bool ExportingDevicesAtRest(const std::vector<TDevice*>& choice);
bool NumericParametersAtRest(const std::vector<TParameter*>& choice);
bool SameTypeParametersAtRest(const std::vector<TParameter*>& choice);
// Ready-made accept functions of the pickers. Parameters of one value kind (all double or all
// integer when the first is); false for none.
bool SameValueTypeParameters(const std::vector<TParameter*>& elements);
// No device of the choice is held by a polling thread; true for none.
bool NoDeviceIsPolled(const std::vector<TDevice*>& elements);

// What a new communication terminal asks of the device's common settings: the terminal's own
// technical number when no device has it, the terminal class's minimal poll period, and a
// database write at every poll when the terminal hands over all the data it gets.
struct TTerminalAdjustments {
    bool TechNumber = false;
    std::string TerminalTechNumber;
    bool PollPeriod = false;
    int64_t MinimalPollPeriod = 0;
    bool WritePattern = false;
};
TTerminalAdjustments TerminalAdjustments(const TDevice& device, const TCommunicationTerminal& terminal);

// The information command's text: the object's full and short identifier and its class.
std::string DeviceInformation(const TDevice& device);
std::string ChannelInformation(const TChannel& channel);
std::string ParameterInformation(const TParameter& parameter);

// Folds every device of the window, the root staying unfolded.
void FoldWindowTree(TDevicesTreeFrame& frame);
// Today from 00:00:00.000 to 23:59:59.000, local time.
void TodayPeriod(int64_t& start, int64_t& end);

// The technical number written at the start of a card read as a raw drive; raises when the drive
// cannot be read.
std::string SDCardNumber(const std::string& path);
// The device of the window whose statistics are on an SD card numbered Number; raises when there
// is none or it keeps no statistics on a card.
TVarnoDevice& SDCardStatisticOwner(const TDevicesTreeFrame& frame, const std::string& number);

}  // namespace varno
