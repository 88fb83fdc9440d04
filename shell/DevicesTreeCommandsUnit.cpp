/*
 * Carries out the commands of the device tree on devices, channels and parameters, and holds the
 * checks that decide whether a command may run on a choice of them. A change is made in memory
 * first, then SaveDeviceSettings refreshes the keys of GDevices and writes the device file; the
 * journal entry and the refresh of the windows come after that. Removal takes the element out of
 * its owner but keeps the object alive until calculated parameters that read it have been prepared
 * again. GJournal may be null, in which case the journal step is skipped.
 */
#include "shell/DevicesTreeCommandsUnit.h"

#include <cxxabi.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

#include "core/DateTimeUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/RemovableDriveUnit.h"
#include "core/StringsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/ChannelUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/DevicesUnit.h"
#include "model/JournalDeviceWritersUnit.h"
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

namespace varno {

void RegisterDevicesTreeCommandsStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSSourceDeviceInactive, "The data source device is not active!"},
            {&_RSSourceDeviceInaccessible, "Insufficient rights to start polling the data source device!"},
            {&_RSStopExchange, "To change the structure of the device, device polling must be stopped!"},
            {&_RSDeviceGUID, "Device full identifier"},
            {&_RSChannelGUID, "Channel full identifier"},
            {&_RSParameterGUID, "Parameter full identifier"},
            {&_RSDeviceD1, "Device short identifier"},
            {&_RSChannelD1, "Channel short identifier"},
            {&_RSParameterD1, "Parameter short identifier"},
            {&_RSDeviceClassName, "Device class"},
            {&_RSChannelClassName, "Channel class"},
            {&_RSParameterClassName, "Parameter class"},
        });
    });
}

// One clipboard serves the whole program; it is created at the first call.
TDevicesTreeClipboard& GClipboard() {
    static TDevicesTreeClipboard clipboard;
    return clipboard;
}

// The casts are tried from top to bottom and the first match wins, so a class that derives from
// another one tested here has to be tested before it.
TClipboardClass ClipboardClassOf(const TParameter& parameter) {
    if (dynamic_cast<const TCalculatedParameter*>(&parameter)) return TClipboardClass::CalculatedParameter;
    if (dynamic_cast<const TVarnoParameter*>(&parameter)) return TClipboardClass::VarnoParameter;
    if (dynamic_cast<const TModbusParameter*>(&parameter)) return TClipboardClass::ModbusParameter;
    if (dynamic_cast<const TOPCParameter*>(&parameter)) return TClipboardClass::OPCParameter;
    return TClipboardClass::OtherParameter;
}

// Settings files are named by the GUID of the object they belong to, so a copy with a new GUID
// starts without any. This gives it the source's files for each user, in both the grid and the
// chart folder.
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
            // A file the copy already has is kept, and a failed copy is passed over because the
            // error goes into a variable instead of being thrown.
            fs::copy_file(source, base + newGUID.ToString() + ".ini", fs::copy_options::skip_existing, error);
        }
    }
}

void SaveDeviceSettings(const TDevice& device) {
    // The device's name or number may just have changed, so GDevices is told before the file is
    // written. Code that changes such fields should come through here or call KeysChanged itself.
    GDevices->KeysChanged(device);
    TDevice::SaveDevice(device);
}

// Keeps the editable settings so that Restore can put them back after an edit is given up.
TDeviceSettingsSnapshot::TDeviceSettingsSnapshot(const TDevice& d)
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
    // The schedules are owned through pointers, so each one is copied into a new object; later
    // edits of the device's schedules then leave the snapshot as it was.
    for (const auto& schedule : d.WriteStatisticSchedule) {
        Schedule.push_back(std::make_unique<TSchedule>());
        Schedule.back()->Assign(*schedule);
    }
}

