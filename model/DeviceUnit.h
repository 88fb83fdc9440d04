// The device object, base of every device class: identity, settings, channels, terminal,
// notification rules, menus of device actions, its configuration file devices/<GUID>.ini and its
// measurement database databases/<GUID>.sqlite3.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/DateTimeUnit.h"
#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/ThreadUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DeviceStoreUnit.h"
#include "model/DeviceTypeUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/ParameterUnit.h"
#include "model/ScheduleUnit.h"
#include "model/ThresholdUnit.h"
#include "core/UserInteractionUnit.h"

namespace varno {

class TMeasuredParameter;
class TCalculatedParameter;
class TCommunicationTerminal;
class TNotification;
class TSQLiteBackup;
class TDeviceCommunicationThread;

RESOURCESTRING(_RSConnectionError, "Ошибка связи!");
RESOURCESTRING(_RSInvalidCommunicationInterface, "Некорректный интерфейс связи!");
RESOURCESTRING(_RSPollDateTime, "Опрос прибора от %s");
RESOURCESTRING(_RSWasInactive, "Неактивен");
RESOURCESTRING(_RSDataOutOfDate, "Данные от %s!");

// English texts of the device module; safe to call more than once.
void RegisterDeviceStrings();

class TDevice : public IGUIDAble {
public:
    enum class TWriteStatisticPattern : int32_t { wspAll = 0, wspEveryX = 1, wspBySchedule = 2 };

    TDevice();
    ~TDevice() override;
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;

    // Devices are made through this (or a class's Create), never by a bare constructor: the
    // menus are built by virtual calls once the object is complete.
    template <typename T>
    static std::unique_ptr<T> Create() {
        auto device = std::make_unique<T>();
        device->CreateDeviceControlPopupMenu();
        device->CreateDeviceAdditionalPopupMenu();
        return device;
    }

    TGUID GetGUID() const override { return GUID; }

    TGUID GUID;
    std::string Name;
    std::string TechNumber;
    int64_t PollPeriod = 0;
    // Unix ms UTC of the end of the last poll; 0 before the first poll. Windows read it at any
    // time, as they read PollInProcess.
    std::atomic<int64_t> LastPoll{0};
    bool WriteStatistic = false;
    TWriteStatisticPattern WriteStatisticPattern = TWriteStatisticPattern::wspAll;
    int64_t WriteStatisticPeriod = 0;
    TScheduleList WriteStatisticSchedule;
    bool Autostart = false;
    bool Active = true;
    std::atomic<bool> PollInProcess{false};
    int32_t PollCounter = 0;
    TEvent FirstPollEvent{true, false};
    bool Error = false;
    std::string ErrorString;
    std::string WarningString;
    std::shared_ptr<TCommunicationTerminal> CommunicationTerminal;
    std::vector<std::unique_ptr<TChannel>> Channels;
    std::vector<IVisualDelegate*> VisualDelegates;
    std::unique_ptr<TPopupMenu> DeviceControlPopupMenu;
    std::unique_ptr<TPopupMenu> DeviceAdditionalPopupMenu;
    std::vector<std::unique_ptr<TNotification>> Notifications;
    bool DataExportMQTT = false;
    int32_t DataExportMQTTQoS = 0;

    // End-of-thread handler of every background task a device command starts.
    static std::function<void(TThread&)> FAnonymousThreadTerminated;

    // Unix ms UTC the current values stand for; 0 when there are none.
    int64_t CurrentDataTimestamp() const { return FCurrentDataTimestamp; }
    // Unix ms UTC under which the current values are stored; the store's decision may move it.
    int64_t DatabaseTimestamp() const { return FDatabaseTimestamp; }
    void SetDatabaseTimestamp(int64_t unixMs) { FDatabaseTimestamp = unixMs; }

    // The device's database: its connection, table, stored rows and period reads.
    IDeviceStore& Store() const { return *FStore; }

