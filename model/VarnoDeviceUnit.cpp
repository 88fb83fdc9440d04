#include "model/VarnoDeviceUnit.h"

#include <algorithm>
#include <mutex>

#include "acquisition/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/DeviceIDUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/UsersUnit.h"
#include "model/VarnoParameterUnit.h"

namespace varno {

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

std::function<void(const std::exception&)>& ApplicationException() {
    static std::function<void(const std::exception&)> handler;
    return handler;
}

namespace {
std::string TimeText(int32_t ms) {
    const int32_t seconds = std::max(ms, 0) / 1000;
    return Format("%.2d:%.2d:%.2d", seconds / 3600 % 100, seconds / 60 % 60, seconds % 60);
}

// "h:n:s" (each part one or two digits, hours below 24); -1 when the text is no time of day.
int32_t ParseTimeText(const std::string& text) {
    int parts[3] = {0, 0, 0};
    int count = 0;
    size_t i = 0;
    const std::string t = Trim(text);
    while (count < 3) {
        size_t start = i;
        int value = 0;
        while (i < t.size() && i - start < 2 && t[i] >= '0' && t[i] <= '9') value = value * 10 + (t[i++] - '0');
        if (i == start) return -1;
        parts[count++] = value;
        if (i == t.size()) break;
        if (t[i] != ':') return -1;
        ++i;
    }
    if (i != t.size() || count != 3) return -1;
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return -1;
    return (parts[0] * 3600 + parts[1] * 60 + parts[2]) * 1000;
}
}  // namespace

bool InputTime(const std::string& caption, const std::string& prompt, int32_t minimalTime, int32_t& time) {
    std::string text = TimeText(time);
    // The dialog keeps refusing a value until it is acceptable or the user gives up; the bound
    // only guards against an interaction that answers by itself.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!UserInteraction().InputQuery(caption, prompt, text)) return false;
        const int32_t value = ParseTimeText(text);
        if (value >= 0 && value >= minimalTime) {
            time = value;
            return true;
        }
    }
    return false;
}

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
    if (Initialized) return true;
    return InitializeDevice();
}

void TVarnoDevice::OnStartPoll() {
    TDevice::OnStartPoll();
    MajorVersion = -1;
    MinorVersion = -1;
}

bool TVarnoDevice::InitializeDevice() {
    Initialized = true;
    InitializeDatabase();
    TDevice::SaveDevice(*this);
    SynchronizedAttachVisualDelegates();
    for (auto* calculated : CalculatedParameters()) calculated->Prepare();
    return true;
}

void TVarnoDevice::InitializeDatabase() {
    if (Initialized) TDevice::InitializeDatabase();
}

void TVarnoDevice::SaveDevice(TCustomIniFile& ini) const {
    TDevice::SaveDevice(ini);
    ini.WriteBool("VarnoDevice", "Initialized", Initialized);
}

void TVarnoDevice::LoadDevice(const TCustomIniFile& ini) {
    TDevice::LoadDevice(ini);
    Initialized = ini.ReadBool("VarnoDevice", "Initialized", Initialized);
}

void TVarnoDevice::Assign(const TDevice& source) {
    TDevice::Assign(source);
    if (auto* varno = dynamic_cast<const TVarnoDevice*>(&source)) Initialized = varno->Initialized;
}

// --- Driver operations without a body here ---------------------------------------------------

bool TVarnoDevice::ReadSDCardStatistic(const std::string&, std::vector<uint8_t>&, const TProgressProcedure&) {
    throw EAbstractError();
}
bool TVarnoDevice::ParseSDCardStatistic(const std::string&, const std::vector<uint8_t>&, const TProgressProcedure&) {
    throw EAbstractError();
}
bool TVarnoDevice::DownloadStatistic(std::vector<uint8_t>&, bool, const TProgressProcedure&) { throw EAbstractError(); }
bool TVarnoDevice::ParseStatistic(const std::vector<uint8_t>&, const TProgressProcedure&) { throw EAbstractError(); }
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

void TVarnoDevice::DownloadAndParseStatistic(bool) {
    RunMenuCommand([] { throw EAbstractError(); });
}
void TVarnoDevice::DownloadAndParseStore() {
    RunMenuCommand([] { throw EAbstractError(); });
}
void TVarnoDevice::ReadAndParseStatistic(const std::string&) {
    RunMenuCommand([] { throw EAbstractError(); });
}

// --- Helpers ---------------------------------------------------------------------------------

