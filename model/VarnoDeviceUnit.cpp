/*
 * Prepares an instrument for polling and runs its menu commands: setting the record period and
 * clock, clearing its memories, and importing statistics from those memories or from an SD card.
 * Menu commands go through RunMenuCommand, which hands a thrown exception to the application's
 * handler. Downloads and card imports move to a worker thread, which gets raw bytes from a driver
 * method, parses them within a TDeviceDownloadSession and commits last. The driver methods here
 * just throw, so a derived class must override those its menus can reach. Initialized is the
 * shared gate for the database and the download items.
 */
#include "model/VarnoDeviceUnit.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "model/JournalDeviceWritersUnit.h"
#include "storage/JournalUnit.h"
#include "core/RemovableDriveUnit.h"
#include "core/DateTimeUnit.h"
#include "core/DeviceIDUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/UsersUnit.h"
#include "model/VarnoParameterUnit.h"

namespace varno {

// The once_flag makes repeated calls harmless, also from several threads. Texts are keyed by the
// address of their resource string, so an entry must name the same object that the code below
// uses. The base device strings are registered within the same guarded call.
void RegisterVarnoDeviceStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDeviceStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSRestoreStatistic, "Scan and restore the device automatic statistics data"},
            {&_RSDownloadStatistic, "Download the device automatic statistics data"},
            {&_RSDownloadStore, "Download the device manually stored statistics data"},
            {&_RSSetWritePeriod, "Set the device automatic statistics record period"},
            {&_RSSetWriteSendPeriod, "Set the device automatic statistics record period (radio transmission period)"},
            {&_RSSynchronizeDateTime, "Synchronize the device datetime"},
            {&_RSResetStatistic, "Clear the device automatic statistics"},
            {&_RSResetStore, "Clear the device manually stored statistics"},
            {&_RSReadStatisticFromSDCard, "Download the device automatic statistics from its SD card"},
            {&_RSReadStatisticPeriodError, "Error reading automatic statistics recording period!"},
            {&_RSStatisticPeriodCaption, "Automatic statistics recording period"},
            {&_RSStatisticPeriodText, "Enter the period of recording automatic statistics to the device internal memory"},
            {&_RSWriteStatisticPeriodError, "Error writting automatic statistics recording period!"},
            {&_RSSetStatisticPeriodSuccess, "Automatic statistics recording period was successfully changed"},
            {&_RSJournalEventWritePeriod, "the device automatic statistics recording period"},
            {&_RSSynchronizeDateTimePrompt, "Synchronize datetime in the device?\n Already recorded data will not be changed"},
            {&_RSSynchronizeDateTimeError, "Synchronization error!"},
            {&_RSSynchronizeDateTimeSuccess, "The datetime in the device has been successfully synchronized with the computer"},
            {&_RSJournalEventDateTime, "the device internal datetime synchronized"},
            {&_RSResetStatisticPrompt, "Clear the device automatic statistics internal memory?\nThe data accumulation cycle in the device will start over."},
            {&_RSResetStatisticError, "Error clearing the device automatic statistics internal memory!"},
            {&_RSResetStatisticSuccess, "The device automatic statistics internal memory was succesfully cleared"},
            {&_RSJournalEventResetStatistic, "the device automatic statistics cleared"},
            {&_RSResetStorePrompt, "Clear the device manually stored statistics internal memory?"},
            {&_RSResetStoreError, "Error clearing the device manually stored statistics internal memory!"},
            {&_RSResetStoreSuccess, "The device manually stored statistics internal memory was succesfully cleared"},
            {&_RSJournalEventResetStore, "the device manually stored statistics cleared"},
            {&_RSDownloadAndParseStatisticPrompt, "Download automatic statistics data from the device internal memory?"},
            {&_RSDownloadStatisticError, "Error downloading automatic statistics data from the device internal memory!"},
            {&_RSDeviceStatisticIsEmptyHint, "The device internal memory does not contain automatic statistics data! If the device has not been initialized after shipment or battery replacement, first set the desired recording period and synchronize the device internal clock!"},
            {&_RSDownloadingStatistic, "Downloading statistics data..."},
            {&_RSParsingStatistic, "Parsing statistics data..."},
            {&_RSParseStatisticError, "Error parsing device automatic statistics data, downloaded from the device internal memory!"},
            {&_RSDownloadAndParseStatisticSuccess, "Automatic statistics data from the device internal memory has been successfully downloaded"},
            {&_RSDownloadAndParseStatisticProcessInterrupted, "The downloading automatic statistics data process from device internal memory was interrupted by the user!"},
            {&_RSDownloadAndParseStorePrompt, "Download manually stored statistics from the devices internal memory?"},
            {&_RSDownloadStoreError, "Error downloading manually stored statistics from the device internal memory!"},
            {&_RSDeviceStoreIsEmptyHint, "The device internal memory does not contain manually stored statistics!"},
            {&_RSDownloadingStore, "Downloading stored data..."},
            {&_RSParsingStore, "Parsing stored data..."},
            {&_RSParseStoreError, "Error parsing device manually stored statistics, downloaded from the device internal memory!"},
            {&_RSDownloadAndParseStoreSuccess, "Manually stored statistics from the device internal memory has been successfully downloaded"},
            {&_RSDownloadAndParseStoreProcessInterrupted, "The process of downloading automatic statistics data from device internal memory was interrupted by the user!"},
            {&_RSReadSDCardStatisticError, "Error downloading automatic statistics data from the SD card!"},
            {&_RSSDCardStatisticIsEmptyHint, "The SD card does not contain automatic statistics data! Make sure the SD card is good. If the device has not been initialized after shipment or battery replacement, first set the desired recording period and synchronize the device internal clock!"},
            {&_RSReadingStatisticEx, "Downloading statistics data (%d)..."},
            {&_RSParseSDCardStatisticError, "Error parsing device automatic statistics data, downloaded from the SD card!"},
            {&_RSReadAndParseSDCardStatisticSuccess, "Automatic statistics data from the SD card has been successfully downloaded"},
            {&_RSReadAndParseStatisticProcessInterrupted, "The process of downloading automatic statistics data from the SD card was interrupted by the user!"},
            {&_RSDifferentDeviceSDCard, "The data on the SD card belongs to the device with the technological number %s. You are trying to upload it to the device with the technological number %s. Continue?"},
        });
    });
}

