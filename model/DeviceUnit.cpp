#include "model/DeviceUnit.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include "acquisition/DeviceCommunicationThreadUnit.h"
#include "acquisition/DeviceDatabaseUnit.h"
#include "storage/JournalUnit.h"
#include "storage/SQLiteUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/DeviceJSONUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/UsersUnit.h"
#include "notifications/NotificationUnit.h"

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
    // The polling threads' texts go with the devices they serve.
    RegisterDeviceCommunicationThreadStrings();
}

std::function<void(TThread&)> TDevice::FAnonymousThreadTerminated;

std::string SQLTextOrNull(const std::string& text) {
    return text.empty() ? std::string("NULL") : QuotedSQLString(text);
}

// --- Life cycle --------------------------------------------------------------------------------

TDevice::TDevice() : GUID(TGUID::Create()), FFDConnection(std::make_unique<TSQLiteConnection>()) {}

TDevice::~TDevice() {
    // Owners stop polling before they free a device (a destructor no longer reaches the
    // overrides of a derived class); this only keeps a forgotten one out of its thread.
    if (FDeviceCommunicationThread.load()) RemoveDeviceFromCommunicationThread(this);
    Channels.clear();
    for (size_t i = VisualDelegates.size(); i > 0; --i)
        if (i <= VisualDelegates.size()) VisualDelegates[i - 1]->Deattach(this);
    VisualDelegates.clear();
    Notifications.clear();
    DeviceControlPopupMenu.reset();
    DeviceAdditionalPopupMenu.reset();
    FInsertCache.reset();
    FFDConnection.reset();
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
    if (!kind) return nullptr;
    auto copy = kind->Create(owner);
    copy->Assign(source);
    return copy;
}
}  // namespace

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

std::vector<TParameter*> TDevice::Parameters() const {
    std::vector<TParameter*> result;
    for (const auto& channel : Channels)
        for (const auto& parameter : channel->Parameters) result.push_back(parameter.get());
    return result;
}

std::vector<TMeasuredParameter*> TDevice::MeasuredParameters() const {
    std::vector<TMeasuredParameter*> result;
    for (auto* parameter : Parameters())
        if (auto* measured = dynamic_cast<TMeasuredParameter*>(parameter)) result.push_back(measured);
    return result;
}

std::vector<TCalculatedParameter*> TDevice::CalculatedParameters() const {
    std::vector<TCalculatedParameter*> result;
    for (auto* parameter : Parameters())
        if (auto* calculated = dynamic_cast<TCalculatedParameter*>(parameter)) result.push_back(calculated);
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
    return varno::AtLeastOneInternalCalculatedParameter(*this);
}

// --- Files -------------------------------------------------------------------------------------

std::string TDevice::DevicesConfigDirectory() {
    const std::string folder = JoinPath(TPaths::ConfigFolder(), "devices");
    ForceDirectories(folder);
    return folder;
}

std::string TDevice::ConfigFile() const {
    return JoinPath(DevicesConfigDirectory(), GUID.ToString() + ".ini");
}

std::string TDevice::DevicesDatabaseDirectory() {
    const std::string folder = JoinPath(TPaths::DataFolder(), "databases");
    ForceDirectories(folder);
    return folder;
}

std::string TDevice::DatabaseFile() const {
    return JoinPath(DevicesDatabaseDirectory(), GUID.ToString() + ".sqlite3");
}

void TDevice::SaveDevice(const TDevice& device) {
    TMemIniFile ini(device.ConfigFile());
    // A terminal section may hold a broker password.
    ini.SetFileMode(0660);
    device.SaveDevice(ini);
    ini.UpdateFile();
}