void TDeviceSettingsSnapshot::Restore(TDevice& d) {
    d.Name = Name;
    d.TechNumber = TechNumber;
    d.PollPeriod = PollPeriod;
    d.WriteStatistic = WriteStatistic;
    d.WriteStatisticPattern = WriteStatisticPattern;
    d.WriteStatisticPeriod = WriteStatisticPeriod;
    // The schedules are moved, not copied, so the snapshot has none left afterwards and serves for
    // one Restore.
    d.WriteStatisticSchedule = std::move(Schedule);
    d.Autostart = Autostart;
    d.Active = Active;
    d.DataExportMQTT = DataExportMQTT;
    d.DataExportMQTTQoS = DataExportMQTTQoS;
    // The number goes back to its old value, so GDevices has to learn of it again. The file is not
    // written here.
    GDevices->KeysChanged(d);
}

// Each device appears once, in the order in which its first parameter appears.
std::vector<TDevice*> OwnersOf(const std::vector<TParameter*>& parameters) {
    std::vector<TDevice*> devices;
    for (TParameter* parameter : parameters)
        if (TDevice* device = parameter->OwnerDevice();
            std::find(devices.begin(), devices.end(), device) == devices.end())
            devices.push_back(device);
    return devices;
}

std::vector<std::string> StatisticFilesOf(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, not an error.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // The name must be longer than the suffix, so a file called just ".xls" is left out.
            // The comparison is case-sensitive and covers the last four characters, so "a.xlsx"
            // and "a.XLS" do not match.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xls") == 0 &&
                !DirectoryExists(JoinPath(folder, name)))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir returns entries in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The calculated parameters that read something Going holds are prepared again, so that none
// keeps pointing into what is leaving; the parameters of Skip (a device that goes as a whole)
// are left alone.
void ReprepareCalculatedParametersReading(const std::function<bool(const TParameter*)>& going,
                                          const TDevice* skip) {
    if (!GDevices) return;
    for (const auto& other : *GDevices) {
        if (other.get() == skip) continue;
        // Each device is locked only for its own pass, so this function holds one device lock at a
        // time.
        TDeviceLock lock(*other);
        for (TCalculatedParameter* parameter : other->CalculatedParameters()) {
            // Entries without a parameter are skipped before the predicate sees them. The
            // predicate may read the parameter, so callers must keep the removed objects alive
            // until this function returns.
            const bool reads =
                std::any_of(parameter->PreparedVariables.begin(), parameter->PreparedVariables.end(),
                            [&](const auto& pair) { return pair.second && going(pair.second); });
            if (reads) parameter->Prepare();
        }
    }
}

void DeleteDatabaseFiles(const std::string& file) {
    // Besides the main file, the names are those SQLite gives its write-ahead log, shared memory
    // and rollback journal. Some of them are usually absent; unlink then just fails, and its
    // result is not looked at.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((file + suffix).c_str());
}

// Element, gone from the windows and its users' files, taken out of its owner's List.
template <typename TElement>
std::unique_ptr<TElement> TakeOut(std::vector<std::unique_ptr<TElement>>& list, TElement& element) {
    // Windows and settings files are dealt with while the element is still in its owner's list.
    element.SynchronizedRemoveForeverVisualDelegates();
    element.DeleteUsersConfigFiles();
    // The element must be in the list, as the iterator is used without a check. The object itself
    // is not destroyed here: it moves to the caller, so references to it stay valid as long as the
    // returned pointer lives.
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.get() == &element; });
    std::unique_ptr<TElement> owned = std::move(*it);
    list.erase(it);
    return owned;
}

// The node of Object unfolded; nullptr when the window does not show it.
TTreeNode* Unfolded(TDevicesTreeFrame& frame, const IGUIDAble* object) {
    TTreeNode* node = frame.FindNode(object);
    if (node) node->IsExpanded = true;
    return node;
}

}  // namespace