// Returns a reference so that the application can assign its handler through it. The handler is
// empty until then, and RunMenuCommand drops a caught exception silently while it is. Being a
// function-local static, it is constructed on first use, whatever the order in which other units
// initialize.
std::function<void(const std::exception&)>& ApplicationException() {
    static std::function<void(const std::exception&)> handler;
    return handler;
}

namespace {
// Formats milliseconds as hh:mm:ss for the input dialog. 3930000 ms gives 3930 s, hence 3930 /
// 3600 = 1, 3930 / 60 % 60 = 5 and 3930 % 60 = 30, shown as "01:05:30". Negative input counts as
// zero, a fraction of a second is dropped, and hours wrap at 100 to keep two digits.
std::string TimeText(int32_t ms) {
    const int32_t seconds = std::max(ms, 0) / 1000;
    return Format("%.2d:%.2d:%.2d", seconds / 3600 % 100, seconds / 60 % 60, seconds % 60);
}

// "h:n:s" (each part one or two digits, hours below 24); -1 when the text is no time of day.
int32_t ParseTimeText(const std::string& text) {
    // Reads up to three groups of digits separated by colons. "1:05:30" fills parts with 1, 5 and
    // 30 and returns (3600 + 300 + 30) * 1000 = 3930000 ms, the inverse of TimeText. "1:05" stops
    // with two parts and yields -1.
    int parts[3] = {0, 0, 0};
    int count = 0;
    size_t i = 0;
    const std::string t = Trim(text);
    while (count < 3) {
        size_t start = i;
        int value = 0;
        while (i < t.size() && i - start < 2 && t[i] >= '0' && t[i] <= '9') value = value * 10 + (t[i++] - '0');
        // No digit where a part should begin, as in an empty text, "1::30" or "1:05:", is refused
        // here.
        if (i == start) return -1;
        parts[count++] = value;
        if (i == t.size()) break;
        // A part takes two digits at most, so in "123:00:00" the third digit stands where a colon
        // is due and the text is refused.
        if (t[i] != ':') return -1;
        ++i;
    }
    if (i != t.size() || count != 3) return -1;
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return -1;
    return (parts[0] * 3600 + parts[1] * 60 + parts[2]) * 1000;
}
}  // namespace

// Asks for a time in milliseconds, starting from the value in time. The caller's variable is
// written only when true is returned; after a cancel or exhausted attempts it keeps its old value.
bool InputTime(const std::string& caption, const std::string& prompt, int32_t minimalTime, int32_t& time) {
    std::string text = TimeText(time);
    // The dialog keeps refusing a value until it is acceptable or the user gives up; the bound
    // only guards against an interaction that answers by itself.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The same text variable goes into each attempt, so after a refusal the dialog opens with
        // what was last entered and not with the original time.
        if (!UserInteraction().InputQuery(caption, prompt, text)) return false;
        const int32_t value = ParseTimeText(text);
        // The test against zero stands on its own because -1 marks an unreadable text, and a
        // negative minimalTime would otherwise let it through as a value.
        if (value >= 0 && value >= minimalTime) {
            time = value;
            return true;
        }
    }
    return false;
}

