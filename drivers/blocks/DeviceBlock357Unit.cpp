/*
 * Describes the desk blocks by a table of models and ties them to the shared 2014 poll and
 * download code. A row becomes a catalogue entry when the identity's second function runs, its
 * case, indicator and outputs values picking the sentences of the description. The class adds only
 * a constructor, which hands the base an identity and a model; the model carries the memory
 * layout, the archive parser and the archive size. Registration has to cover both the sentences
 * and the model names that the rows use.
 */
#include "drivers/blocks/DeviceBlock357Unit.h"

#include "drivers/blocks/BlockModelRowsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

namespace {

enum TCase : uint8_t { Plastic, Both };
enum TIndicator : uint8_t { LED, TFT };
// Tells which sentence on relays and current outputs applies, not how many channels there are:
// DAFO-3/2-S and DAFO-3/4-S are both B.
enum TOutputs : uint8_t { A, B, C, D };

// One model as the catalogue shows it. The channels of a connected block come from its own
// settings tables, so nothing here affects polling.
struct TRow {
    TBlockModelName Name;
    TBlockFamily Family;
    TCase Case;
    TIndicator Indicator;
    TOutputs Outputs;
};

// The thermoanemometer blocks come twice under the same names, with LED and with TFT.
const TRow CRows[] = {
    {{{"ДАФО-3/1-С"}, "DAFO-3/1-S"}, TBlockFamily::DAFO3, Plastic, LED, A},
    {{{"ДАФО-3/2-С"}, "DAFO-3/2-S"}, TBlockFamily::DAFO3, Plastic, LED, B},
    {{{"ДАФО-3/4-С"}, "DAFO-3/4-S"}, TBlockFamily::DAFO3, Plastic, LED, B},
    {{{"ДАФО-3/8-С"}, "DAFO-3/8-S"}, TBlockFamily::DAFO3, Plastic, LED, C},
    {{{"ДАФО-3/16-С"}, "DAFO-3/16-S"}, TBlockFamily::DAFO3, Plastic, LED, C},
    {{{"ДАФО-3/1-Т"}, "DAFO-3/1-T"}, TBlockFamily::DAFO3, Plastic, TFT, B},
    {{{"ДАФО-3/2-Т"}, "DAFO-3/2-T"}, TBlockFamily::DAFO3, Plastic, TFT, B},
    {{{"ДАФО-3/4-Т"}, "DAFO-3/4-T"}, TBlockFamily::DAFO3, Both, TFT, D},
    {{{"ДАФО-3/8-Т"}, "DAFO-3/8-T"}, TBlockFamily::DAFO3, Both, TFT, D},
    {{{"ДАФО-3/16-Т"}, "DAFO-3/16-T"}, TBlockFamily::DAFO3, Both, TFT, D},
    {{{"ЛУФ-5/1-С"}, "LUF-5/1-S"}, TBlockFamily::LUF5, Plastic, LED, A},
    {{{"ЛУФ-5/2-С"}, "LUF-5/2-S"}, TBlockFamily::LUF5, Plastic, LED, B},
    {{{"ЛУФ-5/4-С"}, "LUF-5/4-S"}, TBlockFamily::LUF5, Plastic, LED, C},
    {{{"ЛУФ-5/1-Т"}, "LUF-5/1-T"}, TBlockFamily::LUF5, Plastic, TFT, B},
    {{{"ЛУФ-5/2-Т"}, "LUF-5/2-T"}, TBlockFamily::LUF5, Plastic, TFT, B},
    {{{"РУВ-9 С-1"}, "RUV-9 S-1"}, TBlockFamily::RUV9, Plastic, LED, B},
    {{{"РУВ-9 С-2"}, "RUV-9 S-2"}, TBlockFamily::RUV9, Plastic, LED, B},
    {{{"РУВ-9 С-4"}, "RUV-9 S-4"}, TBlockFamily::RUV9, Plastic, LED, B},
    {{{"РУВ-9 Т-1"}, "RUV-9 T-1"}, TBlockFamily::RUV9, Plastic, TFT, B},
    {{{"РУВ-9 Т-2"}, "RUV-9 T-2"}, TBlockFamily::RUV9, Plastic, TFT, B},
    {{{"РУВ-9 Т-4"}, "RUV-9 T-4"}, TBlockFamily::RUV9, Plastic, TFT, B},
    {{{"РУВ-9 Т-8"}, "RUV-9 T-8"}, TBlockFamily::RUV9, Plastic, TFT, C},
    {{{"НАФ-7/1-С"}, "NAF-7/1-S"}, TBlockFamily::NAF7, Plastic, LED, A},
    {{{"НАФ-7/2-С"}, "NAF-7/2-S"}, TBlockFamily::NAF7, Plastic, LED, B},
    {{{"НАФ-7/4-С"}, "NAF-7/4-S"}, TBlockFamily::NAF7, Plastic, LED, B},
    {{{"НАФ-7/1-Т"}, "NAF-7/1-T"}, TBlockFamily::NAF7, Plastic, TFT, B},
    {{{"НАФ-7/2-Т"}, "NAF-7/2-T"}, TBlockFamily::NAF7, Plastic, TFT, B},
    {{{"НАФ-7/4-Т"}, "NAF-7/4-T"}, TBlockFamily::NAF7, Plastic, TFT, B},
    {{{"НАФ-7/8-Т"}, "NAF-7/8-T"}, TBlockFamily::NAF7, Plastic, TFT, C},
    {{{"ГЕФ-7/1-С"}, "GEF-7/1-S"}, TBlockFamily::GEF7, Plastic, LED, B},
    {{{"ГЕФ-7/2-С"}, "GEF-7/2-S"}, TBlockFamily::GEF7, Plastic, LED, B},
    {{{"ГЕФ-7/4-С"}, "GEF-7/4-S"}, TBlockFamily::GEF7, Plastic, LED, B},
    {{{"ЗОФ-6/1-06"}, "ZOF-6/1-06"}, TBlockFamily::ZOF6, Plastic, LED, A},
    {{{"ЗОФ-6/2-06"}, "ZOF-6/2-06"}, TBlockFamily::ZOF6, Plastic, LED, B},
    {{{"ЗОФ-6/4-06"}, "ZOF-6/4-06"}, TBlockFamily::ZOF6, Plastic, LED, B},
    {{{"ЗОФ-6/8-06"}, "ZOF-6/8-06"}, TBlockFamily::ZOF6, Plastic, LED, C},
    {{{"ЗОФ-6/16-06"}, "ZOF-6/16-06"}, TBlockFamily::ZOF6, Plastic, LED, C},
    {{{"ЗОФ-6/1-06"}, "ZOF-6/1-06"}, TBlockFamily::ZOF6, Plastic, TFT, B},
    {{{"ЗОФ-6/2-06"}, "ZOF-6/2-06"}, TBlockFamily::ZOF6, Plastic, TFT, B},
    {{{"ЗОФ-6/4-06"}, "ZOF-6/4-06"}, TBlockFamily::ZOF6, Plastic, TFT, B},
    {{{"ЗОФ-6/8-06"}, "ZOF-6/8-06"}, TBlockFamily::ZOF6, Plastic, TFT, C},
    {{{"ЗОФ-6/16-06"}, "ZOF-6/16-06"}, TBlockFamily::ZOF6, Plastic, TFT, C},
};

// The three arrays are indexed by the enums above without a range check, so a new enum value needs
// its text at the same position. The row DAFO-3/4-T has Both, TFT and D and takes CCases[1],
// CIndicators[1] and COutputs[3].
const TResourceString* const CCases[] = {&_RSBlockCasePlastic, &_RSBlock357CaseBoth};
const TResourceString* const CIndicators[] = {&_RSBlockLED, &_RSBlock357TFT};
const TResourceString* const COutputs[] = {&_RSBlock357OutputsA, &_RSBlock357OutputsB, &_RSBlock357OutputsC,
                                           &_RSBlock357OutputsD};

}  // namespace

