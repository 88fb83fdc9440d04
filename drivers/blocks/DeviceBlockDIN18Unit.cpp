/*
 * Gives the 2014 base the memory map, status bits and archive size of the small DIN blocks, and
 * splits their archive into database rows. A poll tests the status word first and goes on to the
 * base only when that passes. The size to download is read from the instrument, and the parser
 * named in the layout then cuts the data into records whose length depends on the device's
 * archived parameters.
 */
#include "drivers/blocks/DeviceBlockDIN18Unit.h"

#include <array>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/blocks/BlockModelRowsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

namespace {

constexpr uint16_t COverflowBit = 24;

// The entries are all below 32 because ReadDevice passes no control word; an overflow therefore
// affects the download size but has no warning here.
const std::array<TStatusBit, 4> CStatusBits = {{
    {1, TStatusBitKind::Error, &_RSConfigError},
    {2, TStatusBitKind::Error, &_RSInfoMemFailure},
    {10, TStatusBitKind::Error, &_RSLSEFailure},
    {0, TStatusBitKind::Warning, &_RSDateTimeInvalid},
}};

const TBlockModelRow CRows[] = {
    {{{"ДАФО-3/1-Щ"}, "DAFO-3/1-Sch"}, TBlockFamily::DAFO3},
    {{{"ДАФО-3/2-Щ"}, "DAFO-3/2-Sch"}, TBlockFamily::DAFO3},
    {{{"ЛУФ-5/1-Щ"}, "LUF-5/1-Sch"}, TBlockFamily::LUF5},
    {{{"РУВ-9-1-Щ (220 В)"}, "RUV-9/1-Sch (220 V)"}, TBlockFamily::RUV9},
    {{{"РУВ-9-2-Щ (220 В)"}, "RUV-9/2-Sch (220 V)"}, TBlockFamily::RUV9},
    {{{"НАФ-7/1-Щ-К (220 В)"}, "NAF-7/1-Sch-K (220 V)"}, TBlockFamily::NAF7},
    {{{"НАФ-7/2-Щ-К (220 В)"}, "NAF-7/2-Sch-K (220 V)"}, TBlockFamily::NAF7},
    {{{"ГЕФ-7/1-Щ (220 В)"}, "GEF-7/1-Sch-K (220 V)"}, TBlockFamily::GEF7},
};

}  // namespace

const TDriverIdentity CDeviceBlockDIN18Identity{
    [] {
        return BlockDeviceType("{0057C715-5814-4DC0-BE76-84B922DBF2C2}", {0x1024}, {1, 2});
    },
    [] {
        return BlockModelAliases(CRows, _RSBlockDIN18Description,
                                 {&_RSBlockCasePlastic, &_RSBlockLED, &_RSBlockDIN18Outputs});
    }};

// No model is passed, so the layout and the archive size must come from this class's own
// overrides.
TDeviceBlockDIN18::TDeviceBlockDIN18() : TDeviceBlock2014(CDeviceBlockDIN18Identity) {}

bool TDeviceBlockDIN18::ReadDevice() {
    if (!ReadBlockStatusWords(*this, GetCommunicationTerminalVarno(), std::nullopt, CBlockDIN18StatusWord,
                              CStatusBits))
        return false;
    return TDeviceBlock2014::ReadDevice();
}

bool TDeviceBlockDIN18::StatisticSize(uint32_t& size, bool restore) {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint32_t control = 0;
    if (!ReadUnsigned(terminal, 'R', CBlockDIN18StatisticUsed, 4, size)) return false;
    if (!ReadUnsigned(terminal, 'I', Layout().ControlAddress, 4, control)) return false;
    // The used size stands unless the archive has overflowed or a restore is asked. Then a second
    // read replaces it with the whole size, which this block reports itself instead of taking it
    // from a constant.
    if (restore || (control >> COverflowBit & 1))
        return ReadUnsigned(terminal, 'R', CBlockDIN18StatisticWhole, 4, size);
    return true;
}

bool ParseBlockDIN18Records(TDevice& device, std::span<const uint8_t> data,
                            const TVarnoDevice::TProgressProcedure& progress) {
    // Values are matched to parameters by position, so the device must have the same archive
    // settings as when the records were written. With 3 archived parameters a record is 4 + 4 * 3
    // = 16 bytes, time first.
    const TArchivedValues values(device);
    TFieldDataArray fields;
    WalkBlockRecords(
        data, 4 + 4 * values.Archived(), 0,
        [&](int64_t timestamp, const uint8_t* record) {
            // One array serves all the records; without the clear each row would carry the values
            // of the earlier ones too.
            fields.clear();
            values.AppendRow(fields, record + 4);
            device.Store().WriteToDatabaseDownload(timestamp, fields, 1);
        },
        progress);
    return true;
}

const TBlock2014Layout& TDeviceBlockDIN18::Layout() const {
    // In live memory the 32 floats take 0x00 to 0x7F, the 32 status bytes take 0x90 to 0xAF, and
    // the clock follows at 0xB0. Raising the measure count would make these areas overlap.
    static const TBlock2014Layout layout{.Tables = {0xB20, 32, 0xD20, 2},
                                         .DisplayPositions = 4,
                                         .Images = {0x00, 0x90, 32},
                                         .ControlAddress = 0x844,
                                         .StatisticAddress = 0,
                                         .Tail = {.Parse = ParseBlockDIN18Records,
                                                  .Period = {TPeriodForm::Seconds32, 0x834},
                                                  .Clock = {TClockForm::Seconds2000, 0xB0},
                                                  .Clear = {TClearingForm::ControlBit, 0x844}}};
    return layout;
}

void RegisterDeviceBlockDIN18Classes() {
    RegisterDriverClass<TDeviceBlockDIN18>(
        CDeviceBlockDIN18Identity, "TDeviceBlockDIN18",
        {
            {&_RSBlockDIN18Description,
             "which is a stationary display unit device with connectable measuring transducers, the casing "
             "compatible with the DIN 43700 (1/8) standard."},
            {&_RSBlockDIN18Outputs,
             "The device has 2 relays, or 2 current outputs, or 1 relay and 1 current output, or has no "
             "output "
             "devices at all."},
        },
        {RegisterBlockModelStrings, [] { RegisterBlockModelNames(CRows); }});
}

}  // namespace varno