    // --- Virtual operations ---
    virtual void CreateDeviceControlPopupMenu();
    virtual void CreateDeviceAdditionalPopupMenu();
    virtual bool IsFixed() const { return false; }
    virtual bool ReadDevice() = 0;
    virtual void OnCommunicationTerminalChanged() {}
    // Called when the device enters and leaves a polling thread.
    virtual void OnStartPoll();
    virtual void OnEndPoll();
    virtual void DeviceControlPopupMenuPopup() {}
    virtual void DeviceAdditionalPopupMenuPopup() {}
    // Clears Ini and writes the whole configuration.
    virtual void SaveDevice(TCustomIniFile& ini) const;
    virtual void LoadDevice(const TCustomIniFile& ini);
    // Opens the database and creates its table (Store().Initialize); a class that has no
    // database yet overrides it.
    virtual void InitializeDatabase();
    // Features: the chosen model row's options; drivers build their channels from them.
    virtual void BuildDevice(const TDeviceFeatures& features = {}) { (void)features; }
    // Copies the settings, appending copies of Source's schedules, channels and notifications.
    virtual void Assign(const TDevice& source);
    // Class functions: the same for every object of a class.
    virtual bool Pollable() const { return true; }
    // TerminalClass: the class name of the terminal the period is meant for.
    virtual int32_t MinimalPollPeriod(const std::string& terminalClass = {}) const {
        (void)terminalClass;
        return Pollable() ? 1000 : 0;
    }
    virtual bool Statisticable() const { return true; }
    virtual std::vector<TDeviceAlias> DeviceAliases() const = 0;
    virtual TDeviceType DeviceType() const = 0;
    bool DeviceWithCommunicationTerminal() const { return !DeviceType().CommunicationTerminals.empty(); }

    // --- Poll cycle ---
    // Main thread only. Starting a polled device changes nothing; Active is not tested here.
    virtual void StartPolling();
    virtual void StopPolling();
    // True while a polling thread holds the device; safe from any thread.
    virtual bool IsExchangeUp() const { return FDeviceCommunicationThread.load() != nullptr; }
    // The polling thread that holds the device; nullptr when it is not polled.
    TDeviceCommunicationThread* DeviceCommunicationThread() const { return FDeviceCommunicationThread.load(); }
    // The terminal hands over values measured before the poll.
    bool CanDataBeOutdated() const;

    // For drivers inside ReadDevice: " + " joins a second text to the first.
    void AppendErrorString(const std::string& text);
    void AppendWarningString(const std::string& text);
    // Drops errors and warnings and puts the device and its channels in error with Text.
    void Panic(const std::string& text);
    void DropErrors();
    void DropWarnings();
    void DropNotifications();
    void DropThresholds();

    // One poll; the caller holds the device's lock. A failure reaches the caller once LastPoll,
    // PollInProcess and FirstPollEvent are set.
    void PollDevice();

    // What a polling thread sends to the main thread in the same call as a poll's last view
    // update, so that one wake of the main thread serves the end of one poll and the start of
    // the next device's.
    class IPollCompanion {
    public:
        // In the polling thread, just before the call is handed over.
        virtual void Prepare() = 0;
        // In the main thread, right after this device's views, whatever they raised.
        virtual void InMainThread() noexcept = 0;

    protected:
        ~IPollCompanion() = default;
    };
    // PollDevice in parts: BeginPoll runs the steps before the first view update and returns
    // what they raised; UpdateViewsAtPollStart runs that update unless Failure is set and
    // returns Failure or what the update raised; FinishPoll runs the rest, given that, and
    // sends Companion with the last view update.
    std::exception_ptr BeginPoll();
    std::exception_ptr UpdateViewsAtPollStart(std::exception_ptr failure);
    void FinishPoll(std::exception_ptr failure, IPollCompanion* companion = nullptr);
    void ProceedCalculatedVariables();
    // After the poll's rows are in the device's store: a client of a data source lets the source
    // forget the packets the poll took.
    void PollStored();
    // Hands the device to the publisher when export is on and allowed; the publisher only sends.
    void ProceedDataExport();
    bool MQTTDataExportAllowed() const;
    void ProceedNotifications();

    // The views of the device and of everything below it, called in the main thread; the
    // calling thread waits for them.
    void SynchronizedAttachVisualDelegates();
    void SynchronizedUpdateVisualDelegates();
    void SynchronizedRemoveForeverVisualDelegates();
    // The views' update itself, in the main thread.
    void UpdateVisualDelegates();