ICommunicationTerminalVarno& TVarnoDevice::GetCommunicationTerminalVarno() const {
    auto* terminal = dynamic_cast<ICommunicationTerminalVarno*>(CommunicationTerminal.get());
    if (!terminal) throw Exception(_RSInvalidCommunicationInterface());
    return *terminal;
}

bool TVarnoDevice::ReadFirmwareVersion() {
    auto* terminal = dynamic_cast<ICommunicationTerminalVarno*>(CommunicationTerminal.get());
    if (!terminal) return false;
    TRawByteString id;
    if (!terminal->IDRead(id)) return false;
    MajorVersion = ExtractFirmwareMajorVersion(id.Bytes);
    MinorVersion = ExtractFirmwareMinorVersion(id.Bytes);
    return true;
}

bool TVarnoDevice::EnsureFirmwareVersion() {
    if (MajorVersion != -1 && MinorVersion != -1) return true;
    return ReadFirmwareVersion() && MajorVersion != -1 && MinorVersion != -1;
}

std::vector<TVarnoParameter*> TVarnoDevice::FindVarnoParameters(std::span<const int32_t> addresses) const {
    std::vector<TVarnoParameter*> result;
    for (auto* parameter : Parameters())
        if (auto* varno = dynamic_cast<TVarnoParameter*>(parameter))
            if (std::find(addresses.begin(), addresses.end(), varno->Address) != addresses.end())
                result.push_back(varno);
    return result;
}

std::array<uint8_t, 6> TVarnoDevice::VarnoTimeNow() {
    const TDateTimeParts now = UnixMsToLocal(NowUnixMs());
    return {static_cast<uint8_t>(now.Second), static_cast<uint8_t>(now.Minute), static_cast<uint8_t>(now.Hour),
            static_cast<uint8_t>(now.Day),    static_cast<uint8_t>(now.Month),
            static_cast<uint8_t>((now.Year + 48) % 256)};
}

// --- Menus -----------------------------------------------------------------------------------

void TVarnoDevice::AddDeviceControlMenuItems() {
    TPopupMenu& menu = *DeviceControlPopupMenu;
    FRestoreStatisticMenuItem = AddMenuItem(menu, _RSRestoreStatistic(), 0, [this] { DownloadAndParseStatistic(true); });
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
void JournalConfigurationChanged(const TDevice* device, const std::string& detail) {
    if (GJournal) GJournal->JournalDeviceConfigurationChanged(device, detail, CurrentUser());
}
}  // namespace

void TVarnoDevice::SetWritePeriodMenuItemClick() {
    RunMenuCommand([this] {
        int32_t period = 0;
        if (!GetWritePeriod(period)) throw Exception(_RSReadStatisticPeriodError());
        if (!InputTime(_RSStatisticPeriodCaption(), _RSStatisticPeriodText(), MinimalStatisticPeriod(), period)) return;
        if (!SetWritePeriod(period)) throw Exception(_RSWriteStatisticPeriodError());
        JournalConfigurationChanged(this, _RSJournalEventWritePeriod());
        UserInteraction().ShowMessage(_RSSetStatisticPeriodSuccess());
    });
}

void TVarnoDevice::SynchronizeDateTimeMenuItemClick() {
    RunMenuCommand([this] {
        if (!UserInteraction().Confirm(_RSSynchronizeDateTimePrompt())) return;
        if (!SynchronizeDateTime()) throw Exception(_RSSynchronizeDateTimeError());
        JournalConfigurationChanged(this, _RSJournalEventDateTime());
        UserInteraction().ShowMessage(_RSSynchronizeDateTimeSuccess());
    });
}

void TVarnoDevice::ResetStatisticMenuItemClick() {
    RunMenuCommand([this] {
        if (!UserInteraction().Confirm(_RSResetStatisticPrompt())) return;
        // The clock is set first so that the new recording cycle starts on the computer's time.
        if (!SynchronizeDateTime() || !ResetStatistic()) throw Exception(_RSResetStatisticError());
        JournalConfigurationChanged(this, _RSJournalEventResetStatistic());
        UserInteraction().ShowMessage(_RSResetStatisticSuccess());
    });
}

void TVarnoDevice::ResetManualStatisticMenuItemClick() {
    RunMenuCommand([this] {
        if (!UserInteraction().Confirm(_RSResetStorePrompt())) return;
        if (!SynchronizeDateTime() || !ResetManualStatistic()) throw Exception(_RSResetStoreError());
        JournalConfigurationChanged(this, _RSJournalEventResetStore());
        UserInteraction().ShowMessage(_RSResetStoreSuccess());
    });
}

}  // namespace varno
