/*
 * Carries a device through its life: loading, copying and saving its configuration, polling it,
 * and passing the results to the journal, the views and the MQTT export. A poll goes through
 * BeginPoll, UpdateViewsAtPollStart and FinishPoll, which hand a failure along as an exception_ptr
 * so that the closing step can still run. Rows are stored through the device's store, and polling
 * threads are reached through hooks installed from outside. Views are updated in the main thread,
 * so the lock classes and SynchronizeHeld work together to keep a polling thread and the main
 * thread from waiting for each other.
 */
#include "model/DeviceUnit.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>

#include "model/JournalDeviceWritersUnit.h"
#include "storage/JournalUnit.h"
#include "storage/SQLiteUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/NotificationRuleUnit.h"
#include "model/UsersUnit.h"

namespace varno {

void RegisterDeviceStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSConnectionError, "Connection error!"},
            {&_RSInvalidCommunicationInterface, "Invalid communication interface!"},
            {&_RSPollDateTime, "Device polled at %s"},
            {&_RSWasInactive, "Inactive"},
            {&_RSDataOutOfDate, "Data from %s!"},
        });
    });
}

std::function<void(TThread&)> TDevice::FAnonymousThreadTerminated;

namespace {
std::mutex& PollingHooksLock() {
    static std::mutex lock;
    return lock;
}

TDevicePollingHooks& PollingHooks() {
    static TDevicePollingHooks hooks;
    return hooks;
}

// A copy, so that a hook runs without the lock.
TDevicePollingHooks CurrentPollingHooks() {
    // The lock covers only the copying. A hook that waits for a polling thread, or that installs
    // other hooks, would block if it ran under it.
    std::lock_guard lock(PollingHooksLock());
    return PollingHooks();
}
}  // namespace

void SetDevicePollingHooks(TDevicePollingHooks hooks) {
    std::lock_guard lock(PollingHooksLock());
    PollingHooks() = std::move(hooks);
}

// --- Device classes ------------------------------------------------------------------------------

std::vector<std::unique_ptr<TDeviceClassInfo>> GDeviceClasses;

void RegisterDeviceClass(TDeviceClassInfo deviceClass) {
    // Each record has its own allocation, so the pointers FindDeviceClass has handed out stay
    // valid while the vector grows. The list has no lock of its own.
    GDeviceClasses.push_back(std::make_unique<TDeviceClassInfo>(std::move(deviceClass)));
}

TDeviceClass FindDeviceClass(const TGUID& identifier) {
    // The first match wins, so a second class registered under the same identifier is never found.
    for (const auto& deviceClass : GDeviceClasses)
        if (deviceClass->DeviceType.Identifier == identifier) return deviceClass.get();
    return nullptr;
}

// --- Life cycle --------------------------------------------------------------------------------

TDevice::TDevice() : GUID(TGUID::Create()), FStore(CreateDeviceStore(*this)) {}

TDevice::~TDevice() {
    // Owners stop polling before they free a device (a destructor no longer reaches the
    // overrides of a derived class); this only keeps a forgotten one out of its thread.
    if (FDeviceCommunicationThread.load())
        if (const TDevicePollingHooks hooks = CurrentPollingHooks(); hooks.Remove) hooks.Remove(*this);
    // The parts go in a chosen order instead of the reverse order of declaration: the channels
    // first, then the views are told, and the store is released after both.
    Channels.clear();
    for (size_t i = VisualDelegates.size(); i > 0; --i)
        if (i <= VisualDelegates.size()) VisualDelegates[i - 1]->Deattach(this);
    VisualDelegates.clear();
    Notifications.clear();
    DeviceControlPopupMenu.reset();
    DeviceAdditionalPopupMenu.reset();
    FStore.reset();
    WriteStatisticSchedule.clear();
}

void TDevice::CreateDeviceControlPopupMenu() {
    DeviceControlPopupMenu = std::make_unique<TPopupMenu>();
    DeviceControlPopupMenu->OnPopup = [this] { DeviceControlPopupMenuPopup(); };
}

void TDevice::CreateDeviceAdditionalPopupMenu() {
    DeviceAdditionalPopupMenu = std::make_unique<TPopupMenu>();
    DeviceAdditionalPopupMenu->OnPopup = [this] { DeviceAdditionalPopupMenuPopup(); };
}

namespace {
// The copy watches Owner's objects at the positions Source watched in its own device.
std::unique_ptr<TNotification> CopyNotification(const TNotification& source, TDevice* owner) {
    const TNotificationClass* kind = FindNotificationClass(source.Identifier());
    // A notification kind that is not registered gives no copy, and Assign then leaves it out
    // without an error.
    if (!kind) return nullptr;
    auto copy = kind->Create(owner);
    copy->Assign(source);
    return copy;
}
}  // namespace