    // Background tasks (downloads, imports, synchronisations, recalculation). A task takes the
    // token in the main thread before its thread starts and drops it when its body ends; a
    // deletion cancels the tasks and waits, in the main thread, until none holds a token.
    std::shared_ptr<void> BeginBackgroundTask();
    bool BackgroundTasksCancelled() const { return FBackgroundTasksCancelled.load(); }
    void CancelBackgroundTasks();

    // The device's re-entrant lock: held by its polling thread around the poll, the store, the
    // export and the notifications, and by readers of its documents. Take it with TDeviceLock.
    std::recursive_timed_mutex& DeviceLock() const { return FDeviceLock; }
    // Main thread: whether it runs the view update of a thread that holds the device's lock, so
    // that what a poll writes stays still meanwhile (see TPolledStateRead).
    bool PolledStateHeldForMainThread() const { return FHeldForMainThread > 0; }

    // --- Derived properties ---
    std::string NameAndTechNumber() const;
    std::string ErrorAndWarningString() const;
    std::vector<TParameter*> Parameters() const;
    std::vector<TMeasuredParameter*> MeasuredParameters() const;
    std::vector<TCalculatedParameter*> CalculatedParameters() const;
    std::vector<TThreshold*> Thresholds() const;
    std::string CommentFieldName() const;

    // --- Lookups ---
    IGUIDAble* FindObject(const TGUID& guid);
    TThreshold* FindThreshold(const TGUID& guid) const;
    bool IsChild(const IGUIDAble* object) const;
    bool HasActiveNotificationsWithRecipients() const;
    bool AtLeastOneInternalCalculatedParameter() const;
    // The calculated parameters the device can compute from its own rows, in parameter order.
    std::vector<TCalculatedParameter*> InternalCalculatedParameters() const;

    // --- Files ---
    // <config folder>/devices, created when missing.
    static std::string DevicesConfigDirectory();
    std::string ConfigFile() const;
    // <data folder>/databases, created when missing.
    static std::string DevicesDatabaseDirectory();
    std::string DatabaseFile() const;
    // Writes Device's configuration file whole. File errors reach the caller.
    static void SaveDevice(const TDevice& device);
    // The device a configuration file describes, created through its registered class; nullptr
    // when the class is not registered. A broken channel or parameter section raises; a database
    // that fails to open is journalled and the device is returned without one.
    static std::unique_ptr<TDevice> LoadDevice(const std::string& fileName);
    // LoadDevice without the database, for a caller that opens many at once.
    static std::unique_ptr<TDevice> LoadDeviceFile(const std::string& fileName);
    // InitializeDatabase, journalling a failure instead of raising it.
    void InitializeDatabaseJournalled();
    // Removes the per-user view settings files of the device, then of its channels.
    void DeleteUsersConfigFiles() const;

    // --- Database ---
    void DropColumns();

    // Journal entries of threshold events.
    virtual void JournalParameterThresholdViolated(TParameter* parameter, TThreshold* threshold);
    virtual void JournalParameterThresholdNormalized(TParameter* parameter, TThreshold* threshold);

protected:
    int64_t FCurrentDataTimestamp = 0;
    int64_t FDatabaseTimestamp = 0;

private:
    friend class TDeviceCommunicationThread;