// Runs the command at once in the calling thread. Commands use a plain return for a quiet exit,
// such as a declined prompt, and throw for a failure the user should hear about. Only exceptions
// derived from std::exception are caught; others pass through to the caller.
template <typename F>
void TVarnoDevice::RunMenuCommand(F&& command) {
    // The command goes no further than the application's handler: its journal entry and
    // success message are skipped, and the instrument keeps whatever state the driver left.
    try {
        command();
    } catch (const std::exception& e) {
        if (auto& handler = ApplicationException()) handler(e);
    }
}

// --- Poll and structure ----------------------------------------------------------------------

bool TVarnoDevice::ReadDevice() {
    // The outcome does not matter here: the numbers stay -1 when the answer did not come.
    if (MajorVersion == -1 && MinorVersion == -1) ReadFirmwareVersion();
    // An initialized instrument needs no more than the version check above. The first successful
    // pass goes through InitializeDevice, which sets the flag and saves it, so later polls and
    // later program runs stop here.
    if (Initialized) return true;
    return InitializeDevice();
}

// Forgets the firmware version, so the next ReadDevice asks the instrument again. This matters
// when another instrument, or one with new firmware, was connected between two polls.
void TVarnoDevice::OnStartPoll() {
    TDevice::OnStartPoll();
    MajorVersion = -1;
    MinorVersion = -1;
}

// The flag has to be set first: InitializeDatabase does nothing while it is false, and SaveDevice
// stores it. Calculated parameters are prepared last, once the database step and the visual
// delegates are done.
bool TVarnoDevice::InitializeDevice() {
    Initialized = true;
    InitializeDatabase();
    TDevice::SaveDevice(*this);
    SynchronizedAttachVisualDelegates();
    for (auto* calculated : CalculatedParameters()) calculated->Prepare();
    return true;
}

// Holds the database back until the instrument has been initialized. A call that comes earlier is
// a no-op, and InitializeDevice makes the call again once the flag is set.
void TVarnoDevice::InitializeDatabase() {
    if (Initialized) TDevice::InitializeDatabase();
}

void TVarnoDevice::SaveDevice(TCustomIniFile& ini) const {
    TDevice::SaveDevice(ini);
    ini.WriteBool("VarnoDevice", "Initialized", Initialized);
}

void TVarnoDevice::LoadDevice(const TCustomIniFile& ini) {
    TDevice::LoadDevice(ini);
    // The current value serves as the default, so a file without this key leaves the flag as it
    // was.
    Initialized = ini.ReadBool("VarnoDevice", "Initialized", Initialized);
}

void TVarnoDevice::Assign(const TDevice& source) {
    TDevice::Assign(source);
    // A source of another device class has no such flag; the common part is copied and the own
    // flag stays unchanged.
    if (auto* varno = dynamic_cast<const TVarnoDevice*>(&source)) Initialized = varno->Initialized;
}

// --- Driver operations without a body here ---------------------------------------------------

bool TVarnoDevice::ReadSDCardStatistic(const std::string&, std::vector<uint8_t>&, const TProgressProcedure&) {
    // An override fills the buffer and reports a running count through the callback, which
    // RunSDCardTask puts into the progress text. Returning false leads to the read error, while
    // true with an empty buffer leads to the hint that the card holds no data.
    throw EAbstractError();
}
bool TVarnoDevice::ParseSDCardStatistic(const std::string&, const std::vector<uint8_t>&, const TProgressProcedure&) {
    throw EAbstractError();
}
// The bool is the restore choice of the menu item, passed on unchanged by RunMemoryTask. The
// callback takes a percentage here, unlike the running count of the card reader.
bool TVarnoDevice::DownloadStatistic(std::vector<uint8_t>&, bool, const TProgressProcedure&) { throw EAbstractError(); }
bool TVarnoDevice::ParseStatistic(const std::vector<uint8_t>&, const TProgressProcedure&) { throw EAbstractError(); }
// Periods are in milliseconds, since SetWritePeriodMenuItemClick passes them to InputTime and back
// without conversion.
bool TVarnoDevice::GetWritePeriod(int32_t&) { throw EAbstractError(); }
bool TVarnoDevice::SetWritePeriod(int32_t) { throw EAbstractError(); }
bool TVarnoDevice::SynchronizeDateTime() { throw EAbstractError(); }
bool TVarnoDevice::ResetStatistic() { throw EAbstractError(); }
bool TVarnoDevice::DownloadManualStatistic(std::vector<uint8_t>&, const TProgressProcedure&) {
    throw EAbstractError();
}
bool TVarnoDevice::ParseManualStatistic(const std::vector<uint8_t>&, const TProgressProcedure&) {
    throw EAbstractError();
}
bool TVarnoDevice::ResetManualStatistic() { throw EAbstractError(); }

// --- Helpers ---------------------------------------------------------------------------------

ICommunicationTerminalVarno& TVarnoDevice::GetCommunicationTerminalVarno() const {
    // For callers that can't go on without the terminal: a missing one or one of another kind
    // raises an exception. ReadFirmwareVersion does the same cast itself because there the case is
    // an ordinary failure reported as false.
    auto* terminal = dynamic_cast<ICommunicationTerminalVarno*>(CommunicationTerminal.get());
    if (!terminal) throw Exception(_RSInvalidCommunicationInterface());
    return *terminal;
}