// Meant for a freshly created device: schedules, channels and notifications are appended to what
// is already there. GUID and CommunicationTerminal are not copied here, so the copy keeps its own
// identity and with it its own config and database file. Notifications come after the channels
// because a copy finds the objects it watches by their position in this device.
void TDevice::Assign(const TDevice& source) {
    Name = source.Name;
    TechNumber = source.TechNumber;
    PollPeriod = source.PollPeriod;
    WriteStatistic = source.WriteStatistic;
    WriteStatisticPattern = source.WriteStatisticPattern;
    WriteStatisticPeriod = source.WriteStatisticPeriod;
    for (const auto& schedule : source.WriteStatisticSchedule) {
        auto copy = std::make_unique<TSchedule>();
        copy->Assign(*schedule);
        WriteStatisticSchedule.push_back(std::move(copy));
    }
    Autostart = source.Autostart;
    Active = source.Active;
    for (const auto& channel : source.Channels) {
        auto copy = channel->NewInstance(this);
        copy->Assign(*channel);
        Channels.push_back(std::move(copy));
    }
    // Variables into channels copied after their formula bind now that every channel exists.
    RebindCalculatedVariablesOfCopy(*this, source);
    for (const auto& notification : source.Notifications)
        if (auto copy = CopyNotification(*notification, this)) Notifications.push_back(std::move(copy));
    DataExportMQTT = source.DataExportMQTT;
    DataExportMQTTQoS = source.DataExportMQTTQoS;
}

// --- Derived properties ------------------------------------------------------------------------

std::string TDevice::NameAndTechNumber() const {
    return Format("%s [%s]", Name, TechNumber);
}

std::string TDevice::ErrorAndWarningString() const {
    if (!ErrorString.empty() && !WarningString.empty()) return Format("%s | %s", ErrorString, WarningString);
    return ErrorString.empty() ? WarningString : ErrorString;
}

// Builds a new list on each call, channel by channel in their order. The pointers stay owned by
// the channels and last only as long as their parameters; the lists of measured and calculated
// parameters and of thresholds below are filtered from this one and keep its order.
std::vector<TParameter*> TDevice::Parameters() const {
    std::vector<TParameter*> result;
    for (const auto& channel : Channels)
        for (const auto& parameter : channel->Parameters) result.push_back(parameter.get());
    return result;
}

std::vector<TMeasuredParameter*> TDevice::MeasuredParameters() const {
    std::vector<TMeasuredParameter*> result;
    for (auto* parameter : Parameters())
        if (auto* measured = parameter->AsMeasured()) result.push_back(measured);
    return result;
}

std::vector<TCalculatedParameter*> TDevice::CalculatedParameters() const {
    std::vector<TCalculatedParameter*> result;
    for (auto* parameter : Parameters())
        if (auto* calculated = parameter->AsCalculated()) result.push_back(calculated);
    return result;
}

std::vector<TThreshold*> TDevice::Thresholds() const {
    std::vector<TThreshold*> result;
    for (auto* parameter : Parameters())
        for (const auto& threshold : parameter->Thresholds) result.push_back(threshold.get());
    return result;
}

std::string TDevice::CommentFieldName() const {
    return GUID.ToString() + "__comment";
}

// --- Lookups -----------------------------------------------------------------------------------

IGUIDAble* TDevice::FindObject(const TGUID& guid) {
    // Looks at the device, then its channels, then its parameters. Thresholds are not searched
    // here; FindThreshold does that.
    if (guid == GUID) return this;
    for (const auto& channel : Channels)
        if (channel->GUID() == guid) return channel.get();
    for (auto* parameter : Parameters())
        if (parameter->GUID() == guid) return parameter;
    return nullptr;
}

TThreshold* TDevice::FindThreshold(const TGUID& guid) const {
    for (auto* threshold : Thresholds())
        if (threshold->GUID() == guid) return threshold;
    return nullptr;
}

// Compares addresses and never follows the pointer, so null simply gives false. The device does
// not count as its own child.
bool TDevice::IsChild(const IGUIDAble* object) const {
    for (const auto& channel : Channels)
        if (channel.get() == object) return true;
    for (auto* parameter : Parameters())
        if (parameter == object) return true;
    return false;
}

bool TDevice::HasActiveNotificationsWithRecipients() const {
    return std::any_of(Notifications.begin(), Notifications.end(),
                       [](const auto& n) { return n->Active && n->HasRecipients(); });
}

bool TDevice::AtLeastOneInternalCalculatedParameter() const {
    return !InternalCalculatedParameters().empty();
}

std::vector<TCalculatedParameter*> TDevice::InternalCalculatedParameters() const {
    std::vector<TCalculatedParameter*> result;
    for (auto* parameter : CalculatedParameters())
        if (!parameter->HasExternalVariables()) result.push_back(parameter);
    return result;
}

// --- Files -------------------------------------------------------------------------------------

namespace {

// The folder below Parent, created with its missing parents.
std::string ForcedFolder(const std::string& parent, const char* name) {
    const std::string folder = JoinPath(parent, name);
    // Asking for a path has a side effect: ConfigFile and DatabaseFile create their folder if need
    // be, so callers can open the file straight away.
    ForceDirectories(folder);
    return folder;
}

}  // namespace