const TDriverIdentity CDeviceBlock357Identity{
    [] {
        return BlockDeviceType("{2F3CB346-E40F-4324-8302-2098649F7AF5}", {0x1016, 0x1017}, {2, 3}, true);
    },
    [] {
        std::vector<TDeviceAlias> aliases;
        // Rows of the same name stay separate entries: ZOF-6/1-06 appears once with LED and
        // outputs A, and once with TFT and outputs B.
        for (const TRow& row : CRows)
            aliases.push_back(
                BlockModelAlias(row.Name, row.Family, _RSBlock357Description,
                                {CCases[row.Case], CIndicators[row.Indicator], COutputs[row.Outputs]}));
        return aliases;
    }};

// The default snapshot layout is all that describes a record here, so changing those defaults
// changes how desk archives are read.
bool ParseBlock357Records(TDevice& device, std::span<const uint8_t> data,
                          const TVarnoDevice::TProgressProcedure& progress) {
    return ParseBlockSnapshotRecords(device, data, TBlockSnapshotLayout{}, CBlock2014StatusTexts, progress);
}

// The true marks a desk block, which brings the SD card and TFT bits into the status check. The
// size stands in for the used size when the overflow bit is set or a restore is asked.
constexpr TBlock357OLEDModel CBlock357Model{Block357OLEDLayout(ParseBlock357Records), true,
                                            0x40000000};  // 1 GiB

// The base class has a pointer to its model, so a model must outlive the devices made with it; at
// namespace scope it does.
TDeviceBlock357::TDeviceBlock357() : TDeviceBlock2014(CDeviceBlock357Identity, CBlock357Model) {}

void RegisterDeviceBlock357Classes() {
    RegisterDriverClass<TDeviceBlock357>(
        CDeviceBlock357Identity, "TDeviceBlock357",
        {
            {&_RSBlock357Description,
             "which is a stationary display unit device with connectable (or embedded) measuring "
             "transducers."},
            {&_RSBlock357CaseBoth, "The device is made in a light metal case or in a black plastic case."},
            {&_RSBlock357TFT, "The device has color TFT indicator."},
            {&_RSBlock357OutputsA, "The device has 4 relays and 2 current outputs, 2 current outputs."},
            {&_RSBlock357OutputsB, "The device has 4 relays and 2 current outputs."},
            {&_RSBlock357OutputsC,
             "The device has 16 relays, or 16 current outputs, or 8 relay and 8 current output."},
            {&_RSBlock357OutputsD,
             "The device has 16 relays, or 16 current outputs, or 8 relay and 8 current output, or 4 relays "
             "and 2 "
             "current outputs."},
        },
        {RegisterBlockModelStrings, [] {
             // Names listed with both LED and TFT are passed twice, so registering a name has to
             // allow repeats.
             for (const TRow& row : CRows) RegisterBlockModelName(row.Name);
         }});
}

}  // namespace varno