bool TVarnoDevice::ReadFirmwareVersion() {
    auto* terminal = dynamic_cast<ICommunicationTerminalVarno*>(CommunicationTerminal.get());
    if (!terminal) return false;
    TRawByteString id;
    if (!terminal->IDRead(id)) return false;
    // Both numbers are taken from one identification answer. The early returns above leave them
    // untouched, so a failed read keeps -1 after OnStartPoll and ReadDevice tries again on its
    // next call.
    MajorVersion = ExtractFirmwareMajorVersion(id.Bytes);
    MinorVersion = ExtractFirmwareMinorVersion(id.Bytes);
    return true;
}

// Asks the instrument only if either number is unknown. The numbers are tested again after a
// successful read because an answer may arrive from which no version can be extracted.
bool TVarnoDevice::EnsureFirmwareVersion() {
    if (MajorVersion != -1 && MinorVersion != -1) return true;
    return ReadFirmwareVersion() && MajorVersion != -1 && MinorVersion != -1;
}

// The result follows the order of Parameters(), not that of the addresses. An address without a
// parameter is passed over, and parameters that share an address are all returned, so callers
// can't pair the two lists by index.
std::vector<TVarnoParameter*> TVarnoDevice::FindVarnoParameters(std::span<const int32_t> addresses) const {
    std::vector<TVarnoParameter*> result;
    for (auto* parameter : Parameters())
        if (auto* varno = dynamic_cast<TVarnoParameter*>(parameter))
            if (std::find(addresses.begin(), addresses.end(), varno->Address) != addresses.end())
                result.push_back(varno);
    return result;
}

// Local computer time as six bytes: second, minute, hour, day, month, year. Adding 48 before the
// modulo yields the years since 2000, because 2048 is a multiple of 256: 2024 + 48 = 2072, and
// 2072 % 256 = 24.
std::array<uint8_t, 6> TVarnoDevice::VarnoTimeNow() {
    const TDateTimeParts now = UnixMsToLocal(NowUnixMs());
    return {static_cast<uint8_t>(now.Second), static_cast<uint8_t>(now.Minute), static_cast<uint8_t>(now.Hour),
            static_cast<uint8_t>(now.Day),    static_cast<uint8_t>(now.Month),
            static_cast<uint8_t>((now.Year + 48) % 256)};
}

// --- Menus -----------------------------------------------------------------------------------

void TVarnoDevice::AddDeviceControlMenuItems() {
    // The popup menu must exist before this call, as it is dereferenced without a test. The item
    // pointers are kept so that their state can be changed later, as DeviceControlPopupMenuPopup
    // does.
    TPopupMenu& menu = *DeviceControlPopupMenu;
    FRestoreStatisticMenuItem = AddMenuItem(menu, _RSRestoreStatistic(), 0, [this] { DownloadAndParseStatistic(true); });
    // The restore item and the two items for the manual memory start hidden; the others are
    // visible from the start.
    FRestoreStatisticMenuItem->Visible = false;
    FDownloadStatisticMenuItem =
        AddMenuItem(menu, _RSDownloadStatistic(), 0, [this] { DownloadAndParseStatistic(false); });
    FDownloadManualStatisticMenuItem = AddMenuItem(menu, _RSDownloadStore(), 9, [this] { DownloadAndParseStore(); });
    FDownloadManualStatisticMenuItem->Visible = false;
    AddMenuItem(menu, "-", -1, nullptr);
    FSetWritePeriodMenuItem = AddMenuItem(menu, _RSSetWritePeriod(), 3, [this] { SetWritePeriodMenuItemClick(); });
    FSynchronizeDateTimeMenuItem =
        AddMenuItem(menu, _RSSynchronizeDateTime(), 2, [this] { SynchronizeDateTimeMenuItemClick(); });
    AddMenuItem(menu, "-", -1, nullptr);
    FResetStatisticMenuItem = AddMenuItem(menu, _RSResetStatistic(), 1, [this] { ResetStatisticMenuItemClick(); });
    FResetManualStatisticMenuItem =
        AddMenuItem(menu, _RSResetStore(), 10, [this] { ResetManualStatisticMenuItemClick(); });
    FResetManualStatisticMenuItem->Visible = false;
}

// Refreshes the items each time the menu opens. Downloads stay disabled until the device is
// initialized, because before that InitializeDatabase has not set up a place for the rows.
// Separators are tidied last, after the base class has had its turn, since hidden items can leave
// some with nothing between them.
void TVarnoDevice::DeviceControlPopupMenuPopup() {
    TDevice::DeviceControlPopupMenuPopup();
    if (FRestoreStatisticMenuItem) FRestoreStatisticMenuItem->Enabled = Initialized;
    if (FDownloadStatisticMenuItem) FDownloadStatisticMenuItem->Enabled = Initialized;
    if (DeviceControlPopupMenu) HideRedundantMenuSeparators(*DeviceControlPopupMenu);
}

