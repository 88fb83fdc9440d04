/*
 * Turns one gas table into everything the analysers need: the channel's parameters, the
 * sensor-failure rows and the columns of an archive record. The configuration word read at
 * initialisation decides which parameters exist, and both the poll and the archive parser then
 * look at those parameters rather than at the word again. The device must therefore be initialised
 * before it is polled or its archive is parsed. Archive clearing is passed on to the shared
 * counted-archive code.
 */
#include "drivers/gas/DeviceRUV9Unit.h"

#include <mutex>

#include "core/BitsUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {
// "TIME", six clock bytes, the 16-bit period and four spare bytes.
constexpr size_t CTimeBlockLength = 16;
}  // namespace

// The head rows stay in front and the gas rows follow in table order, so callers decide what comes
// before the sensor failures.
std::vector<TStatusBit> WithRUV9SensorFailureBits(std::initializer_list<TStatusBit> head) {
    std::vector<TStatusBit> table(head);
    for (const TRUV9Gas& gas : CRUV9Gases) table.push_back(SensorFailureBit(gas.SensorBit, gas.Address));
    return table;
}

std::vector<TStatusBit> RUV9PortableStatusBits(const TResourceString& pressureWarning,
                                               uint16_t batteryLowBit) {
    return WithRUV9SensorFailureBits({
        DeviceErrorBit(0, _RSInfoMemFailure),
        DeviceWarningBit(CRUV9PressureBit, pressureWarning),
        DeviceWarningBit(batteryLowBit, _RSBatteryLow),
        OverflowWarning(CRUV9Archive.OverflowBit),
    });
}

void BuildRUV9Channel(TDevice& device, uint16_t configuration, bool lowestOnly) {
    auto channel = std::make_unique<TChannel>(&device);
    channel->Name = _RSChannelOne();
    for (const TRUV9Gas& gas : CRUV9Gases) {
        // The shift binds tighter than the mask, so this tests one bit. For 0x0900 bits 8 and 11
        // are set, giving CH4 at address 0 and CO at address 12; with lowestOnly the loop stops
        // after CH4.
        if (!(configuration >> gas.ConfigBit & 1)) continue;
        TVarnoDoubleParameter::CreateParameter(channel.get(), gas.Kind)->InitializeParameter('R', gas.Address, 4, true);
        if (lowestOnly) break;
    }
    device.Channels.push_back(std::move(channel));
}

bool ParseRUV9Stream(TDevice& device, std::span<const uint8_t> data,
                     const TVarnoDevice::TProgressProcedure& progress) {
    struct TColumn {
        TVarnoDoubleParameter* Parameter;
        double Divisor;
    };
    // A record holds the gases the device has, so its width follows from them.
    std::vector<TColumn> columns;
    // Columns are collected in table order because a record stores its gases in that order without
    // any tags. A device with CH4 and CO has four-byte records, with CH4 at offset 0 and CO at
    // offset 2. Changing the table order would assign values to the wrong gas.
    for (const TRUV9Gas& gas : CRUV9Gases)
        if (auto* parameter = FindDoubleParameterByAddress(device, gas.Address))
            columns.push_back({parameter, double(gas.Divisor)});
    TTimeNextLayout layout;
    layout.HeaderLength = CTimeBlockLength;
    // The four spare bytes need not be there: the block's time and period are.
    layout.HeaderMinimum = 12;
    layout.SampleLength = 2 * columns.size();
    layout.InvalidDate = TInvalidHeaderDate::Raise;
    layout.InvalidDateText = &_RSRUV9ParseError;
    TFieldDataArray row;
    const TTimeNextWalkResult walked = WalkTimeNextStream(
        data, layout,
        [&](const TTimeNextSample& sample) {
            // Without gases the walker steps byte by byte to the next tag; such records hold nothing.
            if (columns.empty()) return;
            row.clear();
            for (size_t i = 0; i < columns.size(); ++i) {
                // The cast to a signed 16-bit number keeps values below zero: 0xFFF6 becomes -10,
                // which a divisor of 10 turns into -1.0. An O2 reading of 2095 with divisor 100
                // gives 20.95.
                const int16_t raw = int16_t(LE16(sample.Bytes.data() + 2 * i));
                row.push_back(columns[i].Parameter->MeasureFieldData(raw / columns[i].Divisor));
            }
            device.Store().WriteToDatabaseDownload(sample.Timestamp, row, 1);
        },
        progress);
    // Success means that a time block was met, not that a record was stored, so an archive holding
    // a time block and no samples still parses.
    return walked.Timed;
}

// --- Portable models -----------------------------------------------------------------------------

bool TDeviceRUV9Portable::InitializeDevice() {
    uint32_t configuration = 0;
    if (!ReadUnsigned(GetCommunicationTerminalVarno(), 'I', CRUV9Configuration, 2, configuration)) return false;
    BuildRUV9Channel(*this, uint16_t(configuration));
    return TVarnoDevice::InitializeDevice();
}

bool TDeviceRUV9Portable::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    uint8_t block[CRUV9LiveBlock] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    // The status bytes are copied so that the pressure bit can be cleared below without changing
    // the block as it was read.
    uint8_t status[2] = {block[CRUV9Archive.StatusAddress], block[CRUV9Archive.StatusAddress + 1]};
    // This has to run before ApplyDeviceStatusBits, because a false result there ends the poll and
    // the warning would be lost.
    if (const TStatusBit* early = EarlyWarning(); early && StatusBitSet(status, early->Bit))
        AppendWarningString(LoadResString(*early->Text));
    // Only the CH4, O2 and CO2 values depend on the pressure the instrument uses.
    if (FindVarnoParameters(CRUV9PressureGases).empty()) SetBit(status, CRUV9PressureBit, 0);
    if (!ApplyDeviceStatusBits(*this, status, StatusBits())) return false;
    // The addresses come from the parameters the device really has, so the list follows the
    // configuration instead of the full table of eight gases.
    std::vector<int32_t> addresses;
    for (auto* measured : MeasuredParameters())
        if (auto* parameter = dynamic_cast<TVarnoDoubleParameter*>(measured))
            addresses.push_back(parameter->Address);
    StoreSensorValues(*this, block, status, StatusBits(), addresses);
    return true;
}

bool TDeviceRUV9Portable::SynchronizeDateTime() {
    // The six clock bytes go out in one write and fill addresses 80 to 85.
    const std::array<uint8_t, 6> now = VarnoTimeNow();
    return GetCommunicationTerminalVarno().Write('R', CRUV9Clock, now.data(), uint16_t(now.size()));
}

bool TDeviceRUV9Portable::ResetStatistic() {
    return ClearCountedArchive(GetCommunicationTerminalVarno(), CRUV9Archive);
}

void RegisterRUV9Strings() {
    // The flag is static, so repeated calls from the different models share it.
    static std::once_flag once;
    RegisterTextsOnce(once, {RegisterGasAnalyzerStrings}, {{&_RSRUV9ParseError, "Statistics parse error!"}});
}

}  // namespace varno