// Only active devices whose exchange is down are started, so calling it twice does no harm. It
// calls StartPolling directly, without the data source step of StartDevicePolling.
void StartWindowPolling(const TDevicesTreeFrame& frame) {
    for (TDevice* device : frame.AttachedDevices())
        if (device->Active && !device->IsExchangeUp()) device->StartPolling();
}

void StopWindowPolling(const TDevicesTreeFrame& frame) {
    for (TDevice* device : frame.AttachedDevices())
        if (device->Active && device->IsExchangeUp()) device->StopPolling();
}

// A device with an internal terminal gets its data from another device, which is therefore started
// first. Both checks throw before anything is started, so a refusal leaves both devices as they
// were.
void StartDevicePolling(TDevice& device) {
    if (const auto* internal =
            dynamic_cast<const TCommunicationTerminalKivInternal*>(device.CommunicationTerminal.get())) {
        // If no device has the GUID of the data source, the checks are passed over and the device
        // starts alone. Only the direct source is started, not a source that it may have in turn.
        if (TDevice* source = FindDeviceByGUID(internal->DataSource)) {
            if (!source->Active) throw Exception(_RSSourceDeviceInactive());
            // Access is judged by the window that holds the source; a source in no window is not
            // restricted.
            if (TDevicesTreeFrame* window = FindDevicesTreeFrameOfDevice(source);
                window && !IsObjectAccessible(window->GUID()))
                throw Exception(_RSSourceDeviceInaccessible());
            source->StartPolling();
        }
    }
    device.StartPolling();
}

TTreeNode* AddDeviceToWindow(TDevicesTreeFrame& frame, std::unique_ptr<TDevice> created) {
    // The pointer outlives the move because GDevices owns the device from Append on.
    TDevice* device = created.get();
    GDevices->Append(std::move(created));
    SaveDeviceSettings(*device);
    if (GJournal) JournalDeviceAdded(*GJournal, device, CurrentUser());
    frame.Attach(device);
    frame.Update(device);
    // The node can be looked up only after the device is attached. It is unfolded before
    // SaveDevicesTree, and may be nullptr in the result.
    TTreeNode* node = frame.FindNode(device);
    if (node) node->ExpandAll();
    frame.SaveDevicesTree();
    return node;
}

TTreeNode* PasteDeviceCopy(TDevicesTreeFrame& frame, const TDevice& source, std::unique_ptr<TDevice> copy) {
    TDevice* added = copy.get();
    // The database of the copy is set up before the device joins GDevices, where other code can
    // find it.
    added->InitializeDatabase();
    TTreeNode* node = AddDeviceToWindow(frame, std::move(copy));
    // Reading the new GUID after the move is valid, since the pointer now refers to the device
    // owned by GDevices.
    CopyUsersViewConfigFiles(source.GUID, added->GUID);
    return node;
}

void MoveDeviceToWindow(TDevicesTreeFrame& frame, TDevice& device) {
    std::string sourceCaption;
    if (TDevicesTreeFrame* source = FindDevicesTreeFrameOfDevice(&device)) {
        // The caption is read for the journal before the device leaves. A device that was in no
        // window is journaled with an empty source caption.
        sourceCaption = source->Caption();
        source->Deattach(&device);
        // Both windows are saved, the old one without the device and the new one with it.
        source->SaveDevicesTree();
    }
    frame.Attach(&device);
    frame.Update(&device);
    frame.SaveDevicesTree();
    if (GJournal) JournalDeviceMoved(*GJournal, &device, sourceCaption, frame.Caption(), CurrentUser());
}