void TVarnoDevice::DeviceAdditionalPopupMenuPopup() {
    TDevice::DeviceAdditionalPopupMenuPopup();
    if (DeviceAdditionalPopupMenu) HideRedundantMenuSeparators(*DeviceAdditionalPopupMenu);
}

namespace {
// Reads CurrentUser() directly, so it belongs in the main thread, which owns the user list. The
// worker tasks below use SynchronizedCurrentUser() instead. Without a journal the change simply
// goes unrecorded.
void JournalConfigurationChanged(const TDevice* device, const std::string& detail) {
    if (GJournal) JournalDeviceConfigurationChanged(*GJournal, device, detail, CurrentUser());
}
}  // namespace

void TVarnoDevice::SetWritePeriodMenuItemClick() {
    RunMenuCommand([this] {
        int32_t period = 0;
        // The period is read from the instrument first so that the dialog opens with the value in
        // force. A failed read ends the command before anything is asked or written.
        if (!GetWritePeriod(period)) throw Exception(_RSReadStatisticPeriodError());
        // A cancelled dialog leaves the instrument untouched, with no journal entry and no
        // message.
        if (!InputTime(_RSStatisticPeriodCaption(), _RSStatisticPeriodText(), MinimalStatisticPeriod(), period)) return;
        if (!SetWritePeriod(period)) throw Exception(_RSWriteStatisticPeriodError());
        JournalConfigurationChanged(this, _RSJournalEventWritePeriod());
        UserInteraction().ShowMessage(_RSSetStatisticPeriodSuccess());
    });
}

// The common sequence of confirm, act, journal and report. A false result from the action becomes
// an exception with the error text, so neither the journal nor the success message can claim a
// change that failed. Capturing by reference is sound because RunMenuCommand finishes the command
// before it returns.
template <typename F>
void TVarnoDevice::RunConfirmedCommand(const TResourceString& prompt, F&& action,
                                       const TResourceString& error, const TResourceString& event,
                                       const TResourceString& success) {
    RunMenuCommand([&] {
        if (!UserInteraction().Confirm(prompt())) return;
        if (!action()) throw Exception(error());
        JournalConfigurationChanged(this, event());
        UserInteraction().ShowMessage(success());
    });
}

void TVarnoDevice::SynchronizeDateTimeMenuItemClick() {
    RunConfirmedCommand(_RSSynchronizeDateTimePrompt, [this] { return SynchronizeDateTime(); },
                        _RSSynchronizeDateTimeError, _RSJournalEventDateTime, _RSSynchronizeDateTimeSuccess);
}

void TVarnoDevice::ResetStatisticMenuItemClick() {
    // The clock is set first so that the new recording cycle starts on the computer's time.
    RunConfirmedCommand(_RSResetStatisticPrompt, [this] { return SynchronizeDateTime() && ResetStatistic(); },
                        _RSResetStatisticError, _RSJournalEventResetStatistic, _RSResetStatisticSuccess);
}

void TVarnoDevice::ResetManualStatisticMenuItemClick() {
    // As with the automatic statistics, the clock comes first and a failure there leaves the
    // stored records uncleared.
    RunConfirmedCommand(
        _RSResetStorePrompt, [this] { return SynchronizeDateTime() && ResetManualStatistic(); },
        _RSResetStoreError, _RSJournalEventResetStore, _RSResetStoreSuccess);
}

// --- Statistic download tasks ----------------------------------------------------------------

