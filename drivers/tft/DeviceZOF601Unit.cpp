/*
 * Serves the live poll of a serial instrument and two menu actions on the velocity points stored
 * in it. The readout begins in a click handler, which asks for confirmation and picks the
 * decimals, goes on in a background task that fetches and formats the bytes, and ends with a memo
 * shown through Synchronize. Clearing runs wholly in its handler and zeroes the point count from
 * which the readout derives its length. Failures in the handlers go to the application's exception
 * handler, while those on the background thread take the thread's own termination route.
 */
#include "drivers/tft/DeviceZOF601Unit.h"

#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/tft/ThermoanemometerZOF6Unit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/JournalDeviceWritersUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/UsersUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

namespace {

// A multiple of the 4-byte point, so a full block holds 32 whole points.
constexpr uint32_t CPointsBlock = 128;
constexpr int CExtractStoreImage = 13;
constexpr int CResetStoreImage = 10;

// The decimals of the velocity when its parameter has none.
constexpr int32_t CDefaultPointDecimals = 2;

// Keeps a std::exception from leaving a menu callback. When no application handler is set, the
// exception ends here without a message.
template <typename F>
void RunMenuAction(F&& action) {
    try {
        action();
    } catch (const std::exception& e) {
        if (auto& handler = ApplicationException()) handler(e);
    }
}

}  // namespace

// Type and aliases are lambdas, so the resource strings are looked up when the driver is asked for
// them and not while this constant is initialised.
const TDriverIdentity CDeviceZOF601Identity{
    [] { return SerialDeviceType("{0791477C-0432-47D9-8D47-46AB53444B57}", {1}); },
    [] { return std::vector{FamilyAlias(CFamilyZOF6, _RSNameZOF601(), _RSZOF601Description())}; }, CZOF6Rows};

TDeviceZOF601::TDeviceZOF601() : TDriverDevice(CDeviceZOF601Identity) {}

// The base call has to come first, because the menu pointer is dereferenced right after it.
void TDeviceZOF601::CreateDeviceControlPopupMenu() {
    TVarnoDevice::CreateDeviceControlPopupMenu();
    TPopupMenu& menu = *DeviceControlPopupMenu;
    FExtractStoreMenuItem =
        AddMenuItem(menu, _RSExtractStore(), CExtractStoreImage, [this] { ExtractStoreMenuItemOnClick(); });
    AddMenuItem(menu, "-", -1, nullptr);
    FResetManualStatisticMenuItem =
        AddMenuItem(menu, _RSResetStore(), CResetStoreImage, [this] { ResetStoreMenuItemClick(); });
}

bool TDeviceZOF601::ReadDevice() { return TVarnoDevice::ReadDevice() && ReadZOF6SerialValues(*this); }

bool TDeviceZOF601::ResetManualStatistic() {
    return WriteUnsigned(GetCommunicationTerminalVarno(), 'R', CZOF601PointCount, 1, 0);
}

// The buffer is emptied first, so a failure in either of the two opening reads leaves no bytes of
// an earlier readout. The count is a single byte, which limits the store to 255 points, or 1020
// bytes.
bool TDeviceZOF601::ReadManualStore(std::vector<uint8_t>& bytes, const TProgressProcedure& progress) {
    bytes.clear();
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint32_t points = 0;
    if (!ReadUnsigned(terminal, 'R', CZOF601PointCount, 1, points)) return false;
    // The instrument expects this read before the points; its value says nothing more.
    uint8_t head[2];
    if (!terminal.Read('I', CZOF601Points, head, sizeof head)) return false;
    if (progress) progress(0);
    TArchiveReadLayout layout;
    layout.BlockSize = CPointsBlock;
    layout.Area = 'I';
    layout.Start = CZOF601Points;
    // The length is in bytes: 40 points make 160 bytes, more than one block of 128.
    return ReadArchiveBlocks(terminal, layout, points * 4, bytes, progress);
}

std::string FormatZOF601Points(std::span<const uint8_t> bytes, int32_t decimals) {
    std::string text;
    const std::string word = _RSPointWord();
    const std::string units = _RSUnitsMetersPerSecond();
    // The offset grows only after a whole point was found, so the unsigned subtraction cannot
    // wrap. Ten bytes give points 1 and 2 from offsets 0 and 4, and the last two bytes are
    // ignored.
    for (size_t offset = 0; bytes.size() - offset >= 4; offset += 4) {
        text += Format("%s%d %.*f %s", word, int(offset / 4 + 1), decimals, double(SingleAt(bytes.data() + offset)),
                       units);
        text += '\n';
    }
    return text;
}