std::string TDevice::DevicesConfigDirectory() { return ForcedFolder(TPaths::ConfigFolder(), "devices"); }

std::string TDevice::ConfigFile() const {
    return JoinPath(DevicesConfigDirectory(), GUID.ToString() + ".ini");
}

std::string TDevice::DevicesDatabaseDirectory() { return ForcedFolder(TPaths::DataFolder(), "databases"); }

std::string TDevice::DatabaseFile() const {
    return JoinPath(DevicesDatabaseDirectory(), GUID.ToString() + ".sqlite3");
}

void TDevice::SaveDevice(const TDevice& device) {
    TMemIniFile ini(device.ConfigFile());
    // A terminal section may hold a broker password.
    ini.SetFileMode(0660);
    // The contents are built in memory first and reach the disk with UpdateFile, after the file
    // mode has been set.
    device.SaveDevice(ini);
    ini.UpdateFile();
}

void TDevice::SaveDevice(TCustomIniFile& ini) const {
    // Old sections have to go first, because LoadDevice reads numbered sections until one is
    // missing. If a device shrank from three channels to two, a leftover Channel2 would come back
    // on the next load.
    for (const auto& section : ini.ReadSections()) ini.EraseSection(section);
    // This names the device class, not the device: LoadDeviceFile picks the class by it. The
    // device's own GUID is not written, as it is the name of the file.
    ini.WriteGUID("Device", "Identifier", DeviceType().Identifier);
    ini.WriteString("Device", "Name", Name);
    ini.WriteString("Device", "TechNumber", TechNumber);
    if (Pollable()) ini.WriteInt64("Device", "PollPeriod", PollPeriod);
    if (Statisticable()) {
        ini.WriteBool("Device", "WriteStatistic", WriteStatistic);
        ini.WriteInteger("Device", "WriteStatisticPattern", static_cast<int32_t>(WriteStatisticPattern));
        ini.WriteInt64("Device", "WriteStatisticPeriod", WriteStatisticPeriod);
        for (size_t i = 0; i < WriteStatisticSchedule.size(); ++i)
            WriteStatisticSchedule[i]->SaveSchedule(ini, "Device", "WriteStatisticSchedule", int(i));
    }
    ini.WriteBool("Device", "Autostart", Autostart);
    ini.WriteBool("Device", "Active", Active);
    if (CommunicationTerminal) CommunicationTerminal->Save(ini, "CommunicationTerminal");
    for (size_t i = 0; i < Channels.size(); ++i) Channels[i]->SaveChannel(ini, Format("Channel%d", int(i)));
    for (size_t i = 0; i < Notifications.size(); ++i)
        Notifications[i]->SaveNotification(ini, Format("Notification%d", int(i)));
    ini.WriteBool("Device", "DataExportMQTT", DataExportMQTT);
    ini.WriteInteger("Device", "DataExportMQTTQoS", DataExportMQTTQoS);
}

// Expects a newly created device, since channels and notifications are appended. Most values pass
// the current member as the default, so a key missing from the file leaves what the constructor of
// the class has set.
void TDevice::LoadDevice(const TCustomIniFile& ini) {
    std::string stem = ExtractFileName(ini.FileName());
    if (stem.size() > 4 && SameText(stem.substr(stem.size() - 4), ".ini")) stem.resize(stem.size() - 4);
    TGUID fileGUID;
    // A GUID in braces takes 38 characters: 32 digits, 4 hyphens and 2 braces. A file with any
    // other name still loads, but under a new GUID, so the device then uses another config and
    // database file.
    GUID = stem.size() == 38 && TryStringToGUID(stem, fileGUID) ? fileGUID : TGUID::Create();

    Name = ini.ReadString("Device", "Name", Name);
    TechNumber = ini.ReadString("Device", "TechNumber", TechNumber);
    // Has to be read before WriteStatisticPeriod, whose fallback for older files multiplies by it:
    // 5 polls at a period of 1000 become 5000.
    PollPeriod = ini.ReadInt64("Device", "PollPeriod", PollPeriod);
    WriteStatistic = ini.ReadBool("Device", "WriteStatistic", WriteStatistic);
    if (ini.ValueExists("Device", "WriteStatisticPattern"))
        WriteStatisticPattern = static_cast<TWriteStatisticPattern>(
            ini.ReadInteger("Device", "WriteStatisticPattern", static_cast<int32_t>(WriteStatisticPattern)));
    if (ini.ValueExists("Device", "WriteStatisticPeriod"))
        WriteStatisticPeriod = ini.ReadInt64("Device", "WriteStatisticPeriod", WriteStatisticPeriod);
    else  // earlier versions stored every how many polls a row was written
        WriteStatisticPeriod = int64_t(ini.ReadInteger("Device", "WriteStatisticPatternEveryXValue", 0)) * PollPeriod;
    LoadSchedules(WriteStatisticSchedule, ini, "Device", "WriteStatisticSchedule");
    Autostart = ini.ReadBool("Device", "Autostart", Autostart);
    Active = ini.ReadBool("Device", "Active", Active);

    // The terminal reads its own section through a writable INI interface; it writes nothing.
    CommunicationTerminal =
        TCommunicationTerminal::LoadCommunicationTerminal(const_cast<TCustomIniFile&>(ini), "CommunicationTerminal");

    // Loading stops at the first gap in the numbers: with Channel0, Channel1 and Channel3 present,
    // two channels are loaded. Channels come before notifications so that the watched objects
    // exist by then.
    for (int i = 0; ini.SectionExists(Format("Channel%d", i)); ++i) {
        auto channel = std::make_unique<TChannel>(this);
        channel->LoadChannel(ini, Format("Channel%d", i));
        Channels.push_back(std::move(channel));
    }
    for (int i = 0; ini.SectionExists(Format("Notification%d", i)); ++i) {
        const std::string section = Format("Notification%d", i);
        const TNotificationClass* kind = FindNotificationClass(ini.ReadGUID(section, "Identifier", TGUID{}));
        // An unknown kind is skipped and the loop goes on, so one such section does not hide the
        // notifications after it. The next save erases it, because sections are rewritten from the
        // loaded objects.
        if (!kind) continue;
        auto notification = kind->Create(this);
        notification->LoadNotification(ini, section);
        Notifications.push_back(std::move(notification));
    }
    DataExportMQTT = ini.ReadBool("Device", "DataExportMQTT", DataExportMQTT);
    DataExportMQTTQoS = ini.ReadInteger("Device", "DataExportMQTTQoS", DataExportMQTTQoS);
}