namespace {

// The technological number of an instrument whose number was never set: it takes any card.
constexpr const char* CUnsetTechNumber = "99999999";

// Used for both a card's label and the first bytes of a raw card. Length and characters are tested
// exactly, so spaces, signs or embedded NUL bytes make the text no technological number.
bool IsEightDigits(const std::string& text) {
    return text.size() == 8 && text.find_first_not_of("0123456789") == std::string::npos;
}

// What tells the automatic-statistic task from the manual one. Texts are kept by address: the
// language manager knows a text by its identity.
struct TMemoryTask {
    // Chooses the driver's download and parse methods, the journal entry and the clearing command
    // offered afterwards; the remaining fields are texts only.
    bool Store;
    const TResourceString* Downloading;
    const TResourceString* Parsing;
    const TResourceString* Interrupted;
    const TResourceString* DownloadError;
    const TResourceString* EmptyHint;
    const TResourceString* ParseError;
    const TResourceString* Success;
};

constexpr TMemoryTask CStatisticTask{false,
                                     &_RSDownloadingStatistic,
                                     &_RSParsingStatistic,
                                     &_RSDownloadAndParseStatisticProcessInterrupted,
                                     &_RSDownloadStatisticError,
                                     &_RSDeviceStatisticIsEmptyHint,
                                     &_RSParseStatisticError,
                                     &_RSDownloadAndParseStatisticSuccess};

constexpr TMemoryTask CStoreTask{true,
                                 &_RSDownloadingStore,
                                 &_RSParsingStore,
                                 &_RSDownloadAndParseStoreProcessInterrupted,
                                 &_RSDownloadStoreError,
                                 &_RSDeviceStoreIsEmptyHint,
                                 &_RSParseStoreError,
                                 &_RSDownloadAndParseStoreSuccess};

// When the program was started with this switch, both kinds of task also write the raw bytes to
// disk through DumpStatistic.
bool DumpSwitch() {
    return TPaths::FindCmdLineSwitch("dumpstatistic");
}

// Worker thread of a download from the instrument memory.
void RunMemoryTask(TVarnoDevice& device, const TMemoryTask& kind, bool restore) {
    // Downloads, parses and commits within task.Run, then journals and reports. The texts are
    // resolved from their addresses when they are needed. The task keeps a reference to the
    // device, which the token held by the calling thread body accompanies to the end.
    TProgressTask task(device.Name, LoadResString(*kind.Downloading), 100, LoadResString(*kind.Interrupted));
    // Besides the user's own cancel, the task heeds a cancellation of the device's background
    // work.
    task.CancelledFrom = [&device] { return device.BackgroundTasksCancelled(); };
    task.Run([&] {
        std::vector<uint8_t> data;
        const auto downloadProgress = task.Callback([&kind](IProgress& progress, int32_t percent) {
            progress.UpdateProgress(LoadResString(*kind.Downloading), float(percent));
        });
        const bool ok = kind.Store ? device.DownloadManualStatistic(data, downloadProgress)
                                   : device.DownloadStatistic(data, restore, downloadProgress);
        // The dump comes before the result is tested, so that the bytes received by a failed
        // download can be examined too.
        if (DumpSwitch()) device.DumpStatistic(data);
        if (!ok) throw Exception(LoadResString(*kind.DownloadError));
        // An empty memory is not a transfer failure, so it gets its own text with advice. Testing
        // it here also avoids opening a session for nothing.
        if (data.empty()) throw Exception(LoadResString(*kind.EmptyHint));
        // The rows go through a connection of the task's own, so that a cancel or a failed
        // parse rolls back only this run and never rows that polling stored meanwhile.
        TDeviceDownloadSession session(device);
        task.Progress().UpdateProgress(LoadResString(*kind.Parsing), 0);
        const auto parseProgress = task.Callback([&kind](IProgress& progress, int32_t percent) {
            progress.UpdateProgress(LoadResString(*kind.Parsing), float(percent));
        });
        const bool parsed = kind.Store ? device.ParseManualStatistic(data, parseProgress)
                                       : device.ParseStatistic(data, parseProgress);
        if (!parsed) throw Exception(LoadResString(*kind.ParseError));
        // The commit must stay last: leaving this block earlier by an exception drops the rows of
        // this run with the session.
        session.Commit();
    });
    if (GJournal) {
        // This is a worker thread, so the user has to be read by way of the main thread.
        const TUser* user = SynchronizedCurrentUser();
        if (kind.Store)
            JournalDeviceStoreDownloaded(*GJournal, &device, user);
        else
            JournalDeviceStatisticDownloaded(*GJournal, &device, user);
    }
    TProgressTask::Message(LoadResString(*kind.Success));
    // Once the rows are committed, the user is offered the clearing of the memory just read. The
    // click handlers open dialogs and so must run in the main thread; they ask for confirmation
    // first, so refusing keeps the data in the instrument.
    TThread::Synchronize([&device, &kind] {
        if (kind.Store)
            device.ResetManualStatisticMenuItemClick();
        else
            device.ResetStatisticMenuItemClick();
    });
}

// Worker thread of an SD-card import.
void RunSDCardTask(TVarnoDevice& device, const std::string& fileName) {
    // Follows the same steps as RunMemoryTask, but progress is a count inside the text instead of
    // a percentage, and no clearing is offered at the end.
    TProgressTask task(device.Name, Format(_RSReadingStatisticEx(), 0), 0,
                       _RSReadAndParseStatisticProcessInterrupted());
    task.CancelledFrom = [&device] { return device.BackgroundTasksCancelled(); };
    task.Run([&] {
        std::vector<uint8_t> data;
        const bool ok =
            device.ReadSDCardStatistic(fileName, data, task.Callback([](IProgress& progress, int32_t count) {
                progress.UpdateIndicator(Format(_RSReadingStatisticEx(), count));
            }));
        // Dumped before the checks, as in RunMemoryTask, so an unsuccessful read leaves its bytes
        // behind as well.
        if (DumpSwitch()) device.DumpStatistic(data);
        if (!ok) throw Exception(_RSReadSDCardStatisticError());
        if (data.empty()) throw Exception(_RSSDCardStatisticIsEmptyHint());
        // Opened only when there is something to parse; rows become permanent through the Commit
        // below, after parsing has returned true.
        TDeviceDownloadSession session(device);
        task.Progress().UpdateIndicator(_RSParsingStatistic());
        const bool parsed =
            device.ParseSDCardStatistic(fileName, data, task.Callback([](IProgress& progress, int32_t) {
                progress.UpdateIndicator(_RSParsingStatistic());
            }));
        if (!parsed) throw Exception(_RSParseSDCardStatisticError());
        session.Commit();
    });
    if (GJournal) JournalDeviceStatisticRead(*GJournal, &device, SynchronizedCurrentUser());
    TProgressTask::Message(_RSReadAndParseSDCardStatisticSuccess());
}

void WriteWholeFile(const std::string& file, const std::vector<uint8_t>& data) {
    // An existing file is emptied first and then overwritten. The mode is reduced by the process
    // umask, and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) RaiseLastOSError("Cannot create file", file);
    size_t written = 0;
    // write() may accept fewer bytes than offered, so the loop continues from the count reached.
    // With 1000 bytes and a first write of 600, the second call offers the remaining 400.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        // A signal that interrupts the call before any byte is written is no failure; the same
        // piece is offered again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // close() can change errno, so the cause of the failed write is kept and put back
            // before the error is raised.
            const int error = errno;
            ::close(fd);
            errno = error;
            RaiseLastOSError("Cannot write file", file);
        }
        written += size_t(n);
    }
    // Some file systems report a delayed write failure only on closing, so the result counts as
    // part of the write.
    if (::close(fd) != 0) RaiseLastOSError("Cannot write file", file);
}

