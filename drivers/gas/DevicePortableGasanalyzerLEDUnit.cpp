/*
 * Drives portable analysers that measure a single gas, with the gas chosen by the feature number
 * in the catalogue row. BuildDevice turns that feature into a channel parameter whose address says
 * where its value lies in the live block. The poll and the archive parser both find this parameter
 * again through FirstMeasuredDouble, so the channel must be built before either can deliver
 * values. The address also selects the matching sensor failure bit, and CGasLEDArchive supplies
 * the register layout for the archive.
 */
#include "drivers/gas/DevicePortableGasanalyzerLEDUnit.h"

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "drivers/gas/GasAnalyzerUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

// The value is a four-byte single at offset 4, after the 32-bit time.
constexpr size_t CRecordLength = 8;

// Each row ties a parameter type to its address in live memory and to the feature that switches it
// on. With feature 1 alone, for example, the channel gets just the CO2 value at R:8.
constexpr TParameterRow CGasRows[] = {
    DoubleRow(TDoubleParameterType::dptO2PercentOne, CGasLEDOxygen, CGasLEDFeatureO2),
    DoubleRow(TDoubleParameterType::dptCO2PPMZero, CGasLEDCarbonDioxide, CGasLEDFeatureCO2),
    DoubleRow(TDoubleParameterType::dptCOMGM3Zero, CGasLEDCarbonMonoxide, CGasLEDFeatureCO),
};

// Warnings in the order they are reported; the sensor bits map a value address to its bit.
const std::array<TStatusBit, 7> CStatusBits = {{
    DeviceErrorBit(0, _RSInfoMemFailure),
    DeviceWarningBit(5, _RSBatteryLow),
    OverflowWarning(CGasLEDArchive.OverflowBit),
    DeviceWarningBit(2, _RSDateTimeInvalid),
    SensorFailureBit(9, CGasLEDOxygen),
    SensorFailureBit(10, CGasLEDCarbonDioxide),
    SensorFailureBit(11, CGasLEDCarbonMonoxide),
}};

// Returns null when the device has no measured parameter or when the first one is of another
// class, so callers must test the result. Further parameters are ignored, which suits models with
// one gas.
TVarnoDoubleParameter* FirstMeasuredDouble(const TDevice& device) {
    const auto measured = device.MeasuredParameters();
    return measured.empty() ? nullptr : dynamic_cast<TVarnoDoubleParameter*>(measured.front());
}

}  // namespace

static TDeviceType DevicePortableGasanalyzerLEDType() {
    return USBDeviceType("{DCEAFB98-1B05-414D-A1A1-6761FFF24894}", {0x111D}, {2});
}

static std::vector<TDeviceAlias> DevicePortableGasanalyzerLEDAliases() {
    // The description is built once per family and shared by its rows; the rows of a family differ
    // in name and, for NAF-7, in the gas feature, O2 or CO.
    const std::string naf7 = FamilyDescription(CFamilyNAF7, _RSPortableGasanalyzerLEDDescription());
    const std::string gef7 = FamilyDescription(CFamilyGEF7, _RSPortableGasanalyzerLEDDescription());
    return {
        TDeviceAlias::Create(CFamilyNAF7.Category, _RSNameNAF7NKP(), naf7, FeatureBits({CGasLEDFeatureO2})),
        TDeviceAlias::Create(CFamilyNAF7.Category, _RSNameNAF7VKP(), naf7, FeatureBits({CGasLEDFeatureO2})),
        TDeviceAlias::Create(CFamilyNAF7.Category, _RSNameNAF7VKPD(), naf7, FeatureBits({CGasLEDFeatureO2})),
        TDeviceAlias::Create(CFamilyNAF7.Category, _RSNameNAF7NCOP(), naf7, FeatureBits({CGasLEDFeatureCO})),
        TDeviceAlias::Create(CFamilyNAF7.Category, _RSNameNAF7VCOP(), naf7, FeatureBits({CGasLEDFeatureCO})),
        TDeviceAlias::Create(CFamilyNAF7.Category, _RSNameNAF7VCOPD(), naf7, FeatureBits({CGasLEDFeatureCO})),
        TDeviceAlias::Create(CFamilyGEF7.Category, _RSNameGEF7NP(), gef7, FeatureBits({CGasLEDFeatureCO2})),
        TDeviceAlias::Create(CFamilyGEF7.Category, _RSNameGEF7VP(), gef7, FeatureBits({CGasLEDFeatureCO2})),
        TDeviceAlias::Create(CFamilyGEF7.Category, _RSNameGEF7VPD(), gef7, FeatureBits({CGasLEDFeatureCO2})),
    };
}
const TDriverIdentity CDevicePortableGasanalyzerLEDIdentity{
    DevicePortableGasanalyzerLEDType, DevicePortableGasanalyzerLEDAliases, {}, nullptr, &CGasLEDArchive};