void DeleteDevice(TDevice& device) {
    // No download, import, synchronisation or recalculation of the device may outlive it.
    device.CancelBackgroundTasks();
    // Declared outside the block so that the device outlives the lock taken on it: the lock is
    // released at the closing brace while the object still exists.
    std::unique_ptr<TDevice> owned;
    {
        // Waits while another thread (a server request) reads the device.
        TDeviceLock lock(device);
        device.SynchronizedRemoveForeverVisualDelegates();
        // From here on the device is out of the program's list, but it lives on in the local
        // pointer, which the steps below rely on.
        owned = GDevices->Extract(&device);
        ::unlink(device.ConfigFile().c_str());
        device.DeleteUsersConfigFiles();
        // The store is closed before its files are deleted, so that nothing is still writing to
        // them.
        device.Store().Close();
        DeleteDatabaseFiles(device.DatabaseFile());
        // The journal entry is made from the device itself, so it has to come before the object is
        // freed.
        if (GJournal) JournalDeviceDeleted(*GJournal, &device, CurrentUser());
    }
    // This runs after the device's own lock is released, because it locks the other devices one by
    // one. The predicate still reads the device, so it must also come before Free.
    ReprepareCalculatedParametersReading([&](const TParameter* p) { return device.IsChild(p); }, &device);
    // A server thread that found the device before it left the list may still be waiting for
    // its lock or reading it: the object goes once it has let go.
    GDevices->Free(std::move(owned));
}

// For edits already made in the device: the caller passes the journal writer that fits the kind of
// change.
void DeviceSettingsChanged(TDevice& device, TDeviceJournalWriter journal) {
    SaveDeviceSettings(device);
    device.SynchronizedAttachVisualDelegates();
    if (GJournal) journal(*GJournal, &device, CurrentUser());
}

void ToggleDeviceActive(TDevice& device) {
    device.Active = !device.Active;
    SaveDeviceSettings(device);
    if (GJournal) JournalDeviceActivityChanged(*GJournal, &device, CurrentUser());
    device.SynchronizedAttachVisualDelegates();
}

void ApplyCommunicationTerminal(TDevice& device, std::shared_ptr<TCommunicationTerminal> terminal,
                                const std::string& techNumber, int64_t pollPeriod,
                                TDevice::TWriteStatisticPattern pattern, bool adjusted) {
    // All the new values are in place before OnCommunicationTerminalChanged runs, so the device
    // sees them together with the new terminal.
    device.TechNumber = techNumber;
    device.PollPeriod = pollPeriod;
    device.WriteStatisticPattern = pattern;
    device.CommunicationTerminal = std::move(terminal);
    device.OnCommunicationTerminalChanged();
    SaveDeviceSettings(device);
    device.SynchronizedAttachVisualDelegates();
    // Devices that read from this one through an internal terminal hold cached data from before
    // the change, so their caches are emptied.
    if (dynamic_cast<IDataSource*>(&device))
        for (TDevice* client : DataSourceClientDevices(&device))
            if (auto* internal = dynamic_cast<TCommunicationTerminalKivInternal*>(client->CommunicationTerminal.get()))
                internal->ClearCache();
    // The terminal change is always journaled; the common settings get their own entry first when
    // the caller says that the number, period or pattern was adjusted too.
    if (GJournal) {
        if (adjusted) JournalDeviceCommonSettingsChanged(*GJournal, &device, CurrentUser());
        JournalDeviceExchangeSettingsChanged(*GJournal, &device, CurrentUser());
    }
}

TTreeNode* AddChannel(TDevicesTreeFrame& frame, TDevice& device, const std::string& name, const TChannel* source) {
    // The channel gets a fresh GUID, also when it is a copy, because files and other objects refer
    // to it by that.
    auto channel = std::make_unique<TChannel>(&device, TGUID::Create());
    if (source) channel->Assign(*source);
    // The name is set after Assign, so that the given name replaces the one taken from the source.
    channel->Name = name;
    TChannel* added = channel.get();
    device.Channels.push_back(std::move(channel));
    // The columns are added once the channel is in its device. Only a copied channel brings
    // parameters along, and these need their own columns.
    added->AddColumn();
    if (source)
        for (const auto& parameter : added->Parameters) parameter->AddColumns();
    SaveDeviceSettings(device);
    if (GJournal) JournalChannelAdded(*GJournal, added, CurrentUser());
    device.SynchronizedAttachVisualDelegates();
    TTreeNode* node = Unfolded(frame, &device);
    if (source) CopyUsersViewConfigFiles(source->GUID(), added->GUID());
    return node;
}