// Statistic files in the top level of a mounted card, by name.
std::vector<std::string> StatisticFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that can't be opened looks like one without files; ImportFromMountedCard then
    // reports that no statistic files were found.
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The length test comes first because size() - 4 would wrap around for a shorter name. The
        // comparison is case-sensitive, so "DATA.XLS" is not listed.
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".xls") == 0 &&
            FileExists(JoinPath(folder, name)))
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no useful order. The sorted list is what the user sees, and the chosen row
    // number indexes this same vector.
    std::sort(names.begin(), names.end());
    return names;
}

// True when the user agrees to load a card of another instrument into this device.
bool AcceptOwner(const TVarnoDevice& device, const std::string& owner) {
    // No question is asked when the numbers agree or when this device has no number of its own
    // yet. Otherwise the user decides, and a refusal stops the import.
    if (owner == device.TechNumber || device.TechNumber == CUnsetTechNumber) return true;
    return UserInteraction().Confirm(Format(_RSDifferentDeviceSDCard(), owner, device.TechNumber));
}

// A mounted card, labelled with the number of the instrument that wrote it.
void ImportFromMountedCard(TVarnoDevice& device, const std::string& mountPoint, const std::string& label) {
    std::string fileName;
    // Only a label of eight digits identifies an owner. With any other label the ownership
    // question is skipped and the user picks a file from the list.
    if (IsEightDigits(label)) {
        if (!AcceptOwner(device, label)) return;
        // The expected file carries the label as its name: label 12345678 on /media/card gives
        // /media/card/12345678.xls.
        fileName = Format("%s%s.xls", IncludeTrailingPathDelimiter(mountPoint), label);
        if (FileExists(fileName) && !UserInteraction().Confirm(_RSUseCurrentStatisticFile()))
            fileName.clear();
    }
    // Reached with an empty name when the label was no number or the user declined the file, and
    // with a missing file when the card lacks it. Each of these cases falls through to the list.
    if (!fileName.empty() && FileExists(fileName)) {
        device.ReadAndParseStatistic(fileName);
        return;
    }
    const std::vector<std::string> files = StatisticFiles(mountPoint);
    if (files.empty()) throw Exception(_RSNoStatisticFilesFound());
    std::vector<std::vector<std::string>> rows;
    for (const auto& name : files) rows.push_back({name});
    int index = -1;
    if (!UserInteraction().SelectStringGridRow(_RSSelectStatisticFile(), {_RSDataFile()}, rows, index))
        return;
    // The index comes from the dialog, so its range is tested before it is used; -1 means no row
    // was chosen.
    if (index < 0 || size_t(index) >= files.size()) return;
    device.ReadAndParseStatistic(JoinPath(mountPoint, files[size_t(index)]));
}