// Loads the configuration without touching the database. Gives null when no registered class has
// the identifier in the file; LoadDevice below adds the database to this.
std::unique_ptr<TDevice> TDevice::LoadDeviceFile(const std::string& fileName) {
    TMemIniFile ini(fileName);
    const TDeviceClass deviceClass = FindDeviceClass(ini.ReadGUID("Device", "Identifier", TGUID{}));
    if (!deviceClass) return nullptr;
    std::unique_ptr<TDevice> device = deviceClass->Create();
    device->LoadDevice(ini);
    return device;
}

void TDevice::InitializeDatabaseJournalled() {
    // A database that cannot be opened is journalled and the device stays usable for its
    // configuration. Exceptions not derived from std::exception pass through to the caller.
    try {
        InitializeDatabase();
    } catch (const std::exception& e) {
        if (GJournal) JournalDeviceDatabaseInitializationException(*GJournal, this, e.what());
    }
}

std::unique_ptr<TDevice> TDevice::LoadDevice(const std::string& fileName) {
    std::unique_ptr<TDevice> device = LoadDeviceFile(fileName);
    if (device) device->InitializeDatabaseJournalled();
    return device;
}

void TDevice::DeleteUsersConfigFiles() const {
    DeleteObjectUsersConfigFiles(GUID);
    for (const auto& channel : Channels) channel->DeleteUsersConfigFiles();
}

// --- Database ----------------------------------------------------------------------------------


std::shared_ptr<void> TDevice::BeginBackgroundTask() {
    // Returns a token that frees nothing: its deleter only lowers the counter once the last copy
    // is gone. Should creating the shared_ptr raise, the standard has it call the deleter, so the
    // count stays right. The device must outlive its tokens.
    ++FBackgroundTasks;
    return std::shared_ptr<void>(static_cast<void*>(this), [this](void*) { --FBackgroundTasks; });
}

void TDevice::CancelBackgroundTasks() {
    // Set before the wait so that running tasks can see it. The loop ends when the last token is
    // released, so a caller that holds a token itself would wait for ever. The flag stays set
    // afterwards.
    FBackgroundTasksCancelled = true;
    // The tasks end through their progress checks; their last calls into the main thread run here.
    while (FBackgroundTasks.load() > 0) TThread::CheckSynchronize(10);
}

void TDevice::InitializeDatabase() {
    Store().Initialize();
}

// --- Download sessions -----------------------------------------------------------------------------

namespace {
// The innermost session of this thread. Sessions form a chain through FPrevious, so they must end
// on the thread that began them, in reverse order.
thread_local TDeviceDownloadSession* GCurrentDownloadSession = nullptr;
}  // namespace

TDeviceDownloadSession::TDeviceDownloadSession(TDevice& device) : FDevice(device), FPrevious(GCurrentDownloadSession) {
    // Without an open database the session exists but has no transaction: Active is false, and
    // Commit and Rollback do nothing. If opening the transaction raises, the thread's chain is
    // still untouched, because it is changed only in the next step.
    if (device.Store().Connected()) FTransaction = device.Store().BeginDownloadSession();
    GCurrentDownloadSession = this;
}

TDeviceDownloadSession::~TDeviceDownloadSession() {
    try {
        // Leaving the scope without a Commit undoes the work. The exception is swallowed because
        // one that left a destructor would end the program, and the chain below still has to be
        // restored.
        Rollback();
    } catch (...) {
        // Closing the connection drops an unfinished transaction anyway.
    }
    GCurrentDownloadSession = FPrevious;
}