void ToggleChannelActive(TChannel& channel) {
    channel.Active = !channel.Active;
    SaveDeviceSettings(*channel.Owner());
    if (GJournal) JournalChannelActivityChanged(*GJournal, &channel, CurrentUser());
    channel.SynchronizedAttachVisualDelegates();
}

void RenameChannel(TChannel& channel, const std::string& name) {
    channel.Name = name;
    SaveDeviceSettings(*channel.Owner());
    if (GJournal) JournalChannelSettingsChanged(*GJournal, &channel, CurrentUser());
    channel.SynchronizedAttachVisualDelegates();
}

// The device is fetched first, as it is needed after the channel has left it. The channel object
// lives in the local pointer until the end, so dropping columns, journaling and the comparison of
// owners can still use it.
void DeleteChannel(TChannel& channel) {
    TDevice* device = channel.Owner();
    std::unique_ptr<TChannel> owned = TakeOut(device->Channels, channel);
    // The columns of the parameters go before those of the channel that holds them.
    for (const auto& parameter : owned->Parameters) parameter->DropColumns();
    owned->DropColumns();
    // Saved after the channel has left the list, so the file no longer contains it.
    SaveDeviceSettings(*device);
    if (GJournal) JournalChannelDeleted(*GJournal, owned.get(), CurrentUser());
    // The channel's own device reads it too.
    ReprepareCalculatedParametersReading(
        [&](const TParameter* p) { return p->Owner() == owned.get(); }, nullptr);
    device->SynchronizedAttachVisualDelegates();
}

TTreeNode* AddParameter(TDevicesTreeFrame& frame, TChannel& channel, std::unique_ptr<TParameter> parameter) {
    // A null parameter changes nothing: no save, no journal entry, no refresh.
    if (!parameter) return nullptr;
    TParameter* added = parameter.get();
    channel.Parameters.push_back(std::move(parameter));
    // Added after the parameter is in its channel and before the device is saved.
    added->AddColumns();
    SaveDeviceSettings(*channel.Owner());
    if (GJournal) JournalParameterAdded(*GJournal, added, CurrentUser());
    channel.SynchronizedAttachVisualDelegates();
    return Unfolded(frame, &channel);
}

void ToggleParameterActive(TParameter& parameter) {
    parameter.Active = !parameter.Active;
    SaveDeviceSettings(*parameter.OwnerDevice());
    if (GJournal) JournalParameterActivityChanged(*GJournal, &parameter, CurrentUser());
    parameter.SynchronizedAttachVisualDelegates();
}

// The parameter is not stored on its own: the file of the device that owns it is written as a
// whole.
void ParameterSettingsChanged(TParameter& parameter, TParameterJournalWriter journal) {
    SaveDeviceSettings(*parameter.OwnerDevice());
    if (GJournal) journal(*GJournal, &parameter, CurrentUser());
    parameter.SynchronizedAttachVisualDelegates();
}

void DeleteParameter(TParameter& parameter) {
    TChannel* channel = parameter.Owner();
    TDevice* device = channel->Owner();
    // The reference passed in stays usable only as long as this pointer holds the object, which is
    // until the function returns. Callers must not use the parameter afterwards.
    std::unique_ptr<TParameter> owned = TakeOut(channel->Parameters, parameter);
    owned->DropColumns();
    SaveDeviceSettings(*device);
    if (GJournal) JournalParameterDeleted(*GJournal, owned.get(), CurrentUser());
    // A calculated parameter reading it would read freed memory at its next calculation.
    ReprepareCalculatedParametersReading([&](const TParameter* p) { return p == owned.get(); }, nullptr);
    device->SynchronizedAttachVisualDelegates();
}

