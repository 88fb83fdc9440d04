/*
 * Describes the DIN-rail blocks and turns their archive into database rows. Polling and download
 * come from the 2014 base by way of the model given to the constructor, which also carries the
 * parser. Parsing relies on the device's measured parameters, so its channels have to be in place
 * first.
 */
#include "drivers/blocks/DeviceBlockOLEDUnit.h"

#include "drivers/blocks/BlockModelRowsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

const TBlockModelRow CRows[] = {
    {{{"ДАФО-3/1-Щ-Д"}, "DAFO-3/1-Sch-D"}, TBlockFamily::DAFO3},
    {{{"ДАФО-3/2-Щ-Д"}, "DAFO-3/2-Sch-D"}, TBlockFamily::DAFO3},
    {{{"ЛУФ-5/1-Щ-Д"}, "LUF-5/1-Sch-D"}, TBlockFamily::LUF5},
};

}  // namespace

const TDriverIdentity CDeviceBlockOLEDIdentity{
    [] { return BlockDeviceType("{62CA51BF-11A8-45AD-B494-C05DF2ACC69D}", {0x1010}, {2}); },
    [] {
        return BlockModelAliases(CRows, _RSBlockOLEDDescription,
                                 {&_RSBlockOLEDCase, &_RSBlockOLEDIndicator, &_RSBlockOLEDOutputs});
    }};

bool ParseBlockOLEDRecords(TDevice& device, std::span<const uint8_t> data,
                           const TVarnoDevice::TProgressProcedure& progress) {
    // The record's floats follow the device's measured parameters as they stand now.
    const auto measured = device.MeasuredParameters();
    // Two measured parameters give 4 + 4 * 2 = 12 bytes: the time, then floats at offsets 4 and 8.
    const size_t length = 4 + 4 * measured.size();
    TFieldDataArray fields;
    WalkBlockRecords(
        data, length, 0,
        [&](int64_t timestamp, const uint8_t* record) {
            fields.clear();
            // The offset counts each measured parameter, even one that is not a double and is
            // skipped, so the floats after it still reach their own parameters.
            for (size_t p = 0; p < measured.size(); ++p)
                if (auto* parameter = dynamic_cast<TVarnoDoubleParameter*>(measured[p]))
                    fields.push_back(parameter->MeasureFieldData(SingleAt(record + 4 + 4 * p)));
            device.Store().WriteToDatabaseDownload(timestamp, fields, 1);
        },
        progress);
    return true;
}

// The false leaves the SD card and TFT bits out of the status check. The size is what a restore or
// an overflowed archive downloads.
constexpr TBlock357OLEDModel CBlockOLEDModel{Block357OLEDLayout(ParseBlockOLEDRecords), false,
                                             0x10000};  // 64 KiB

TDeviceBlockOLED::TDeviceBlockOLED() : TDeviceBlock2014(CDeviceBlockOLEDIdentity, CBlockOLEDModel) {}

void RegisterDeviceBlockOLEDClasses() {
    RegisterDriverClass<TDeviceBlockOLED>(
        CDeviceBlockOLEDIdentity, "TDeviceBlockOLED",
        {
            {&_RSBlockOLEDDescription,
             "which is a stationary display unit device with connectable measuring transducers, the casing "
             "designed for mounting on a DIN rail."},
            {&_RSBlockOLEDCase, "The device is made in a gray plastic case."},
            {&_RSBlockOLEDIndicator, "The device has OLED indicator."},
            {&_RSBlockOLEDOutputs, "The device has 2 relays and 2 current outputs."},
        },
        {RegisterBlockModelStrings, [] { RegisterBlockModelNames(CRows); }});
}

}  // namespace varno