TDeviceDownloadSession* TDeviceDownloadSession::Current(const TDevice& device) {
    // Walks from the innermost session outwards, so sessions of several devices can be nested:
    // with A opened before B, a search for A steps over B. Sessions of other threads are not seen.
    for (TDeviceDownloadSession* s = GCurrentDownloadSession; s; s = s->FPrevious)
        if (&s->FDevice == &device) return s;
    return nullptr;
}

bool TDeviceDownloadSession::Active() const { return FTransaction && FTransaction->Active(); }

void TDeviceDownloadSession::Commit() {
    if (FTransaction) FTransaction->Commit();
}

void TDeviceDownloadSession::Rollback() {
    if (FTransaction) FTransaction->Rollback();
}

void TDevice::DropColumns() {
    for (auto& channel : Channels) channel->DropColumns();
}

void TDevice::JournalParameterThresholdViolated(TParameter* parameter, TThreshold* threshold) {
    if (GJournal) varno::JournalParameterThresholdViolated(*GJournal, parameter, threshold);
}

void TDevice::JournalParameterThresholdNormalized(TParameter* parameter, TThreshold* threshold) {
    if (GJournal) varno::JournalParameterThresholdNormalized(*GJournal, parameter, threshold);
}

// --- Views -------------------------------------------------------------------------------------

namespace {
void Remove(std::vector<IVisualDelegate*>& list, IVisualDelegate* delegate) {
    // Takes out every occurrence, so a view registered twice is gone after one call; a view that
    // is not in the list changes nothing.
    list.erase(std::remove(list.begin(), list.end(), delegate), list.end());
}

void RemoveFromChannel(TChannel& channel, IVisualDelegate* delegate) {
    Remove(channel.VisualDelegates, delegate);
    for (auto& parameter : channel.Parameters) Remove(parameter->VisualDelegates, delegate);
}
}  // namespace

void RemoveVisualDelegate(IGUIDAble* obj, IVisualDelegate* delegate) {
    // Works downwards from the object: a device also clears its channels and their parameters, a
    // channel its parameters. The view itself is not called, and a null or any other kind of
    // object is ignored.
    if (auto* device = dynamic_cast<TDevice*>(obj)) {
        Remove(device->VisualDelegates, delegate);
        for (auto& channel : device->Channels) RemoveFromChannel(*channel, delegate);
    } else if (auto* channel = dynamic_cast<TChannel*>(obj)) {
        RemoveFromChannel(*channel, delegate);
    } else if (auto* parameter = dynamic_cast<TParameter*>(obj)) {
        Remove(parameter->VisualDelegates, delegate);
    }
}

}  // namespace varno