    mutable std::recursive_timed_mutex FDeviceLock;
    // Main thread only: view updates under way whose caller holds the device's lock.
    int FHeldForMainThread = 0;
    // Runs Update in the main thread while this thread holds the device's lock, taken here when
    // it is free; without it Update runs all the same.
    void SynchronizeHeld(const std::function<void()>& update);
    // The error and warning texts before the poll in progress, of the objects that had one;
    // empty between polls.
    std::vector<std::pair<const void*, std::string>> FPollErrors;
    std::vector<std::pair<const void*, std::string>> FPollWarnings;
    std::atomic<TDeviceCommunicationThread*> FDeviceCommunicationThread{nullptr};
    // Whether this polling period holds a use of the MQTT exporter, so that a setting changed
    // while polling cannot unbalance the exporter's count.
    bool FMQTTExporterAcquired = false;
    std::atomic<int> FBackgroundTasks{0};
    std::atomic<bool> FBackgroundTasksCancelled{false};
    std::unique_ptr<IDeviceStore> FStore;
};

// How a device enters and leaves polling, installed at start-up by the layer that runs the
// polling threads; without them StartPolling and StopPolling change nothing.
struct TDevicePollingHooks {
    // StartPolling and StopPolling, with the data-source devices the device depends on.
    std::function<void(TDevice&)> Start;
    std::function<void(TDevice&)> Stop;
    // Takes the device out of its polling thread alone (a device freed while still polled).
    std::function<void(TDevice&)> Remove;
};
void SetDevicePollingHooks(TDevicePollingHooks hooks);

// A device class: its class name, its type record and its virtual constructor.
struct TDeviceClassInfo {
    std::string ClassName;
    TDeviceType DeviceType;
    std::function<std::unique_ptr<TDevice>()> Create;
};
using TDeviceClass = const TDeviceClassInfo*;

// The record of a class T that has a static ClassDeviceType().
template <typename T>
TDeviceClassInfo MakeDeviceClass(const char* className) {
    return {className, T::ClassDeviceType(), []() -> std::unique_ptr<TDevice> { return TDevice::Create<T>(); }};
}

// In registration order; filled at start-up only.
extern std::vector<std::unique_ptr<TDeviceClassInfo>> GDeviceClasses;
// Appends the class; registering a class twice gives two entries.
void RegisterDeviceClass(TDeviceClassInfo deviceClass);
// The first class whose type identifier is Identifier; nullptr when none.
TDeviceClass FindDeviceClass(const TGUID& identifier);

// Holds a device's lock for a scope. In the main thread the wait keeps running the main-thread
// queue: a polling thread may hold the lock while it waits for the main thread to update views.
class TDeviceLock {
public:
    explicit TDeviceLock(const TDevice& device);
    ~TDeviceLock();
    TDeviceLock(const TDeviceLock&) = delete;
    TDeviceLock& operator=(const TDeviceLock&) = delete;

private:
    std::recursive_timed_mutex& FLock;
};

// The main thread's read of what a poll writes besides LastPoll and PollInProcess (errors,
// warnings, values, the flags a driver sets): still during the view update of a thread that holds
// the device's lock, or while the main thread holds the lock itself, taken here when free. It
// never waits: the holder may be waiting for the main thread.
class TPolledStateRead {
public:
    explicit TPolledStateRead(const TDevice& device);
    bool Still() const { return FStill; }

private:
    std::unique_lock<std::recursive_timed_mutex> FLock;
    bool FStill = false;
};

// A background task's own connection to a device's database, with one transaction. While it
// exists, the creating thread's WriteToDatabaseDownload calls of the store for the device go through it, so
// a rollback of the task (cancel, parse failure) never takes away rows that the polling thread
// stored meanwhile through the device's connection. Without an open device database nothing is
// opened and the writes do what they do then (nothing).
class TDeviceDownloadSession {
public:
    explicit TDeviceDownloadSession(TDevice& device);
    // Rolls back unless committed.
    ~TDeviceDownloadSession();
    TDeviceDownloadSession(const TDeviceDownloadSession&) = delete;
    TDeviceDownloadSession& operator=(const TDeviceDownloadSession&) = delete;

    void Commit();
    void Rollback();
    bool Active() const;
    // The session of Device in the calling thread; nullptr when there is none.
    static TDeviceDownloadSession* Current(const TDevice& device);
    TSQLiteConnection* Connection() const { return FTransaction ? FTransaction->Connection() : nullptr; }
    // Inserts one downloaded row (column, SQL literal) through a statement prepared once per
    // column list, so that an archive of a million rows is not parsed a million times. False,
    // with nothing done, when a literal is not a plain NULL, number or quoted text.
    bool InsertRow(const TFieldDataArray& row) { return FTransaction && FTransaction->InsertRow(row); }

private:
    TDevice& FDevice;
    // The store's transaction; none without an open database.
    std::unique_ptr<IDeviceDownloadSession> FTransaction;
    TDeviceDownloadSession* FPrevious = nullptr;
};

// Takes Delegate out of the views list of Obj and of everything below it (a device's channels and
// parameters, a channel's parameters). Views call it from Deattach and RemoveForever.
void RemoveVisualDelegate(IGUIDAble* obj, IVisualDelegate* delegate);

}  // namespace varno