TDevicePortableGasanalyzerLED::TDevicePortableGasanalyzerLED()
    : TArchiveTailDevice(CDevicePortableGasanalyzerLEDIdentity) {}

void BuildPortableGasanalyzerLEDChannel(TDevice& device, const TDeviceFeatures& features) {
    BuildRowsChannel(device, CGasRows, features);
}

// The channel depends on the features alone, so it is built without reading the instrument. It is
// in place before InitializeDevice runs.
void TDevicePortableGasanalyzerLED::BuildDevice(const TDeviceFeatures& features) {
    TVarnoDevice::BuildDevice(features);
    BuildPortableGasanalyzerLEDChannel(*this, features);
    Initialized = true;
    InitializeDevice();
}

bool TDevicePortableGasanalyzerLED::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    uint8_t block[CGasLEDLiveBlock] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    // The status word is taken from the block already read, bytes 78 and 79, so status and value
    // come from the same read. Two bytes cover the highest bit of the table, 11.
    const std::span<const uint8_t> status(block + CGasLEDArchive.StatusAddress, 2);
    // An error bit, here the memory failure, ends the poll before the value is touched.
    if (!ApplyDeviceStatusBits(*this, status, CStatusBits)) return false;
    auto* parameter = FirstMeasuredDouble(*this);
    // A device built without a gas feature has no value to fill, yet its status was read, so the
    // poll counts as successful.
    if (!parameter) return true;
    // Only the O2 and CO2 values depend on the pressure the instrument uses.
    if ((parameter->Address == CGasLEDOxygen || parameter->Address == CGasLEDCarbonDioxide) &&
        StatusBitSet(status, CGasLEDPressureBit))
        AppendWarningString(_RSPressureManual());
    // A sensor failure takes the place of the value. Otherwise the four bytes must fit the block:
    // CO at 12 ends at 16, well within 128. The sign test is needed as well, because an address of
    // -4 would wrap to 0 in the unsigned sum and pass the size test.
    if (const TResourceString* failure = SensorFailureText(status, CStatusBits, parameter->Address))
        parameter->SetError(LoadResString(*failure));
    else if (parameter->Address >= 0 && uint32_t(parameter->Address) + 4 <= sizeof block)
        parameter->SetValue(SingleAt(block + parameter->Address));
    return true;
}

bool ParsePortableGasanalyzerLEDRecords(TDevice& device, std::span<const uint8_t> data,
                                        const TVarnoDevice::TProgressProcedure& progress) {
    auto* parameter = FirstMeasuredDouble(device);
    if (!parameter) return false;
    // One row with a single field is reused for all records; the callback overwrites it before
    // each write to the store.
    TFieldDataArray row(1);
    // A cleared record after the data must not undo the rows before it: the result is whether
    // any row was written.
    const size_t written = WalkTimedRecords(
        data, CRecordLength, 0,
        [&](int64_t timestamp, const uint8_t* record) {
            row[0] = parameter->MeasureFieldData(SingleAt(record + 4));
            device.Store().WriteToDatabaseDownload(timestamp, row, 1);
        },
        progress);
    // An archive that is empty or holds only records of time 0 therefore gives false, as does a
    // device without a parameter.
    return written > 0;
}

bool TDevicePortableGasanalyzerLED::ResetStatistic() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // The command goes out only after the archive registers were cleared. If it then fails, the
    // method returns false although the archive is already marked empty.
    if (!ClearCountedArchive(terminal, CGasLEDArchive)) return false;
    return WriteUnsigned(terminal, 'R', CGasLEDArchiveCommand, 2, 1);
}

void RegisterDevicePortableGasanalyzerLEDClasses() {
    RegisterDriverClass<TDevicePortableGasanalyzerLED>(
        CDevicePortableGasanalyzerLEDIdentity, "TDevicePortableGasanalyzerLED",
        {
            {&_RSNameNAF7NKP, "NAF-7 N-K-P"},
            {&_RSNameNAF7VKP, "NAF-7 V-K-P"},
            {&_RSNameNAF7VKPD, "NAF-7 V-K-P-D"},
            {&_RSNameNAF7NCOP, "NAF-7 N-CO-P"},
            {&_RSNameNAF7VCOP, "NAF-7 V-CO-P"},
            {&_RSNameNAF7VCOPD, "NAF-7 V-CO-P-D"},
            {&_RSNameGEF7NP, "GEF-7 N-P"},
            {&_RSNameGEF7VP, "GEF-7 V-P"},
            {&_RSNameGEF7VPD, "GEF-7 V-P-D"},
            {&_RSPortableGasanalyzerLEDDescription,
             "which is a portable device in a black plastic case with a one-line liquid crystal display."},
        },
        {RegisterGasAnalyzerStrings});
}

}  // namespace varno
