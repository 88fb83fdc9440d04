/*
 * Drives a serial display block whose oxygen inputs are switched on by a configuration word.
 * InitializeDevice reads that word and adds a channel for each input in use, so the channels exist
 * once it has succeeded, not after construction. ReadDevice then polls the values, while
 * DownloadStreamArchive and ParseTwoChannelStream handle the archive. CArchiveRegisters serves the
 * poll, the download and the clearing alike, so a changed address there reaches all three.
 */
#include "drivers/controllers/DeviceNAF7KSRUnit.h"

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/controllers/ControllerTextsUnit.h"
#include "drivers/controllers/StreamArchiveUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

RESOURCESTRING(_RSNameNAF71SchK24, "НАФ-7/1-Щ-К (24 В)");
RESOURCESTRING(_RSNameNAF72SchK24, "НАФ-7/2-Щ-К (24 В)");
RESOURCESTRING(_RSNAF7KSROutputs, "Блок индикации имеет 2 реле, либо 2 токовых выхода, либо 1 реле и 1 токовый выход.");
RESOURCESTRING(_RSNAF7KSRPower, "Блок индикации имеет питание 12..24 В.");

// The values of the two inputs (area R), also the parameters' identities, and the bits of the
// configuration word that put them in use.
constexpr int32_t CNAF7KSRInput1 = 0;
constexpr int32_t CNAF7KSRInput2 = 4;
// The numbering differs from the status byte: bit 3 here puts input 2 in use, while bit 3 of the
// status byte reports a failure of input 1.
constexpr uint16_t CInput1Bit = 2;
constexpr uint16_t CInput2Bit = 3;
constexpr uint32_t CNAF7KSRConfiguration = 0x1000;  // area I

// The status byte, archive count and clear register the download and the clearing use.
constexpr TArchiveClearing CArchiveRegisters{
    .ControlAddress = CNAF7KSRConfiguration, .ClearRegister = 10, .CountAddress = 8, .StatusAddress = 12};
constexpr uint32_t CArchiveCapacity = 0x10000;

// CArchiveRegisters sets no OverflowBit of its own, so the default from TArchiveClearing applies
// here and in the download. The last field of a sensor row names the input that gets the failure.
const std::array<TStatusBit, 5> CStatusBits = {{
    {0, TStatusBitKind::Error, &_RSADCFailure},
    {1, TStatusBitKind::Error, &_RSInfoMemFailure},
    {CArchiveRegisters.OverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
    {3, TStatusBitKind::SensorFailure, &_RSSensorFailure, CNAF7KSRInput1},
    {4, TStatusBitKind::SensorFailure, &_RSSensorFailure, CNAF7KSRInput2},
}};

void AddOxygenChannel(TDevice& device, const std::string& name, int32_t address) {
    auto channel = std::make_unique<TChannel>(&device);
    channel->Name = name;
    TVarnoDoubleParameter::CreateParameter(channel.get(), TDoubleParameterType::dptO2PercentOne)
        ->InitializeParameter('R', address, 4, true);
    device.Channels.push_back(std::move(channel));
}

}  // namespace

const TDriverIdentity CDeviceNAF7KSRIdentity{
    [] { return SerialDeviceType("{D5EC4551-C692-4FD4-8FB7-5EE8DCB59351}", {2}); },
    [] {
        const std::string description = PanelBlockDescription({&_RSNAF7KSROutputs, &_RSNAF7KSRPower});
        return std::vector{FamilyAlias(CFamilyNAF7, _RSNameNAF71SchK24(), description),
                           FamilyAlias(CFamilyNAF7, _RSNameNAF72SchK24(), description)};
    },
    {},
    &CNAF7KSRTail};

void BuildNAF7KSRChannels(TDevice& device, uint32_t configuration) {
    // A word of 0x0C adds both channels, 0x08 just the second, and 0 none. The order of these
    // calls fixes the order of the channels.
    if ((configuration >> CInput1Bit) & 1u) AddOxygenChannel(device, _RSChannelOne(), CNAF7KSRInput1);
    if ((configuration >> CInput2Bit) & 1u) AddOxygenChannel(device, _RSChannelTwo(), CNAF7KSRInput2);
}

TDeviceNAF7KSR::TDeviceNAF7KSR() : TArchiveTailDevice(CDeviceNAF7KSRIdentity) {}

bool TDeviceNAF7KSR::InitializeDevice() {
    uint8_t configuration[4] = {};
    // When this read fails, no channel has been added and the base initialization has not run.
    if (!GetCommunicationTerminalVarno().Read('I', CNAF7KSRConfiguration, configuration, sizeof configuration))
        return false;
    // The channels go in first, so the base call works on a device that already has them.
    BuildNAF7KSRChannels(*this, LE32(configuration));
    return TVarnoDevice::InitializeDevice();
}

bool TDeviceNAF7KSR::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    // Sixteen bytes reach past the values at 0 and 4 to the status byte at 12.
    uint8_t block[16] = {};
    return PollValueBlock(*this, block,
                          {CArchiveRegisters.StatusAddress, 1, CStatusBits, CStatusBits,
                           std::array{CNAF7KSRInput1, CNAF7KSRInput2}});
}

bool TDeviceNAF7KSR::DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) {
    return DownloadStreamArchive(GetCommunicationTerminalVarno(), CArchiveRegisters, CArchiveCapacity,
                                 restore, data, progress);
}

bool ParseNAF7KSRStream(TDevice& device, std::span<const uint8_t> data,
                        const TVarnoDevice::TProgressProcedure& progress) {
    // Both channels are stored in tenths, so a raw 209 becomes 20.9. An input without a channel is
    // passed over by the parser.
    return ParseTwoChannelStream(device, data, TTimeNextLayout{}, {CNAF7KSRInput1, CNAF7KSRInput2},
                                 {10.0, 10.0}, progress);
}

// The clearing takes the same registers as the download, and this class has no ResetStatistic of
// its own.
constexpr TArchiveTail CNAF7KSRTail{.Parse = ParseNAF7KSRStream,
                                    .Period = {TPeriodForm::Seconds16, 0x1004},
                                    .Clock = {TClockForm::SixBytes, 15},
                                    .Clear = TArchiveClear(CArchiveRegisters)};

void RegisterDeviceNAF7KSRClasses() {
    // Each English text is tied to the address of its resource string, so a string added above
    // needs an entry here too.
    RegisterDriverClass<TDeviceNAF7KSR>(
        CDeviceNAF7KSRIdentity, "TDeviceNAF7KSR",
        {
            {&_RSNameNAF71SchK24, "NAF-7/1-Sch-K (24 V)"},
            {&_RSNameNAF72SchK24, "NAF-7/2-Sch-K (24 V)"},
            {&_RSNAF7KSROutputs,
             "The device has 2 relays, or 2 current outputs, or 1 relay and 1 current output."},
            {&_RSNAF7KSRPower, "The device is powered by 12..24 V."},
        },
        {RegisterControllerTexts});
}

}  // namespace varno