namespace varno {

// --- Device lock -------------------------------------------------------------------------------

TDeviceLock::TDeviceLock(const TDevice& device) : FLock(device.DeviceLock()) {
    // A worker thread can simply block. The main thread may not: it keeps running the calls queued
    // for it between attempts, since the holder may give up the lock only after one of them has
    // finished.
    if (!TThread::IsMainThread()) {
        FLock.lock();
        return;
    }
    // The holder may be a polling thread waiting for the main thread to run a view update.
    while (!FLock.try_lock()) TThread::CheckSynchronize(1);
}

TDeviceLock::~TDeviceLock() {
    FLock.unlock();
}

TPolledStateRead::TPolledStateRead(const TDevice& device) : FLock(device.DeviceLock(), std::defer_lock) {
    // Never waits. FStill is true either because a polling thread holds the lock while it waits
    // for the main thread, so the state cannot move, or because the lock was free and is now held
    // by this object. Otherwise it is false and the caller must not count on a steady state.
    FStill = device.PolledStateHeldForMainThread() || FLock.try_lock();
}

// --- Polling control ---------------------------------------------------------------------------

void TDevice::StartPolling() {
    // Without an installed hook this does nothing, so devices can be created and configured
    // without the polling layer.
    if (const TDevicePollingHooks hooks = CurrentPollingHooks(); hooks.Start) hooks.Start(*this);
}

void TDevice::StopPolling() {
    if (const TDevicePollingHooks hooks = CurrentPollingHooks(); hooks.Stop) hooks.Stop(*this);
}

// True only for a pollable device whose terminal offers one of these four interfaces. A missing
// terminal gives false, because casting null yields null. FinishPoll uses this to decide whether
// the age of the data is worth a warning.
bool TDevice::CanDataBeOutdated() const {
    if (!Pollable()) return false;
    const ICommunicationTerminal* terminal = CommunicationTerminal.get();
    return dynamic_cast<const ICommunicationTerminalKivInternal*>(terminal) ||
           dynamic_cast<const ICommunicationTerminalKivMQTT*>(terminal) ||
           dynamic_cast<const ICommunicationTerminalKivEthernet*>(terminal) ||
           dynamic_cast<const ICommunicationTerminalVarnoPassiveJSON*>(terminal);
}

void TDevice::OnStartPoll() {
    if (GJournal) JournalDevicePollStarted(*GJournal, this, CurrentUser());
    LastPoll = 0;
    // Reset so that a wait for the first poll refers to this run; FinishPoll sets it again.
    FirstPollEvent.ResetEvent();
    FCurrentDataTimestamp = 0;
    PollCounter = 0;
    Store().SetNextDatabaseWrite(NowDateTime());
    // Texts and counters of an earlier run are dropped, so that its tolerance counts and last
    // events do not affect the first polls of this one.
    DropErrors();
    DropNotifications();
    DropThresholds();
    // A formula that does not compile is reported once the export is connected: the device
    // polls all the same, and its export must not be lost for the run.
    std::exception_ptr formulaError;
    try {
        PrepareCalculatedParameters(*this);
    } catch (...) {
        formulaError = std::current_exception();
    }
    IDevicePublisher* publisher = DevicePublisher();
    // The flag pairs each Acquire with one Leave: a second start without an end in between does
    // not acquire again.
    if (DataExportMQTT && publisher && !FMQTTExporterAcquired) {
        publisher->Acquire();
        FMQTTExporterAcquired = true;
    }
    SynchronizedUpdateVisualDelegates();
    // Raised last, when the publisher is held and the views are up to date; the caller still
    // learns of the bad formula.
    if (formulaError) std::rethrow_exception(formulaError);
}

void TDevice::OnEndPoll() {
    if (GJournal) JournalDevicePollStopped(*GJournal, this, CurrentUser());
    // Goes by the flag and not by DataExportMQTT, so the publisher is released even if the export
    // was switched off during the run.
    if (FMQTTExporterAcquired) {
        FMQTTExporterAcquired = false;
        if (IDevicePublisher* publisher = DevicePublisher()) publisher->Leave();
    }
    SynchronizedUpdateVisualDelegates();
}

// --- Errors and warnings -----------------------------------------------------------------------

void TDevice::AppendErrorString(const std::string& text) {
    if (!ErrorString.empty()) ErrorString += " + ";
    ErrorString += text;
}

void TDevice::AppendWarningString(const std::string& text) {
    if (!WarningString.empty()) WarningString += " + ";
    WarningString += text;
}

void TDevice::Panic(const std::string& text) {
    // The old texts are dropped first, so the new one replaces them instead of being appended.
    // Error is set afterwards because DropErrors clears it. Each channel then receives the same
    // text.
    DropErrors();
    DropWarnings();
    Error = true;
    ErrorString = text;
    for (auto& channel : Channels) channel->Panic(text);
}

void TDevice::DropErrors() {
    Error = false;
    ErrorString.clear();
    for (auto& channel : Channels) channel->DropErrors();
}

void TDevice::DropWarnings() {
    WarningString.clear();
    for (auto& channel : Channels) channel->DropWarnings();
}

void TDevice::DropNotifications() {
    for (auto& notification : Notifications) {
        notification->FToleranceCounter = 0;
        notification->FLastEvent = 0;
        notification->FNotifyWhenNormalized = false;
    }
}

void TDevice::DropThresholds() {
    for (auto& channel : Channels) channel->DropThresholds();
}

// --- One poll ----------------------------------------------------------------------------------

namespace {

// The texts of the objects whose text is not empty; few objects have one at a time.
using TTextSnapshot = std::vector<std::pair<const void*, std::string>>;

// Keeps the non-empty texts keyed by the address of their object, so a snapshot is of use only
// while these objects live, which is within one poll. The callable must return a reference to the
// member, as text is bound without a copy.
template <typename Text>
void TakeSnapshot(const TDevice& device, TTextSnapshot& snapshot, Text text) {
    snapshot.clear();
    if (const std::string& t = text(device); !t.empty()) snapshot.emplace_back(&device, t);
    for (const auto& channel : device.Channels) {
        if (const std::string& t = text(*channel); !t.empty()) snapshot.emplace_back(channel.get(), t);
        for (const auto& parameter : channel->Parameters)
            if (const std::string& t = text(*parameter); !t.empty()) snapshot.emplace_back(parameter.get(), t);
    }
}

const std::string& SnapshotText(const TTextSnapshot& snapshot, const void* object) {
    // Static because a reference is returned. An object without an entry had an empty text when
    // the snapshot was taken.
    static const std::string empty;
    for (const auto& [key, text] : snapshot)
        if (key == object) return text;
    return empty;
}

// Which writer a change of one object's text calls: none, the new-text one or the changed one.
enum class TTextChange { None, Appeared, Changed };

TTextChange TextChange(const std::string& before, const std::string& now) {
    // From empty to "A" is Appeared; from "A" to "B", and also from "A" back to empty, is Changed.
    // An error that stays the same over many polls is None and is written once.
    if (before.empty() && !now.empty()) return TTextChange::Appeared;
    return before == now ? TTextChange::None : TTextChange::Changed;
}

}  // namespace

void TDevice::PollDevice() {
    // The plain form of a poll, with its three steps in a row on one thread. A caller that runs
    // the steps itself has to keep this order and pass each result on to the next.
    FinishPoll(UpdateViewsAtPollStart(BeginPoll()));
}

std::exception_ptr TDevice::UpdateViewsAtPollStart(std::exception_ptr failure) {
    // A failure of the first step passes through and the views are left alone; FinishPoll raises
    // it in the end.
    if (failure) return failure;
    try {
        SynchronizedUpdateVisualDelegates();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Returns a failure instead of raising it, because PollInProcess is already set and only
// FinishPoll clears it. FinishPoll must therefore follow in any case.
std::exception_ptr TDevice::BeginPoll() {
    ++PollCounter;
    PollInProcess = true;
    try {
        // Taken before the texts are dropped; afterwards each lasting error would look new and be
        // journalled on every poll.
        TakeSnapshot(*this, FPollErrors, [](const auto& o) -> const std::string& { return o.ErrorString; });
        TakeSnapshot(*this, FPollWarnings, [](const auto& o) -> const std::string& { return o.WarningString; });
        DropErrors();
        DropWarnings();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void TDevice::FinishPoll(std::exception_ptr failure, IPollCompanion* companion) {
    // The snapshots go whatever happens from here on.
    struct TRelease {
        TDevice& Device;
        ~TRelease() {
            Device.FPollErrors.clear();
            Device.FPollWarnings.clear();
        }
    } release{*this};
    const TTextSnapshot& errors = FPollErrors;
    const TTextSnapshot& warnings = FPollWarnings;
    // The inner handler notes the time of the attempt and the outer one ends the poll, so a failed
    // poll also updates LastPoll and wakes whoever waits for the first poll. After the rethrow,
    // journalling, thresholds and the view update are skipped.
    try {
        try {
            if (failure) std::rethrow_exception(failure);
            const int64_t now = NowUnixMsWholeSecond();
            // Preset to the time of this poll. ReadDevice can put the real time of its data here,
            // and the check for old data below relies on that.
            FCurrentDataTimestamp = now;
            FDatabaseTimestamp = FCurrentDataTimestamp;
            Error = !ReadDevice();
            // Covers a ReadDevice that returns false without giving a reason.
            if (Error && ErrorString.empty()) ErrorString = _RSConnectionError();
            // Data is old when it lags by more than one poll period: with now at 10000 and a
            // period of 1000, a timestamp of 9000 passes and 8999 gives the warning. The strict
            // comparison spares data that is exactly one period old.
            if (!Error && CanDataBeOutdated() && now - PollPeriod > FCurrentDataTimestamp) {
                // Rounded to the nearest whole second for the text only: 8600 ms is shown as 9000
                // ms, 8400 as 8000. The timestamp itself is not changed.
                const int64_t dataTime = int64_t(std::llround(double(FCurrentDataTimestamp) / 1000.0)) * 1000;
                if (!WarningString.empty()) WarningString += " + ";
                WarningString += Format(_RSDataOutOfDate(), FormatDateTime("dd.mm.yyyy hh:nn:ss", dataTime));
            }
            // Runs after the read because formulas work on fresh values, and also after a read
            // that returned false, as some parameters may still have been read.
            ProceedCalculatedVariables();
        } catch (...) {
            LastPoll = NowUnixMsWholeSecond();
            throw;
        }
        LastPoll = NowUnixMsWholeSecond();
    } catch (...) {
        PollInProcess = false;
        FirstPollEvent.SetEvent();
        throw;
    }
    PollInProcess = false;
    // Set after LastPoll and PollInProcess, so a thread woken by it finds the poll finished.
    FirstPollEvent.SetEvent();

    if (GJournal) {
        TJournal& journal = *GJournal;
        // Errors of every object first, then warnings, each the device, then each channel
        // followed by its parameters.
        auto pass = [&](const TTextSnapshot& snapshot, bool warning) {
            // Generic over the object type, so one piece of code serves devices, channels and
            // parameters. It compares the text from before the poll with the present one and calls
            // the matching writer, or none.
            auto report = [&](const auto* object, const std::string& now, auto appeared, auto changed) {
                switch (TextChange(SnapshotText(snapshot, object), now)) {
                    case TTextChange::Appeared: appeared(journal, object); break;
                    case TTextChange::Changed: changed(journal, object); break;
                    case TTextChange::None: break;
                }
            };
            report(this, warning ? WarningString : ErrorString,
                   warning ? &JournalDeviceWarning : &JournalDeviceError,
                   warning ? &JournalDeviceWarningChanged : &JournalDeviceErrorChanged);
            for (const auto& channel : Channels) {
                const TChannel* c = channel.get();
                report(c, warning ? c->WarningString : c->ErrorString,
                       warning ? &JournalChannelWarning : &JournalChannelError,
                       warning ? &JournalChannelWarningChanged : &JournalChannelErrorChanged);
                for (const auto& parameter : channel->Parameters) {
                    const TParameter* p = parameter.get();
                    report(p, warning ? p->WarningString : p->ErrorString,
                           warning ? &JournalParameterWarning : &JournalParameterError,
                           warning ? &JournalParameterWarningChanged : &JournalParameterErrorChanged);
                }
            }
        };
        pass(errors, false);
        pass(warnings, true);
    }
    // Comes after the calculated values, so thresholds on calculated parameters are judged by this
    // poll's results.
    for (auto* threshold : Thresholds()) threshold->Proceed();
    if (!companion) {
        SynchronizedUpdateVisualDelegates();
        return;
    }
    // Prepare runs on the polling thread, outside the main thread. InMainThread then shares a
    // single Synchronize call with the view update, which saves a second wait for the main thread.
    companion->Prepare();
    SynchronizeHeld([this, companion] {
        std::exception_ptr own;
        try {
            UpdateVisualDelegates();
        } catch (...) {
            // Kept back so that the companion still gets its turn when a view raises; the
            // exception goes on afterwards.
            own = std::current_exception();
        }
        companion->InMainThread();
        if (own) std::rethrow_exception(own);
    });
}

void TDevice::ProceedCalculatedVariables() {
    for (auto* calculated : CalculatedParameters()) calculated->CalculateValue();
}

// --- Export and notifications ------------------------------------------------------------------

bool TDevice::MQTTDataExportAllowed() const {
    // A device read from a broker is never published back to that broker.
    const ICommunicationTerminal* terminal = CommunicationTerminal.get();
    // A terminal that does not read from a broker cannot cause a loop, and neither can a device
    // without one, since the cast of null fails.
    if (!dynamic_cast<const ICommunicationTerminalKivMQTT*>(terminal)) return true;
    const auto* remote = dynamic_cast<const TCommunicationTerminalKivMQTT*>(terminal);
    // A terminal that does not name its broker may be reading the exporter's own.
    if (!remote) return false;
    const IDevicePublisher* publisher = DevicePublisher();
    if (!publisher) return true;
    // Compares host and port, so a device read from one broker may still be exported to another.
    return !publisher->PublishesTo(remote->Host, remote->Port);
}

void TDevice::PollStored() {
    // Concerns only a device fed through the internal terminal, which is told that the row is
    // stored; for other terminals nothing happens.
    if (auto* terminal = dynamic_cast<TCommunicationTerminalKivInternal*>(CommunicationTerminal.get()))
        terminal->SourceDataStored();
}

void TDevice::ProceedDataExport() {
    if (!DataExportMQTT) return;
    IDevicePublisher* publisher = DevicePublisher();
    // Decided here, so that the publisher never asks the device back.
    if (publisher && MQTTDataExportAllowed()) publisher->ExportDevice(*this);
}

void TDevice::ProceedNotifications() {
    for (auto& notification : Notifications) notification->Proceed();
}

// --- Views -------------------------------------------------------------------------------------

void TDevice::SynchronizedAttachVisualDelegates() {
    TThread::Synchronize([this] {
        // Walks by index and reads the size anew each time, because a view may add to the list
        // when called and that would invalidate iterators.
        for (size_t i = 0; i < VisualDelegates.size(); ++i) VisualDelegates[i]->Attach(this);
        for (auto& channel : Channels) channel->SynchronizedAttachVisualDelegates();
    });
}

void TDevice::SynchronizedUpdateVisualDelegates() {
    SynchronizeHeld([this] { UpdateVisualDelegates(); });
}

void TDevice::SynchronizeHeld(const std::function<void()>& update) {
    // Holding the lock during the wait keeps the polled state still while the main thread draws.
    // The lock is only tried: if someone else has it, waiting here could block both sides, so the
    // update then runs without it.
    std::unique_lock held(FDeviceLock, std::try_to_lock);
    TThread::Synchronize([&] {
        // Without the lock nothing may be marked, as TPolledStateRead would take a state that can
        // still change for a steady one.
        if (!held.owns_lock()) return update();
        struct TMark {
            int& Count;
            // Runs also when a view raises. The count is raised and lowered in the main thread
            // alone, so a plain int will do, and nested updates do not end each other's mark.
            ~TMark() { --Count; }
        } mark{++FHeldForMainThread};
        update();
    });
}

// Must run in the main thread, as it calls the views directly; SynchronizeHeld brings it there.
// The device's own views are updated before those of its channels.
void TDevice::UpdateVisualDelegates() {
    TDeviceUpdatePass pass;
    for (size_t i = 0; i < VisualDelegates.size(); ++i) VisualDelegates[i]->Update(this);
    for (auto& channel : Channels) channel->SynchronizedUpdateVisualDelegates();
}

void TDevice::SynchronizedRemoveForeverVisualDelegates() {
    TThread::Synchronize([this] {
        // Starts again from the front each time instead of iterating, because RemoveForever may
        // itself take the view, or several, out of the list.
        while (!VisualDelegates.empty()) {
            IVisualDelegate* first = VisualDelegates.front();
            first->RemoveForever(this);
            // A view that stays in the list would be asked for ever.
            if (!VisualDelegates.empty() && VisualDelegates.front() == first) VisualDelegates.erase(VisualDelegates.begin());
        }
        for (auto& channel : Channels) channel->SynchronizedRemoveForeverVisualDelegates();
    });
}

}  // namespace varno
