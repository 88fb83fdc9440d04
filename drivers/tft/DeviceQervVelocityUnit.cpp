/*
 * Drives the thermoanemometer, whose three values sit at fixed addresses, so its channel is built
 * from constants instead of being read from the instrument. BuildDevice goes through
 * InitializeDevice, where the check for existing channels keeps a repeated call from adding
 * another. The poll and the archive parser both use the CValues table to match a value with the
 * error bits that fail it: the poll takes the bits from a separate error word, the parser from a
 * byte in each record.
 */
#include "drivers/tft/DeviceQervVelocityUnit.h"

#include <array>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

// A fixed channel: no description.
constexpr TQervLayout CLayout{0, 0x0C, 0x20, 0x1C, 0xF800, 7, -1, 0, -1, 0};

// Each value and the error bits (of the word, and of the archive record's flags byte) that
// fail it.
struct TVelocityValue {
    // Offset from the start of the value block, and from the end of the 4-byte time in an archive
    // record.
    int32_t Address;
    uint32_t FailureBits;
};
// Bit 4 fails all three values, bit 0 the velocity and the flow rate, bit 1 the temperature alone:
// an error word of 0x02 leaves the first two readable.
constexpr std::array<TVelocityValue, 3> CValues = {{
    {CQervVelocity, 1u << 0 | 1u << 4},
    {CQervFlowRate, 1u << 0 | 1u << 4},
    {CQervVelocityTemperature, 1u << 1 | 1u << 4},
}};

}  // namespace

const TDriverIdentity CDeviceQervVelocityIdentity{
    [] { return USBDeviceType("{9E9F518E-440F-447A-9B27-CAC09E56677C}", {0x1011}, {1}); },
    [] { return std::vector{FamilyAlias(CFamilyZOF6, _RSNameZOF601T(), _RSQervDescription())}; }};

TDeviceQervVelocity::TDeviceQervVelocity() : TDeviceQerv(CDeviceQervVelocityIdentity) {}

const TQervLayout& TDeviceQervVelocity::Layout() const {
    return CLayout;
}

void BuildQervVelocityChannel(TDevice& device) {
    static constexpr TParameterRow rows[] = {
        DoubleRow(TDoubleParameterType::dptVelocityMPSTwo, CQervVelocity),
        DoubleRow(TDoubleParameterType::dptFlowRateM3PHOne, CQervFlowRate),
        DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CQervVelocityTemperature),
    };
    BuildRowsChannel(device, rows);
}

void TDeviceQervVelocity::BuildDevice(const TDeviceFeatures& features) {
    TDeviceQerv::BuildDevice(features);
    InitializeDevice();
}

bool TDeviceQervVelocity::InitializeDevice() {
    // Channels already present are kept; building again would double the parameters.
    if (Channels.empty()) BuildQervVelocityChannel(*this);
    // ReadValueBlock reads FMaxAddress + 4 bytes, so this makes the block reach the temperature.
    FMaxAddress = std::max(FMaxAddress, CQervVelocityTemperature);
    return TVarnoDevice::InitializeDevice();
}

bool TDeviceQervVelocity::ReadDevice() {
    if (!TDeviceQerv::ReadDevice()) return false;
    std::vector<uint8_t> values;
    if (!ReadValueBlock(values)) return false;
    uint8_t word[4] = {};
    if (!GetCommunicationTerminalVarno().Read('R', uint32_t(CLayout.ErrorFlags), word, sizeof word))
        return false;
    const uint32_t errors = LE32(word);
    for (const auto& value : CValues) {
        auto* parameter = FindDoubleParameterByAddress(*this, value.Address);
        if (!parameter) continue;
        // The error test comes before the length test, so a failing value is marked even when the
        // block is too short to hold it.
        if (errors & value.FailureBits)
            parameter->SetError(_RSSensorFailure());
        else if (size_t(value.Address) + 4 <= values.size())
            parameter->SetValue(SingleAt(values.data() + value.Address));
    }
    UpdateChannelErrors();
    return true;
}

bool ParseQervVelocityRecords(TDevice& device, std::span<const uint8_t> data,
                              const TVarnoDevice::TProgressProcedure& progress) {
    std::array<TVarnoDoubleParameter*, CValues.size()> parameters{};
    // Looked up once before the walk, not for each record; a value without a parameter stays null
    // and gets no field in the rows.
    for (size_t i = 0; i < CValues.size(); ++i) parameters[i] = FindDoubleParameterByAddress(device, CValues[i].Address);
    const std::string failure = _RSSensorFailure();
    TFieldDataArray row;
    WalkQervRecords(
        data, CQervVelocityRecordLength,
        [&](int64_t timestamp, std::span<const uint8_t> record) {
            row.clear();
            // Needs CQervVelocityRecordLength to be above 16. The masks use no bit above 4, so
            // they fit this byte as well as the 32-bit word of the poll.
            const uint8_t flags = record[16];
            for (size_t i = 0; i < CValues.size(); ++i) {
                if (!parameters[i]) continue;
                if (flags & CValues[i].FailureBits)
                    row.push_back(parameters[i]->CommentFieldData(failure));
                else
                    row.push_back(parameters[i]->MeasureFieldData(SingleAt(record.data() + 4 + CValues[i].Address)));
            }
            device.Store().WriteToDatabaseDownload(timestamp, row, 1);
        },
        progress);
    return true;
}

bool TDeviceQervVelocity::ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) {
    return ParseQervVelocityRecords(*this, data, progress);
}

void RegisterDeviceQervVelocityClasses() {
    RegisterDriverClass<TDeviceQervVelocity>(CDeviceQervVelocityIdentity, "TDeviceQervVelocity",
                                             {
                                                 {&_RSNameZOF601T, "ZOF-6-01 T"},
                                             },
                                             {RegisterDeviceQervStrings});
}

}  // namespace varno
