/*
 * Runs a 16-channel desk block that has its own initialization, poll and download instead of the
 * 2014 base's. Initialization reads the settings tables and binds one parameter per display; a
 * poll then checks the control and status words before it reads values up to the highest bound
 * address. That address is shared state: binding raises it and polling uses it. Archive records
 * are copies of live memory, so the parser works with the same offsets as the poll.
 */
#include "drivers/blocks/DeviceBlockVOF116TUnit.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/blocks/BlockModelRowsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "model/ChannelUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

constexpr uint16_t COverflowBit = 24;

// ReadDevice passes the control word as well as the status word, so the overflow bit is numbered
// 32 + 24 = 56.
const std::array<TStatusBit, 8> CStatusBits = {{
    {7, TStatusBitKind::Error, &_RSADCFailure},
    {1, TStatusBitKind::Error, &_RSConfigError},
    {2, TStatusBitKind::Error, &_RSInfoMemFailure},
    {4, TStatusBitKind::Error, &_RSSDFailure},
    {5, TStatusBitKind::Error, &_RSSDMissing},
    {0, TStatusBitKind::Warning, &_RSDateTimeInvalid},
    {6, TStatusBitKind::Warning, &_RSTFTFailure},
    {32 + COverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
}};

// Every bit of the measure's status byte is tested, bit 3 with the module's own text.
const TBlockStatusTexts CStatusTexts = {
    &_RSTransducerConnectError, &_RSLowLimitError,       &_RSHighLimitError,   &_RSVOF116TSensorConnectionError,
    &_RSInternalError,          &_RSTransducerTypeError, &_RSCalculationError, &_RSCalculationError,
};

const TBlockModelRow CRows[] = {{{{"ВОФ-1/16-Т"}, "VOF-1/16-T"}, TBlockFamily::VOF1}};

}  // namespace

// The tail is defined further down. Its address can be used here because it is a constexpr object,
// set before any code runs.
const TDriverIdentity CDeviceBlockVOF116TIdentity{
    [] { return BlockDeviceType("{83CE4B30-1DBA-40F3-B4B2-952B9C7E2A0E}", {0x1021}, {1}, true); },
    [] { return BlockModelAliases(CRows, _RSVOF116TDescription, {&_RSVOF116TOutputs}); },
    {},
    &CVOF116TTail};

// Binds the first measure of each display and reuses the parameters the device already has, so it
// can run again on a built device. It removes nothing: a parameter whose measure is no longer
// planned stays.
void RefreshVOF116TChannels(TDevice& device, const std::vector<TBlockDisplayPlan>& plans, int32_t& maxAddress) {
    std::set<int32_t> taken;
    for (const TBlockDisplayPlan& plan : plans) {
        if (plan.Measures.empty()) continue;
        const TBlockMeasurePlan& measure = plan.Measures.front();
        const int32_t address = 4 * measure.Measure;
        // Each value is a 4-byte float, so measure 5 lies at address 20. When two displays show
        // the same measure, the first keeps it and the later one is skipped.
        if (!taken.insert(address).second) continue;
        TVarnoDoubleParameter* parameter = FindDoubleParameterByAddress(device, address);
        if (!parameter) {
            // The channel of the display by its name, so that a display skipped before it
            // does not shift the match.
            const std::string name = Format("%s %d", _RSChannel(), plan.Display + 1);
            TChannel* channel = nullptr;
            for (auto& existing : device.Channels)
                if (existing->Name == name) channel = existing.get();
            if (!channel) {
                device.Channels.push_back(std::make_unique<TChannel>(&device));
                channel = device.Channels.back().get();
                channel->Name = name;
            }
            auto created = std::make_unique<TVarnoDoubleParameter>(channel);
            parameter = created.get();
            channel->Parameters.push_back(std::move(created));
        }
        // Done for found and new parameters alike; this is how settings changed on the instrument
        // reach an existing parameter.
        ApplyBlockMeasure(*parameter, measure);
        // The limit only rises, so polls still reach parameters bound under earlier settings.
        maxAddress = std::max(maxAddress, address);
    }
}