// Works in three rounds, so all devices are saved before the first journal entry, and the windows
// are refreshed once everything is written.
void DevicesSettingsChanged(const std::vector<TDevice*>& devices, TDeviceJournalWriter journal) {
    for (TDevice* device : devices) SaveDeviceSettings(*device);
    if (GJournal)
        for (TDevice* device : devices) journal(*GJournal, device, CurrentUser());
    for (TDevice* device : devices) device->SynchronizedAttachVisualDelegates();
}

void ParametersSettingsChanged(const std::vector<TParameter*>& parameters, TParameterJournalWriter journal) {
    // Each owner is saved once: ten parameters of one device cause one file write but ten journal
    // entries.
    for (TDevice* device : OwnersOf(parameters)) SaveDeviceSettings(*device);
    if (GJournal)
        for (TParameter* parameter : parameters) journal(*GJournal, parameter, CurrentUser());
    for (TParameter* parameter : parameters) parameter->SynchronizedAttachVisualDelegates();
}

namespace {

// Class may be among the distinct terminal classes of Devices only as their single class, and
// then all its terminals must agree on KeepOnlyLastData.
template <typename Terminal>
bool SingleKindWithSameKeep(const std::vector<TDevice*>& devices) {
    const auto classes = CommunicationTerminalClassesOfDevices(devices);
    const bool includes =
        std::any_of(classes.begin(), classes.end(),
                    [](const TCommunicationTerminalClass* c) { return c == &Terminal::Class(); });
    // Choices without this terminal class are not restricted, whatever other classes they mix.
    if (!includes) return true;
    if (classes.size() != 1) return false;
    const auto terminals = CommunicationTerminalsOfDevices(devices);
    // The cast needs the check above: with a single class among the devices, each terminal is of
    // that class. The first one's setting is the measure for the others.
    const bool keep = static_cast<const Terminal*>(terminals.front())->KeepOnlyLastData;
    return std::all_of(terminals.begin(), terminals.end(), [&](const TCommunicationTerminal* t) {
        return static_cast<const Terminal*>(t)->KeepOnlyLastData == keep;
    });
}

}  // namespace

// The poll check comes last, after the checks of what kinds of devices were chosen; the first
// condition that fails ends the evaluation.
bool CommonSettingsDevicesAtRest(const std::vector<TDevice*>& choice) {
    return std::all_of(choice.begin(), choice.end(),
                       [](const TDevice* d) { return d->Statisticable() && d->Pollable(); }) &&
           SingleKindWithSameKeep<TCommunicationTerminalKivInternal>(choice) &&
           SingleKindWithSameKeep<TCommunicationTerminalVarnoPassiveJSONWiFi>(choice) && NoDeviceIsPolled(choice);
}

// An empty choice passes, because there is no device that fails either condition.
bool NotifyingDevicesAtRest(const std::vector<TDevice*>& choice) {
    return std::all_of(choice.begin(), choice.end(), [](const TDevice* d) { return d->Pollable(); }) &&
           NoDeviceIsPolled(choice);
}

bool ExportingDevicesAtRest(const std::vector<TDevice*>& choice) {
    return std::all_of(choice.begin(), choice.end(),
                       [](const TDevice* d) { return d->Statisticable() && d->MQTTDataExportAllowed(); }) &&
           NoDeviceIsPolled(choice);
}

// The parameters are tested one by one, but polling belongs to devices, so the owners are tested
// for that.
bool NumericParametersAtRest(const std::vector<TParameter*>& choice) {
    return std::all_of(choice.begin(), choice.end(),
                       [](TParameter* p) { return dynamic_cast<IDoubleParameter*>(p) != nullptr; }) &&
           NoDeviceIsPolled(OwnersOf(choice));
}