// The guard around this action covers the confirmation and the start of the thread, not what the
// thread throws later.
void TDeviceZOF601::ExtractStoreMenuItemOnClick() {
    RunMenuAction([this] {
        if (!UserInteraction().Confirm(_RSExtractStorePrompt())) return;
        // The lines take the decimals the velocity is shown with.
        int32_t decimals = CDefaultPointDecimals;
        // Read before the thread starts, so the background task works with a plain number and
        // never touches the parameter. The default stays when the parameter is missing.
        if (auto* velocity = FindDoubleParameterByAddress(*this, CZOF6Velocity)) decimals = velocity->GetDecimal();
        // The token keeps a deletion of the device waiting until the readout has ended.
        TThread::CreateAnonymousThread(
            [this, decimals, token = BeginBackgroundTask()]() mutable {
                // Moving the token into a local releases it when this call ends, also by an
                // exception; left in the closure it would live as long as the closure does. The
                // move is why the lambda is mutable.
                const auto held = std::move(token);
                RunStoreReadout(decimals);
            },
            FAnonymousThreadTerminated);
    });
}

void TDeviceZOF601::RunStoreReadout(int32_t decimals) {
    std::string text;
    TProgressTask task(Name, _RSExtractingStore(), 100, _RSExtractStoreInterrupted());
    task.Run([&] {
        std::vector<uint8_t> bytes;
        const bool ok = ReadManualStore(bytes, task.Callback([](IProgress& progress, int32_t percent) {
            progress.UpdateProgress(_RSExtractingStore(), float(percent));
        }));
        // The dump comes before the checks, so what a failed readout left in the buffer can be
        // examined too.
        if (TPaths::FindCmdLineSwitch("dumpstatistic")) DumpStatistic(bytes);
        // Tested before emptiness, since a failed read may also leave no bytes and must not be
        // reported as an empty store.
        if (!ok) throw Exception(_RSExtractStoreError());
        if (bytes.empty()) throw Exception(_RSExtractStoreEmpty());
        text = FormatZOF601Points(bytes, decimals);
    });
    // Synchronize returns after the main thread has run the lambda, so the local text can be
    // captured by reference.
    TThread::Synchronize([&text] { UserInteraction().ShowMemo(_RSExtractStoreCaption(), text, false); });
}

void TDeviceZOF601::ResetStoreMenuItemClick() {
    RunMenuAction([this] {
        if (!UserInteraction().Confirm(_RSResetStorePrompt())) return;
        if (!ResetManualStatistic()) throw Exception(_RSResetStoreError());
        // The journal entry is written only after the instrument accepted the reset. Without a
        // journal the entry is skipped and the user still sees the success message.
        if (GJournal)
            JournalDeviceConfigurationChanged(*GJournal, this, _RSJournalEventResetStore(), CurrentUser());
        UserInteraction().ShowMessage(_RSResetStoreSuccess());
    });
}

void RegisterDeviceZOF601Classes() {
    RegisterDriverClass<TDeviceZOF601>(
        CDeviceZOF601Identity, "TDeviceZOF601",
        {
            {&_RSNameZOF601, "ZOF-6-01"},
            {&_RSZOF601Description,
             "which is a portable device in a black metal case with a one-line liquid crystal segment "
             "indicator."},
            {&_RSExtractStore, "Download manually stored data from device internal memory"},
            {&_RSExtractStorePrompt, "Download manually stored statistics from the devices internal memory?"},
            {&_RSExtractingStore, "Downloading manually stored statistics..."},
            {&_RSExtractStoreError,
             "Error downloading manually stored statistics from the device internal memory!"},
            {&_RSExtractStoreEmpty,
             "The internal memory of the device does not contain manually stored statistics!"},
            {&_RSExtractStoreInterrupted,
             "The process of reading manually stored statistics from the device internal memory was "
             "interrupted by the user!"},
            {&_RSExtractStoreCaption, "Device manually stored statistics"},
            {&_RSPointWord, "Point №"},
        },
        {RegisterChannelStrings});
}

}  // namespace varno