TDeviceBlockVOF116T::TDeviceBlockVOF116T() : TBlockDevice(CDeviceBlockVOF116TIdentity) {}

bool TDeviceBlockVOF116T::InitializeDevice() {
    std::vector<TMeasureAttribute> attributes;
    std::vector<TDisplayConfig> displays;
    const TBlockTablesLayout layout{CVOF116TMeasureAttributes, size_t(CVOF116TMeasures), CVOF116TDisplayConfigs,
                                    size_t(CVOF116TDisplays)};
    // A failed read returns before any channel is touched, leaving the device as it was.
    if (!ReadBlockTables(GetCommunicationTerminalVarno(), layout, attributes, displays)) return false;
    RefreshVOF116TChannels(*this, PlanBlockDisplays(attributes, displays, 1, true), FMaxAddress);
    return TVarnoDevice::InitializeDevice();
}

bool TDeviceBlockVOF116T::ReadDevice() {
    // Taken before the base call, so that a device first initialized during that call does not
    // read its tables a second time below.
    const bool built = Initialized;
    if (!TVarnoDevice::ReadDevice()) return false;
    // The first poll after a start of polling takes over what was changed on the instrument.
    if (built && PollCounter == 1 && !InitializeDevice()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    if (!ReadBlockStatusWords(*this, terminal, CVOF116TControl, CVOF116TStatusWord, CStatusBits)) return false;
    return PollBlockImages(*this, terminal, {CVOF116TValues, CVOF116TStatus, CVOF116TMeasures}, FMaxAddress,
                           CStatusTexts);
}

bool TDeviceBlockVOF116T::DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                                            const TProgressProcedure& progress) {
    data.clear();
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint32_t control = 0;
    if (!ReadUnsigned(terminal, 'I', CVOF116TControl, 4, control)) return false;
    uint32_t length = CVOF116TWholeArchive;
    // The conditions run left to right, so the used size is read only when there is neither a
    // restore nor an overflow; otherwise length keeps the whole size. The function fails here only
    // if that last read was tried and failed.
    if (!restore && !(control >> COverflowBit & 1) && !ReadUnsigned(terminal, 'I', CVOF116TStatisticSize, 4, length))
        return false;
    return DownloadBlockArchive(terminal, 0, length, data, progress);
}

bool ParseVOF116TRecords(TDevice& device, std::span<const uint8_t> data,
                         const TVarnoDevice::TProgressProcedure& progress) {
    // Each offset is the live address of the same data, and the status texts are those of the
    // poll, so archived and live status bytes are explained alike.
    TBlockSnapshotLayout layout;
    layout.ValuesOffset = CVOF116TValues;
    layout.StatusOffset = CVOF116TStatus;
    layout.ClockOffset = CVOF116TClock;
    layout.MeasuresCount = CVOF116TMeasures;
    return ParseBlockSnapshotRecords(device, data, layout, CStatusTexts, progress);
}

constexpr TArchiveTail CVOF116TTail{.Parse = ParseVOF116TRecords,
                                    .Period = {TPeriodForm::Seconds32, CVOF116TPeriod},
                                    .Clock = {TClockForm::Seconds2000, CVOF116TClock},
                                    .Clear = {TClearingForm::ControlBit, CVOF116TControl}};

void RegisterDeviceBlockVOF116TClasses() {
    RegisterDriverClass<TDeviceBlockVOF116T>(
        CDeviceBlockVOF116TIdentity, "TDeviceBlockVOF116T",
        {
            {&_RSVOF116TSensorConnectionError, "Sensor connection error or incorrect settings!"},
            {&_RSVOF116TDescription,
             "which is a stationary desktop display unit in a light metal case with a color TFT indicator."},
            {&_RSVOF116TOutputs,
             "The device has 16 relays, or 16 current outputs, or 8 relays/opto-isolators and 8 current "
             "output."},
        },
        {RegisterBlockModelStrings, [] { RegisterBlockModelNames(CRows); }});
}

}  // namespace varno