// Unlike NumericParametersAtRest, this refuses an empty choice, since SameValueTypeParameters
// does.
bool SameTypeParametersAtRest(const std::vector<TParameter*>& choice) {
    return SameValueTypeParameters(choice) && NoDeviceIsPolled(OwnersOf(choice));
}

// The first element sets the measure: if it is a double parameter, the others must be too, and
// likewise for integer. A null element makes the result false.
bool SameValueTypeParameters(const std::vector<TParameter*>& elements) {
    if (elements.empty()) return false;
    TParameter* first = elements.front();
    const bool isDouble = dynamic_cast<IDoubleParameter*>(first) != nullptr;
    const bool isInteger = dynamic_cast<IIntegerParameter*>(first) != nullptr;
    return std::all_of(elements.begin(), elements.end(), [&](TParameter* p) {
        return p && (!isDouble || dynamic_cast<IDoubleParameter*>(p)) &&
               (!isInteger || dynamic_cast<IIntegerParameter*>(p));
    });
}

// Null entries count as not polled.
bool NoDeviceIsPolled(const std::vector<TDevice*>& elements) {
    return std::none_of(elements.begin(), elements.end(), [](const TDevice* d) { return d && d->IsExchangeUp(); });
}

// Works out which device settings would have to change to suit the terminal, without changing
// anything; ApplyCommunicationTerminal is what sets the values.
TTerminalAdjustments TerminalAdjustments(const TDevice& device, const TCommunicationTerminal& terminal) {
    TTerminalAdjustments adjustments;
    // Tells a terminal that carries a number from one that has none, for which the number stays
    // empty and no change of it is suggested.
    bool numbered = false;
    if (const auto* usb = dynamic_cast<const TCommunicationTerminalVarnoUSB*>(&terminal))
        adjustments.TerminalTechNumber = usb->TechNumber, numbered = true;
    else if (const auto* ble = dynamic_cast<const TCommunicationTerminalVarnoBLE*>(&terminal))
        adjustments.TerminalTechNumber = ble->TechNumber, numbered = true;
    else if (const auto* json = dynamic_cast<const TCommunicationTerminalVarnoPassiveJSON*>(&terminal))
        adjustments.TerminalTechNumber = json->TechNumber, numbered = true;
    // The terminal's number is suggested only if it differs from the device's and no device has it
    // yet.
    adjustments.TechNumber = numbered && adjustments.TerminalTechNumber != device.TechNumber &&
                             !FindDeviceByTechNumber(adjustments.TerminalTechNumber);
    adjustments.MinimalPollPeriod = device.MinimalPollPeriod(terminal.ClassType().ClassName);
    // A poll period equal to the minimum needs no adjustment. The minimum depends on the terminal
    // class, so it is asked for by class name.
    adjustments.PollPeriod = device.PollPeriod < adjustments.MinimalPollPeriod;
    bool keepsAll = false;
    if (const auto* internal = dynamic_cast<const TCommunicationTerminalKivInternal*>(&terminal))
        keepsAll = !internal->KeepOnlyLastData;
    else if (const auto* json = dynamic_cast<const TCommunicationTerminalVarnoPassiveJSON*>(&terminal))
        keepsAll = !json->KeepOnlyLastData;
    // A terminal that keeps all its data, not just the last, calls for the pattern wspAll, and the
    // adjustment is flagged only if the device has another one.
    adjustments.WritePattern = keepsAll && device.WriteStatisticPattern != TDevice::TWriteStatisticPattern::wspAll;
    return adjustments;
}

