#include "drivers/blocks/DeviceBlockOLEDUnit.h"

#include <array>
#include <mutex>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/blocks/BlockModelRowsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

const std::array<TStatusBit, 5> CStatusBits = {{
    {0, TStatusBitKind::Error, &_RSLSEFailure},
    {2, TStatusBitKind::Error, &_RSConfigError},
    {3, TStatusBitKind::Error, &_RSInfoMemFailure},
    {1, TStatusBitKind::Warning, &_RSDateTimeInvalid},
    {32 + CBlock357OLEDOverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
}};

struct TRow {
    TBlockModelName Name;
    TBlockFamily Family;
};

const TRow CRows[] = {
    {{{"ДАФО-3/1-Щ-Д"}, "DAFO-3/1-Sch-D"}, TBlockFamily::DAFO3},
    {{{"ДАФО-3/2-Щ-Д"}, "DAFO-3/2-Sch-D"}, TBlockFamily::DAFO3},
    {{{"ЛУФ-5/1-Щ-Д"}, "LUF-5/1-Sch-D"}, TBlockFamily::LUF5},
};

}  // namespace

static TDeviceType DeviceBlockOLEDType() {
    return {.Identifier = StringToGUID("{62CA51BF-11A8-45AD-B494-C05DF2ACC69D}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoCOM", "TCommunicationTerminalVarnoUSB"},
            .PIDs = {0x1010},
            .MajorVersions = {2}};
}

static std::vector<TDeviceAlias> DeviceBlockOLEDAliases() {
    std::vector<TDeviceAlias> aliases;
    for (const TRow& row : CRows)
        aliases.push_back(BlockModelAlias(row.Name, row.Family, _RSBlockOLEDDescription,
                                          {&_RSBlockOLEDCase, &_RSBlockOLEDIndicator, &_RSBlockOLEDOutputs}));
    return aliases;
}
const TDriverIdentity TDeviceBlockOLED::Identity{DeviceBlockOLEDType, DeviceBlockOLEDAliases};

std::span<const TStatusBit> TDeviceBlockOLED::StatusBits() const {
    return CStatusBits;
}

bool ParseBlockOLEDRecords(TDevice& device, std::span<const uint8_t> data,
                           const TVarnoDevice::TProgressProcedure& progress) {
    // The record's floats follow the device's measured parameters as they stand now.
    const auto measured = device.MeasuredParameters();
    const size_t length = 4 + 4 * measured.size();
    TFieldDataArray fields;
    WalkBlockRecords(
        data, length, 0,
        [&](int64_t timestamp, const uint8_t* record) {
            fields.clear();
            for (size_t p = 0; p < measured.size(); ++p)
                if (auto* parameter = dynamic_cast<TVarnoDoubleParameter*>(measured[p]))
                    fields.push_back(parameter->MeasureFieldData(SingleAt(record + 4 + 4 * p)));
            device.WriteToDatabaseDownload(timestamp, fields, 1);
        },
        progress);
    return true;
}

const TBlock2014Layout& TDeviceBlockOLED::Layout() const {
    static const TBlock2014Layout layout = Block357OLEDLayout(ParseBlockOLEDRecords);
    return layout;
}

void RegisterDeviceBlockOLEDClasses() {
    RegisterDriverClass<TDeviceBlockOLED>(
        "TDeviceBlockOLED",
        {
            {&_RSBlockOLEDDescription,
             "which is a stationary display unit device with connectable measuring transducers, the casing "
             "designed for mounting on a DIN rail."},
            {&_RSBlockOLEDCase, "The device is made in a gray plastic case."},
            {&_RSBlockOLEDIndicator, "The device has OLED indicator."},
            {&_RSBlockOLEDOutputs, "The device has 2 relays and 2 current outputs."},
        },
        {RegisterBlockModelStrings, [] {
             for (const TRow& row : CRows) RegisterBlockModelName(row.Name);
         }});
}

}  // namespace varno