// A card or block device given by path: its first block names the instrument.
void ImportFromRawDevice(TVarnoDevice& device, const std::string& path) {
    uint8_t block[512] = {};
    if (!ReadDriveData(path, 0, sizeof block, block)) {
        // errno is copied at once, before building the message can overwrite it.
        const int error = errno;
        throw Exception(Format(_RSCouldNotReadDrive(), error));
    }
    // The length is given explicitly because the block is no C string: NUL bytes are kept and make
    // the digit test fail. A block that doesn't begin with eight digits is refused before any
    // import starts.
    const std::string owner(reinterpret_cast<const char*>(block), 8);
    if (!IsEightDigits(owner)) throw Exception(_RSInvalidSDCard());
    if (AcceptOwner(device, owner)) device.ReadAndParseStatistic(path);
}

}  // namespace

void TVarnoDevice::DownloadAndParseStatistic(bool restore) {
    RunMenuCommand([this, restore] {
        if (!UserInteraction().Confirm(_RSDownloadAndParseStatisticPrompt())) return;
        // The token is taken here, in the calling thread, so the device knows of the task before
        // the worker starts. Moving it into a local variable releases it when the body ends, even
        // by an exception, instead of when the closure is destroyed; the lambda is mutable to
        // allow that move.
        TThread::CreateAnonymousThread(
            [this, restore, token = BeginBackgroundTask()]() mutable {
                const auto held = std::move(token);
                RunMemoryTask(*this, CStatisticTask, restore);
            },
            FAnonymousThreadTerminated);
    });
}

// The manual memory goes through the same task with its own set of texts. Restore is passed as
// false and has no effect, since the store branch never reads it.
void TVarnoDevice::DownloadAndParseStore() {
    RunMenuCommand([this] {
        if (!UserInteraction().Confirm(_RSDownloadAndParseStorePrompt())) return;
        TThread::CreateAnonymousThread(
            [this, token = BeginBackgroundTask()]() mutable {
                const auto held = std::move(token);
                RunMemoryTask(*this, CStoreTask, false);
            },
            FAnonymousThreadTerminated);
    });
}

// Starts the card import without asking, as the questions are settled by the import functions
// above. The name may be a file on a mounted card or the path of a raw device. It is captured by
// value because the caller's string may be gone before the thread runs.
void TVarnoDevice::ReadAndParseStatistic(const std::string& fileName) {
    TThread::CreateAnonymousThread(
        [this, fileName, token = BeginBackgroundTask()]() mutable {
            const auto held = std::move(token);
            RunSDCardTask(*this, fileName);
        },
        FAnonymousThreadTerminated);
}

// Writes to varnoscopia/debug under the home folder, creating the folders as needed. The time in
// the name has a resolution of one second, so a second dump of the same device within that second
// replaces the first. Errors are raised to the caller, here the running task.
void TVarnoDevice::DumpStatistic(const std::vector<uint8_t>& data) const {
    if (data.empty()) return;
    std::string name =
        Format("%s_%s_%s.raw", Name, TechNumber, FormatDateTime("ddmmyyyy-hhnnss", NowUnixMs()));
    // "/" and NUL are all a file name may not hold here; with "/" gone a name such as "../x"
    // cannot leave the folder either.
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; }, '_');
    const std::string folder = JoinPath(JoinPath(HomeFolder(), "varnoscopia"), "debug");
    if (!ForceDirectories(folder)) RaiseLastOSError("Cannot create directory", folder);
    WriteWholeFile(JoinPath(folder, name), data);
}

void TVarnoDevice::ReadStatisticFromSDCardMenuItemClick() {
    RunMenuCommand([this] {
        const std::vector<TRemovableDrive> drives = GetRemovableDrives();
        // Points into drives, which must therefore stay unchanged while the pointer is in use.
        const TRemovableDrive* chosen = nullptr;
        // A drive labelled with this device's number is taken without asking. The loop doesn't
        // stop at a match, so if several drives carry the number, the last one is used.
        for (const auto& drive : drives)
            if (drive.second == TechNumber) chosen = &drive;
        // The list is shown only when no label matched. Cancelling it leaves chosen null and leads
        // to the prompt for a path, not to the end of the command.
        if (!chosen && !drives.empty()) {
            std::vector<std::vector<std::string>> rows;
            for (const auto& [mountPoint, label] : drives) rows.push_back({mountPoint, label});
            int index = -1;
            if (UserInteraction().SelectStringGridRow(_RSSelectDrive(), {_RSDrive(), _RSLabel()}, rows,
                                                      index) &&
                index >= 0 && size_t(index) < drives.size())
                chosen = &drives[size_t(index)];
        }
        std::string path;
        std::string label;
        if (chosen) {
            path = chosen->first;
            label = chosen->second;
        } else {
            // A pattern for the user to complete, not a usable path. Cancelling this prompt does
            // end the command.
            path = "/dev/?";
            if (!UserInteraction().InputQuery(_RSSDCard(), _RSEnterSDCardPath(), path)) return;
        }
        // A typed path comes without a label, so it is read as a raw device and its owner is taken
        // from the first block.
        if (!label.empty())
            ImportFromMountedCard(*this, path, label);
        else
            ImportFromRawDevice(*this, path);
    });
}

}  // namespace varno