namespace {

// The class name of an object as the user's information shows it.
std::string ClassNameOf(const std::type_info& type) {
    int status = 0;
    // The demangler allocates the text with malloc, so it is copied into a string and then
    // released with free, which also accepts the null of a failed call. On failure the raw type
    // name is used.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    // Only the part after the last "::" is kept: "varno::TDevice" becomes "TDevice".
    if (const size_t colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

std::string Information(const TGUID& guid, const std::type_info& type, const TResourceString& guidLabel,
                        const TResourceString& d1Label, const TResourceString& classLabel) {
    // Three lines of label and value, without a line break after the last.
    return Format("%s: %s", guidLabel(), guid.ToString()) + "\n" +
           Format("%s: %s", d1Label(), std::to_string(guid.D1)) + "\n" +
           Format("%s: %s", classLabel(), ClassNameOf(type));
}

}  // namespace

std::string DeviceInformation(const TDevice& device) {
    // typeid on a reference to a polymorphic object gives its run-time class, so a device of a
    // derived class is shown under that class and not as TDevice.
    return Information(device.GUID, typeid(device), _RSDeviceGUID, _RSDeviceD1, _RSDeviceClassName);
}

std::string ChannelInformation(const TChannel& channel) {
    return Information(channel.GUID(), typeid(channel), _RSChannelGUID, _RSChannelD1, _RSChannelClassName);
}

std::string ParameterInformation(const TParameter& parameter) {
    return Information(parameter.GUID(), typeid(parameter), _RSParameterGUID, _RSParameterD1,
                       _RSParameterClassName);
}

void FoldWindowTree(TDevicesTreeFrame& frame) {
    // A lambda cannot name itself, so it receives itself as an argument in order to recurse.
    auto collapse = [](auto&& self, TTreeNode& node) -> void {
        node.IsExpanded = false;
        for (int i = 0; i < node.Count(); ++i) self(self, *node.Items(i));
    };
    TTreeNode& root = frame.AllDevicesNode();
    for (int i = 0; i < root.Count(); ++i) collapse(collapse, *root.Items(i));
    // The root stays open, so the top-level nodes remain visible while everything below them is
    // folded.
    root.IsExpanded = true;
}

void TodayPeriod(int64_t& start, int64_t& end) {
    // The clock is read once, so both ends fall on the same day even if midnight passes during the
    // call.
    TDateTimeParts today = UnixMsToLocal(NowUnixMs());
    today.Hour = today.Minute = today.Second = today.Millisecond = 0;
    start = LocalToUnixMs(today);
    today.Hour = 23;
    today.Minute = today.Second = 59;
    // The end is converted from local time on its own instead of adding 24 hours to the start, so
    // it stays at 23:59:59 on days when the clocks change.
    end = LocalToUnixMs(today);
}

std::string SDCardNumber(const std::string& path) {
    uint8_t block[512] = {};
    if (!ReadDriveData(path, 0, sizeof block, block)) {
        // errno is copied first, because building the message could overwrite it.
        const int error = errno;
        throw Exception(Format(_RSCouldNotReadDrive(), error));
    }
    // The number is the first eight bytes of the drive. The length is given explicitly, so a zero
    // byte does not end the string early; whether it is a valid number is checked in
    // SDCardStatisticOwner.
    return std::string(reinterpret_cast<const char*>(block), 8);
}

// Three refusals are told apart: a number that is not complete, a number that no device in this
// window has, and a device that is of another kind or has no SD card. Devices in other windows are
// not searched.
TVarnoDevice& SDCardStatisticOwner(const TDevicesTreeFrame& frame, const std::string& number) {
    if (!TechNumberComplete(number)) throw Exception(_RSInvalidSDCard());
    TDevice* owner = nullptr;
    for (TDevice* device : frame.AttachedDevices())
        if (device->TechNumber == number) {
            // The first device with the number decides; if it proves unsuitable below, no other
            // one is tried.
            owner = device;
            break;
        }
    if (!owner) throw Exception(Format(_RSStatisticOwnerDeviceNotFound(), number));
    auto* varno = dynamic_cast<TVarnoDevice*>(owner);
    if (!varno || !varno->HasSDCard()) throw Exception(Format(_RSInvalidStatisticOwnerDevice(), number));
    return *varno;
}

}  // namespace varno