void TDevice::SaveDevice(TCustomIniFile& ini) const {
    for (const auto& section : ini.ReadSections()) ini.EraseSection(section);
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

void TDevice::LoadDevice(const TCustomIniFile& ini) {
    std::string stem = ExtractFileName(ini.FileName());
    if (stem.size() > 4 && SameText(stem.substr(stem.size() - 4), ".ini")) stem.resize(stem.size() - 4);
    TGUID fileGUID;
    GUID = stem.size() == 38 && TryStringToGUID(stem, fileGUID) ? fileGUID : TGUID::Create();

    Name = ini.ReadString("Device", "Name", Name);
    TechNumber = ini.ReadString("Device", "TechNumber", TechNumber);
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

    for (int i = 0; ini.SectionExists(Format("Channel%d", i)); ++i) {
        auto channel = std::make_unique<TChannel>(this);
        channel->LoadChannel(ini, Format("Channel%d", i));
        Channels.push_back(std::move(channel));
    }
    for (int i = 0; ini.SectionExists(Format("Notification%d", i)); ++i) {
        const std::string section = Format("Notification%d", i);
        const TNotificationClass* kind = FindNotificationClass(ini.ReadGUID(section, "Identifier", TGUID{}));
        if (!kind) continue;
        auto notification = kind->Create(this);
        notification->LoadNotification(ini, section);
        Notifications.push_back(std::move(notification));
    }
    DataExportMQTT = ini.ReadBool("Device", "DataExportMQTT", DataExportMQTT);
    DataExportMQTTQoS = ini.ReadInteger("Device", "DataExportMQTTQoS", DataExportMQTTQoS);
}

std::unique_ptr<TDevice> TDevice::LoadDeviceFile(const std::string& fileName) {
    TMemIniFile ini(fileName);
    const TDeviceClass deviceClass = FindDeviceClass(ini.ReadGUID("Device", "Identifier", TGUID{}));
    if (!deviceClass) return nullptr;
    std::unique_ptr<TDevice> device = deviceClass->Create();
    device->LoadDevice(ini);
    return device;
}

void TDevice::InitializeDatabaseJournalled() {
    try {
        InitializeDatabase();
    } catch (const std::exception& e) {
        if (GJournal) GJournal->JournalDeviceDatabaseInitializationException(this, e.what());
    }
}

void TDevice::OpenDatabaseAhead() {
    std::lock_guard lock(FFDConnection->Lock());
    FFDConnection->OpenAhead(DatabaseFile());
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
    ++FBackgroundTasks;
    return std::shared_ptr<void>(static_cast<void*>(this), [this](void*) { --FBackgroundTasks; });
}

void TDevice::CancelBackgroundTasks() {
    FBackgroundTasksCancelled = true;
    // The tasks end through their progress checks; their last calls into the main thread run here.
    while (FBackgroundTasks.load() > 0) TThread::CheckSynchronize(10);
}

void TDevice::CloseDatabase() {
    TDeviceLock lock(*this);
    FInsertCache.reset();
    FFDConnection.reset();
}

bool TDevice::SyncDatabaseLog() {
    TDeviceLock lock(*this);
    return DatabaseConnected() && FFDConnection->SyncLog();
}

bool TDevice::SyncDatabaseFile() {
    TDeviceLock lock(*this);
    return DatabaseConnected() && FFDConnection->SyncDatabase();
}

void TDevice::CheckpointDatabaseWithoutSync() {
    TDeviceLock lock(*this);
    if (!DatabaseConnected()) return;
    try {
        FFDConnection->CheckpointWithoutSync();
    } catch (const ESQLiteError&) {
        // The close copies the log with its own syncs.
    }
}

bool TDevice::DatabaseConnected() const {
    return FFDConnection && FFDConnection->Connected();
}

void TDevice::InitializeDatabase() {
    std::lock_guard lock(FFDConnection->Lock());
    FInsertCache.reset();
    const std::string file = DatabaseFile();
    try {
        FFDConnection->Open(file, CDefaultSQLitePragmas);
        ::chmod(file.c_str(), 0666);
        if (!FFDConnection->TableExists(CStatisticTableName)) {
            // One transaction: a new file is written and synced once.
            TSQLiteTransaction transaction(*FFDConnection);
            CreateStatisticTable();
            CreateStatisticIndex();
            transaction.Commit();
        }
    } catch (...) {
        // A half-opened database would fail every store; without one the device polls on.
        FFDConnection->Close();
        throw;
    }
}

void TDevice::CreateStatisticTable() {
    std::string list = Format("[%s] INT64, ", "InsertDateTime") + Format("[%s] INT64, ", "DataDateTime") +
                       Format("[%s] INTEGER, ", "DataSource") + Format("[%s] TEXT, ", CommentFieldName());
    for (const auto& channel : Channels) {
        list += channel->CommentFieldSQLSchema() + ", ";
        for (const auto& parameter : channel->Parameters) {
            if (const std::string schema = parameter->MeasureFieldSQLSchema(); !schema.empty()) list += schema + ", ";
            list += parameter->CommentFieldSQLSchema() + ", ";
        }
    }
    list.resize(list.size() - 2);
    ExecuteSQL(Format("CREATE TABLE [%s] (%s)", CStatisticTableName, list));
}

void TDevice::CreateStatisticIndex() {
    ExecuteSQL(Format("CREATE UNIQUE INDEX IF NOT EXISTS [%s] ON [%s] ([%s] ASC)", "idDataDateTime",
                      CStatisticTableName, "DataDateTime"));
}

void TDevice::ExecuteSQL(const std::string& sql) {
    if (!DatabaseConnected()) return;
    std::lock_guard lock(FFDConnection->Lock());
    FFDConnection->ExecSQL(sql);
}

bool TDevice::TimeToWriteToDatabase() {
    if (!WriteStatistic) return false;
    // Whole seconds, compared as Unix ms: day fractions of equal moments need not be equal.
    const int64_t t = int64_t(std::llround(double(FCurrentDataTimestamp) / 1000.0)) * 1000;
    const int64_t tEnd = t + int64_t(std::llround(double(PollPeriod) / 1000.0)) * 1000;
    switch (WriteStatisticPattern) {
        case TWriteStatisticPattern::wspAll:
            return true;
        case TWriteStatisticPattern::wspEveryX: {
            const int64_t next = DateTimeToUnixMs(FNextDatabaseWrite);
            if (tEnd <= next) return false;
            FDatabaseTimestamp = std::max(next, t);
            FNextDatabaseWrite = UnixMsToDateTime(
                int64_t(std::llround(double(FDatabaseTimestamp + WriteStatisticPeriod) / 1000.0)) * 1000);
            return true;
        }
        case TWriteStatisticPattern::wspBySchedule: {
            bool result = false;
            for (size_t i = WriteStatisticSchedule.size(); i > 0; --i) {
                TSchedule& schedule = *WriteStatisticSchedule[i - 1];
                if (!schedule.Active) continue;
                if (!IsNoDateTime(schedule.Upcoming)) {
                    const int64_t upcoming = DateTimeToUnixMs(schedule.Upcoming);
                    if (tEnd > upcoming) {
                        FDatabaseTimestamp = upcoming;
                        result = true;
                    }
                }
                schedule.SetNextUpcoming();
            }
            return result;
        }
    }
    return false;
}

namespace {
struct TColumnList {
    std::string Columns;
    std::string Values;
    void Add(const std::string& column, const std::string& value) {
        Columns += Format("[%s], ", column);
        Values += value + ", ";
    }
    void Finish() {
        if (Columns.size() >= 2) Columns.resize(Columns.size() - 2);
        if (Values.size() >= 2) Values.resize(Values.size() - 2);
    }
};
}  // namespace

std::string TDevice::RealTimeInsertSQL() const {
    TColumnList list;
    list.Add("InsertDateTime", std::to_string(NowUnixMs()));
    list.Add("DataDateTime", std::to_string(FDatabaseTimestamp));
    list.Add("DataSource", "0");
    list.Add(CommentFieldName(), SQLTextOrNull(ErrorAndWarningString()));
    for (const auto& channel : Channels) {
        list.Add(channel->CommentFieldName(), channel->IsActive() ? SQLTextOrNull(channel->ErrorAndWarningString())
                                                                  : QuotedSQLString(_RSWasInactive()));
        for (const auto& parameter : channel->Parameters) {
            const bool valued = parameter->IsActive() && !parameter->IsError();
            if (auto* d = dynamic_cast<const IDoubleParameter*>(parameter.get()))
                list.Add(parameter->MeasureFieldName(),
                         valued ? SQLDoubleLiteral(d->GetValue(), d->GetDecimal()) : std::string("NULL"));
            else if (auto* n = dynamic_cast<const IIntegerParameter*>(parameter.get()))
                list.Add(parameter->MeasureFieldName(), valued ? std::to_string(n->GetValue()) : std::string("NULL"));
            list.Add(parameter->CommentFieldName(), parameter->IsActive()
                                                        ? SQLTextOrNull(parameter->ErrorAndWarningString())
                                                        : QuotedSQLString(_RSWasInactive()));
        }
    }
    list.Finish();
    return Format("INSERT OR IGNORE INTO [%s] (%s) VALUES (%s)", CStatisticTableName, list.Columns, list.Values);
}

namespace {
// Column identities of a polled row after the three fixed ones: the device, then each channel
// and its parameters (measure before comment).
void BuildLayout(const TDevice& device, std::vector<std::pair<TGUID, uint8_t>>& layout) {
    layout.clear();
    layout.emplace_back(device.GUID, 0);
    for (const auto& channel : device.Channels) {
        layout.emplace_back(channel->GUID(), 0);
        for (const auto& parameter : channel->Parameters) {
            if (dynamic_cast<const IDoubleParameter*>(parameter.get()) ||
                dynamic_cast<const IIntegerParameter*>(parameter.get()))
                layout.emplace_back(parameter->GUID(), 1);
            layout.emplace_back(parameter->GUID(), 0);
        }
    }
}

void SetText(TRowValue& value, const std::string& text) {
    if (text.empty()) {
        value.Kind = TRowValue::TKind::Null;
    } else {
        value.Kind = TRowValue::TKind::Text;
        value.Text = text;
    }
}
}  // namespace

void TDevice::WriteToDatabaseRealTime() {
    // The same row as RealTimeInsertSQL stores, through one prepared statement per table
    // structure with bound values.
    if (!DatabaseConnected()) return;
    std::lock_guard lock(FFDConnection->Lock());
    if (!FInsertCache) FInsertCache = std::make_unique<TDeviceInsertCache>();
    thread_local std::vector<std::pair<TGUID, uint8_t>> layout;
    BuildLayout(*this, layout);
    if (!FInsertCache->PreparedOn(*FFDConnection) || layout != FInsertCache->Layout) {
        std::vector<std::string> columns{"InsertDateTime", "DataDateTime", "DataSource", CommentFieldName()};
        for (const auto& channel : Channels) {
            columns.push_back(channel->CommentFieldName());
            for (const auto& parameter : channel->Parameters) {
                if (dynamic_cast<const IDoubleParameter*>(parameter.get()) ||
                    dynamic_cast<const IIntegerParameter*>(parameter.get()))
                    columns.push_back(parameter->MeasureFieldName());
                columns.push_back(parameter->CommentFieldName());
            }
        }
        FInsertCache->Reset();
        FInsertCache->Prepare(*FFDConnection, columns);
        FInsertCache->Layout = layout;
    }
    thread_local std::vector<TRowValue> values;
    values.resize(FInsertCache->ValueCount);
    size_t i = 0;
    auto integer = [&](int64_t v) {
        values[i].Kind = TRowValue::TKind::Integer;
        values[i++].Integer = v;
    };
    integer(NowUnixMs());
    integer(FDatabaseTimestamp);
    integer(0);
    SetText(values[i++], ErrorAndWarningString());
    const std::string inactive = _RSWasInactive();
    for (const auto& channel : Channels) {
        SetText(values[i++], channel->IsActive() ? channel->ErrorAndWarningString() : inactive);
        for (const auto& parameter : channel->Parameters) {
            const bool active = parameter->IsActive();
            const bool valued = active && !parameter->IsError();
            if (auto* d = dynamic_cast<const IDoubleParameter*>(parameter.get())) {
                TRowValue& v = values[i++];
                v.Kind = valued && FormatSQLDouble(d->GetValue(), d->GetDecimal(), v.Text) ? TRowValue::TKind::Text
                                                                                         : TRowValue::TKind::Null;
            } else if (auto* n = dynamic_cast<const IIntegerParameter*>(parameter.get())) {
                if (valued)
                    integer(n->GetValue());
                else
                    values[i++].Kind = TRowValue::TKind::Null;
            }
            SetText(values[i++], active ? parameter->ErrorAndWarningString() : inactive);
        }
    }
    FInsertCache->Insert(values);
}

TFieldDataArray TDevice::CalculateInternalCalculatedParametersValues(const TFieldDataArray& fields) {
    return varno::CalculateInternalCalculatedParametersValues(*this, fields);
}

std::string TDevice::DownloadInsertSQL(int64_t dataDateTime, const TFieldDataArray& fields,
                                       const TFieldDataArray& calculated, int32_t dataSource) const {
    TColumnList list;
    list.Add("InsertDateTime", std::to_string(NowUnixMs()));
    list.Add("DataDateTime", std::to_string(dataDateTime));
    list.Add("DataSource", std::to_string(dataSource));
    for (const auto& [column, literal] : fields) list.Add(column, literal);
    for (const auto& [column, literal] : calculated) list.Add(column, literal);
    list.Finish();
    return Format("INSERT OR IGNORE INTO [%s] (%s) VALUES (%s)", CStatisticTableName, list.Columns, list.Values);
}

void TDevice::WriteToDatabaseDownload(int64_t dataDateTime, const TFieldDataArray& fields, int32_t dataSource) {
    const TFieldDataArray calculated = CalculateInternalCalculatedParametersValues(fields);
    if (TDeviceDownloadSession* session = TDeviceDownloadSession::Current(*this); session && session->Active()) {
        TFieldDataArray row;
        row.reserve(3 + fields.size() + calculated.size());
        row.emplace_back("InsertDateTime", std::to_string(NowUnixMs()));
        row.emplace_back("DataDateTime", std::to_string(dataDateTime));
        row.emplace_back("DataSource", std::to_string(dataSource));
        row.insert(row.end(), fields.begin(), fields.end());
        row.insert(row.end(), calculated.begin(), calculated.end());
        if (!session->InsertRow(row))
            session->Connection()->ExecSQL(DownloadInsertSQL(dataDateTime, fields, calculated, dataSource));
        return;
    }
    ExecuteSQL(DownloadInsertSQL(dataDateTime, fields, calculated, dataSource));
}

// --- Download sessions -----------------------------------------------------------------------------

namespace {
thread_local TDeviceDownloadSession* GCurrentDownloadSession = nullptr;
}  // namespace

TDeviceDownloadSession::TDeviceDownloadSession(TDevice& device) : FDevice(device), FPrevious(GCurrentDownloadSession) {
    if (device.DatabaseConnected()) {
        FConnection = std::make_unique<TSQLiteConnection>();
        FConnection->Open(device.FDConnection().FileName(), CDefaultSQLitePragmas);
        // The write lock is taken at once; a polled row waits for the commit (busy time-out).
        FConnection->ExecSQL("BEGIN IMMEDIATE");
        FActive = true;
    }
    GCurrentDownloadSession = this;
}

TDeviceDownloadSession::~TDeviceDownloadSession() {
    try {
        Rollback();
    } catch (...) {
        // Closing the connection drops an unfinished transaction anyway.
    }
    GCurrentDownloadSession = FPrevious;
}

namespace {
// Binds a literal as the row builders write them: NULL, an integer, a decimal number or a text
// in single quotes with inner quotes doubled. False for anything else.
bool BindLiteral(TSQLiteStatement& statement, int index, const std::string& literal) {
    if (literal == "NULL") {
        statement.BindNull(index);
        return true;
    }
    if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'') {
        std::string text;
        text.reserve(literal.size() - 2);
        for (size_t i = 1; i + 1 < literal.size(); ++i) {
            if (literal[i] == '\'') {
                if (i + 2 >= literal.size() || literal[i + 1] != '\'') return false;
                ++i;
            }
            text += literal[i];
        }
        statement.Bind(index, text);
        return true;
    }
    const char* first = literal.data();
    const char* last = first + literal.size();
    const char* digits = first + (first != last && *first == '-');
    if (digits == last ||
        !std::all_of(digits, last, [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) ||
        *digits == '.' || last[-1] == '.' || std::count(digits, last, '.') > 1)
        return false;
    if (std::find(digits, last, '.') == last) {
        int64_t value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc() || end != last) return false;
        statement.Bind(index, value);
        return true;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return false;
    statement.Bind(index, value);
    return true;
}
}  // namespace

bool TDeviceDownloadSession::InsertRow(const TFieldDataArray& row) {
    if (!FConnection) return false;
    std::string columns;
    for (const auto& field : row) columns += "[" + field.first + "], ";
    auto& statement = FInserts[columns];
    if (!statement) {
        std::string values;
        for (size_t i = 0; i < row.size(); ++i) values += i ? ", ?" : "?";
        const std::string list = columns.size() >= 2 ? columns.substr(0, columns.size() - 2) : columns;
        statement = std::make_unique<TSQLiteStatement>(
            *FConnection,
            Format("INSERT OR IGNORE INTO [%s] (%s) VALUES (%s)", CStatisticTableName, list, values));
    }
    statement->Reset();
    statement->ClearBindings();
    for (size_t i = 0; i < row.size(); ++i)
        if (!BindLiteral(*statement, int(i + 1), row[i].second)) return false;
    statement->Execute();
    statement->Reset();
    return true;
}

TDeviceDownloadSession* TDeviceDownloadSession::Current(const TDevice& device) {
    for (TDeviceDownloadSession* s = GCurrentDownloadSession; s; s = s->FPrevious)
        if (&s->FDevice == &device) return s;
    return nullptr;
}

bool TDeviceDownloadSession::Active() const { return FActive; }

void TDeviceDownloadSession::Finish(const char* sql) {
    if (!FActive) return;
    FActive = false;
    FConnection->ExecSQL(sql);
}

void TDeviceDownloadSession::Commit() { Finish("COMMIT"); }
void TDeviceDownloadSession::Rollback() { Finish("ROLLBACK"); }

std::string TDevice::UpdateStatisticSQL(const TFieldDataArray& fields, int64_t rowId) const {
    std::string list;
    for (const auto& [column, literal] : fields) list += Format("[%s] = %s, ", column, literal);
    if (list.size() >= 2) list.resize(list.size() - 2);
    return Format("UPDATE [%s] SET %s WHERE (rowid = %d)", CStatisticTableName, list, rowId);
}

std::string TDevice::SelectStatisticSQL(const std::vector<TParameter*>& parameters, int64_t from, int64_t to,
                                        bool insertDateTime, bool dataSource, bool measures,
                                        bool comments) const {
    std::vector<std::string> lines{"SELECT"};
    if (insertDateTime) lines.push_back(Format("[%s],", "InsertDateTime"));
    lines.push_back(Format("[%s],", "DataDateTime"));
    if (dataSource) lines.push_back(Format("[%s],", "DataSource"));
    if (comments) lines.push_back(Format("[%s],", CommentFieldName()));
    for (auto* parameter : parameters) {
        if (!IsChild(parameter)) continue;
        if (measures) lines.push_back(Format("[%s],", parameter->MeasureFieldName()));
        if (comments) lines.push_back(Format("[%s],", parameter->CommentFieldName()));
    }
    for (const char* line : {"[rowid]", "FROM"}) lines.emplace_back(line);
    lines.push_back(Format("[%s]", CStatisticTableName));
    lines.emplace_back("WHERE");
    lines.push_back(Format("([%s]>=%d)", "DataDateTime", from));
    lines.emplace_back("AND");
    lines.push_back(Format("([%s]<=%d)", "DataDateTime", to));
    lines.emplace_back("ORDER BY");
    lines.push_back(Format("[%s],", "DataDateTime"));
    lines.emplace_back("[rowid]");
    std::string sql;
    for (const auto& line : lines) sql += line + "\n";
    return sql;
}

namespace {
template <typename TQuery>
void TagMeasureFields(const TDevice& device, const std::vector<TParameter*>& parameters, TQuery& query) {
    for (auto* parameter : parameters)
        if (device.IsChild(parameter))
            if (const int field = query.FieldIndex(parameter->MeasureFieldName()); field >= 0)
                query.TagField(field, parameter);
}
}  // namespace

std::unique_ptr<TStatisticQuery> TDevice::QueryStatistic(const std::vector<TParameter*>& parameters, int64_t from,
                                                         int64_t to, bool insertDateTime, bool dataSource,
                                                         bool measures, bool comments) {
    if (!DatabaseConnected()) throw Exception(Format("Database %s is not open", DatabaseFile()));
    auto query = std::make_unique<TStatisticQuery>(
        *FFDConnection, SelectStatisticSQL(parameters, from, to, insertDateTime, dataSource, measures, comments));
    if (measures) TagMeasureFields(*this, parameters, *query);
    return query;
}

std::unique_ptr<TStatisticCursor> TDevice::OpenStatisticCursor(const std::vector<TParameter*>& parameters,
                                                               int64_t from, int64_t to) {
    if (!DatabaseConnected()) throw Exception(Format("Database %s is not open", DatabaseFile()));
    auto cursor = std::make_unique<TStatisticCursor>(
        DatabaseFile(), SelectStatisticSQL(parameters, from, to, false, false, true, false));
    TagMeasureFields(*this, parameters, *cursor);
    return cursor;
}

void TDevice::RecalculateCalculatedParameters(int64_t from, int64_t to, const std::function<void(int)>& progress) {
    varno::RecalculateCalculatedParameters(*this, from, to, progress);
}

std::unique_ptr<TSQLiteBackup> TDevice::CreateFDSQLiteBackup() {
    if (!DatabaseConnected()) throw Exception(Format("Database %s is not open", DatabaseFile()));
    return std::make_unique<TSQLiteBackup>(*FFDConnection);
}

void TDevice::DropColumns() {
    for (auto& channel : Channels) channel->DropColumns();
}

void TDevice::JournalParameterThresholdViolated(TParameter* parameter, TThreshold* threshold) {
    if (GJournal) GJournal->JournalParameterThresholdViolated(parameter, threshold);
}

void TDevice::JournalParameterThresholdNormalized(TParameter* parameter, TThreshold* threshold) {
    if (GJournal) GJournal->JournalParameterThresholdNormalized(parameter, threshold);
}

// --- Views -------------------------------------------------------------------------------------

namespace {
void Remove(std::vector<IVisualDelegate*>& list, IVisualDelegate* delegate) {
    list.erase(std::remove(list.begin(), list.end(), delegate), list.end());
}

void RemoveFromChannel(TChannel& channel, IVisualDelegate* delegate) {
    Remove(channel.VisualDelegates, delegate);
    for (auto& parameter : channel.Parameters) Remove(parameter->VisualDelegates, delegate);
}
}  // namespace

void RemoveVisualDelegate(IGUIDAble* obj, IVisualDelegate* delegate) {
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

// --- Polling control ---------------------------------------------------------------------------

void TDevice::StartPolling() {
    StartPollingDataSourceOf(this);
    AssignDeviceToCommunicationThread(this);
}

void TDevice::StopPolling() {
    StopPollingDataSourceClientsOf(this);
    RemoveDeviceFromCommunicationThread(this);
}

bool TDevice::CanDataBeOutdated() const {
    if (!Pollable()) return false;
    const ICommunicationTerminal* terminal = CommunicationTerminal.get();
    return dynamic_cast<const ICommunicationTerminalKivInternal*>(terminal) ||
           dynamic_cast<const ICommunicationTerminalKivMQTT*>(terminal) ||
           dynamic_cast<const ICommunicationTerminalKivEthernet*>(terminal) ||
           dynamic_cast<const ICommunicationTerminalVarnoPassiveJSON*>(terminal);
}

void TDevice::OnStartPoll() {
    if (GJournal) GJournal->JournalDevicePollStarted(this, CurrentUser());
    LastPoll = 0;
    FirstPollEvent.ResetEvent();
    FCurrentDataTimestamp = 0;
    PollCounter = 0;
    FNextDatabaseWrite = NowDateTime();
    DropErrors();
    DropNotifications();
    DropThresholds();
    PrepareCalculatedParameters(*this);
    IDevicePublisher* publisher = DevicePublisher();
    if (DataExportMQTT && publisher && !FMQTTExporterAcquired) {
        publisher->Acquire();
        FMQTTExporterAcquired = true;
    }
    SynchronizedUpdateVisualDelegates();
}

void TDevice::OnEndPoll() {
    if (GJournal) GJournal->JournalDevicePollStopped(this, CurrentUser());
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
    static const std::string empty;
    for (const auto& [key, text] : snapshot)
        if (key == object) return text;
    return empty;
}

// Which writer a change of one object's text calls: none, the new-text one or the changed one.
enum class TTextChange { None, Appeared, Changed };

TTextChange TextChange(const std::string& before, const std::string& now) {
    if (before.empty() && !now.empty()) return TTextChange::Appeared;
    return before == now ? TTextChange::None : TTextChange::Changed;
}

}  // namespace

void TDevice::PollDevice() {
    ++PollCounter;
    PollInProcess = true;
    TTextSnapshot errors;
    TTextSnapshot warnings;
    try {
        try {
            TakeSnapshot(*this, errors, [](const auto& o) -> const std::string& { return o.ErrorString; });
            TakeSnapshot(*this, warnings, [](const auto& o) -> const std::string& { return o.WarningString; });
            DropErrors();
            DropWarnings();
            SynchronizedUpdateVisualDelegates();
            const int64_t now = NowUnixMsWholeSecond();
            FCurrentDataTimestamp = now;
            FDatabaseTimestamp = FCurrentDataTimestamp;
            Error = !ReadDevice();
            if (Error && ErrorString.empty()) ErrorString = _RSConnectionError();
            if (!Error && CanDataBeOutdated() && now - PollPeriod > FCurrentDataTimestamp) {
                const int64_t dataTime = int64_t(std::llround(double(FCurrentDataTimestamp) / 1000.0)) * 1000;
                if (!WarningString.empty()) WarningString += " + ";
                WarningString += Format(_RSDataOutOfDate(), FormatDateTime("dd.mm.yyyy hh:nn:ss", dataTime));
            }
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
    FirstPollEvent.SetEvent();

    if (GJournal) {
        TJournal& journal = *GJournal;
        // Errors of every object first, then warnings, each the device, then each channel
        // followed by its parameters.
        auto pass = [&](const TTextSnapshot& snapshot, bool warning) {
            auto change = [&](const void* object, const std::string& now) {
                return TextChange(SnapshotText(snapshot, object), now);
            };
            switch (change(this, warning ? WarningString : ErrorString)) {
                case TTextChange::Appeared:
                    warning ? journal.JournalDeviceWarning(this) : journal.JournalDeviceError(this);
                    break;
                case TTextChange::Changed:
                    warning ? journal.JournalDeviceWarningChanged(this) : journal.JournalDeviceErrorChanged(this);
                    break;
                case TTextChange::None: break;
            }
            for (const auto& channel : Channels) {
                const TChannel* c = channel.get();
                switch (change(c, warning ? c->WarningString : c->ErrorString)) {
                    case TTextChange::Appeared:
                        warning ? journal.JournalChannelWarning(c) : journal.JournalChannelError(c);
                        break;
                    case TTextChange::Changed:
                        warning ? journal.JournalChannelWarningChanged(c) : journal.JournalChannelErrorChanged(c);
                        break;
                    case TTextChange::None: break;
                }
                for (const auto& parameter : channel->Parameters) {
                    const TParameter* p = parameter.get();
                    switch (change(p, warning ? p->WarningString : p->ErrorString)) {
                        case TTextChange::Appeared:
                            warning ? journal.JournalParameterWarning(p) : journal.JournalParameterError(p);
                            break;
                        case TTextChange::Changed:
                            warning ? journal.JournalParameterWarningChanged(p)
                                    : journal.JournalParameterErrorChanged(p);
                            break;
                        case TTextChange::None: break;
                    }
                }
            }
        };
        pass(errors, false);
        pass(warnings, true);
    }
    for (auto* threshold : Thresholds()) threshold->Proceed();
    SynchronizedUpdateVisualDelegates();
}

void TDevice::ProceedCalculatedVariables() {
    for (auto* calculated : CalculatedParameters()) calculated->CalculateValue();
}

// --- Export and notifications ------------------------------------------------------------------

bool TDevice::MQTTDataExportAllowed() const {
    // A device read from a broker is never published back to that broker.
    const ICommunicationTerminal* terminal = CommunicationTerminal.get();
    if (!dynamic_cast<const ICommunicationTerminalKivMQTT*>(terminal)) return true;
    const auto* remote = dynamic_cast<const TCommunicationTerminalKivMQTT*>(terminal);
    // A terminal that does not name its broker may be reading the exporter's own.
    if (!remote) return false;
    const IDevicePublisher* publisher = DevicePublisher();
    if (!publisher) return true;
    return !publisher->PublishesTo(remote->Host, remote->Port);
}

void TDevice::ProceedDataExport() {
    IDevicePublisher* publisher = DevicePublisher();
    if (!DataExportMQTT || !publisher || !MQTTDataExportAllowed()) return;
    publisher->Publish(Format("VARNO/%s/full", TechNumber), FullJSON(*this), DataExportMQTTQoS, true);
}

void TDevice::ProceedNotifications() {
    for (auto& notification : Notifications) notification->Proceed();
}

// --- Views -------------------------------------------------------------------------------------

void TDevice::SynchronizedAttachVisualDelegates() {
    TThread::Synchronize([this] {
        for (size_t i = 0; i < VisualDelegates.size(); ++i) VisualDelegates[i]->Attach(this);
        for (auto& channel : Channels) channel->SynchronizedAttachVisualDelegates();
    });
}

void TDevice::SynchronizedUpdateVisualDelegates() {
    TThread::Synchronize([this] {
        TDeviceUpdatePass pass;
        for (size_t i = 0; i < VisualDelegates.size(); ++i) VisualDelegates[i]->Update(this);
        for (auto& channel : Channels) channel->SynchronizedUpdateVisualDelegates();
    });
}

void TDevice::SynchronizedRemoveForeverVisualDelegates() {
    TThread::Synchronize([this] {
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
