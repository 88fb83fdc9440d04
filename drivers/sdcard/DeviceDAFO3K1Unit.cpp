/*
 * Chooses the parameter set of an SD-card instrument from two register words, then supplies the
 * base class with the value table and the archive decoders. InitializeDevice creates the
 * black-globe parameter only when the probe bit is set, and DecodeMemoryStatistic later looks for
 * that parameter to select the record layout, so the device must be initialised before its memory
 * archive is decoded. Lines from the card are mapped by their column count instead.
 */
#include "drivers/sdcard/DeviceDAFO3K1Unit.h"

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/DAFO3AliasesUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/sdcard/SDCardHandheldUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

namespace {

constexpr uint16_t CPressureBit = 11;
// This bit lies above the low 16, so the status is read as 4 bytes, while 2 are enough for bit 11
// of the configuration.
constexpr uint16_t CProbeBit = 17;

// The climate values and the black globe's, failed with status bit 19.
constexpr auto CValues = std::array{CSDCardClimateValues[0], CSDCardClimateValues[1], CSDCardClimateValues[2],
                                    TSensorValue{CDAFO3K1BlackGlobe, 19}};

// The 16-byte record of an instrument with the black globe: the climate fields, the globe's
// temperature in tenths and six spare bytes.
constexpr auto CGlobeRecordFields =
    std::array{CSDCardClimateFields[0], CSDCardClimateFields[1], CSDCardClimateFields[2],
               TSDCardRecordField{CDAFO3K1BlackGlobe, 2, true, 10.0, 0.0, 0xFFFF},
               TSDCardRecordField{-1, 6, false, 1.0, 0.0, 0}};

}  // namespace

static TDeviceType DeviceDAFO3K1Type() {
    return SDCardProbeType("{D5D62382-3D68-44CE-B9E6-B5DDBF21A032}");
}

// Both models belong to one device type. The second alias differs in its name and in an extra
// description line; whether a pressure parameter appears is decided by the configuration bit and
// not by the alias.
static std::vector<TDeviceAlias> DeviceDAFO3K1Aliases() {
    const std::string description = DAFO3MDescription(_RSSDCardTwoLineDescription);
    return {
        TDeviceAlias::Create(CDAFO3Category, _RSNameDAFO3K1(), description),
        TDeviceAlias::Create(CDAFO3Category, _RSNameDAFO3KD1(), description + "\n" + _RSSDCardWithPressure()),
    };
}
const TDriverIdentity CDeviceDAFO3K1Identity{DeviceDAFO3K1Type, DeviceDAFO3K1Aliases};

TDeviceDAFO3K1::TDeviceDAFO3K1() : TDevicePortableKSD(CDeviceDAFO3K1Identity) {}

bool TDeviceDAFO3K1::InitializeDevice() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint32_t configuration = 0;
    uint32_t status = 0;
    // Both reads come before the channel is added, so a failed one leaves Channels as it was and a
    // later attempt does not find a half-built device.
    if (!ReadUnsigned(terminal, 'I', CDAFO3K1Configuration, 2, configuration)) return false;
    if (!ReadUnsigned(terminal, 'R', CSDCardStatus, 4, status)) return false;
    // The shift binds tighter than the mask: a status of 0x00020000 shifted right by 17 is 1, so
    // the probe is present.
    const bool probe = status >> CProbeBit & 1u;
    const bool pressure = configuration >> CPressureBit & 1u;

    // The channel joins the device first so that the indices find their variables there.
    Channels.push_back(std::make_unique<TChannel>(this));
    TChannel* channel = Channels.back().get();
    channel->Name = _RSChannelOne();
    // Bit 0: the thermal-load probe (air and black-globe temperatures); bit 1: the pressure.
    static constexpr TParameterRow measured[] = {
        DoubleRow(TDoubleParameterType::dptAirTemperature, CClimateTemperature, 0),
        OnClearBit(DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CClimateTemperature, 0)),
        DoubleRow(TDoubleParameterType::dptBlackBallTemperature, CDAFO3K1BlackGlobe, 0),
        DoubleRow(TDoubleParameterType::dptHumidityPercentZero, CClimateHumidity),
        DoubleRow(TDoubleParameterType::dptPressureMMHgZero, CClimatePressure, 1),
    };
    static constexpr TParameterRow battery[] = {
        IntegerRow(TIntegerParameterType::iptBatteryPercent, CSDCardBattery)};
    // The bit numbers match the last argument of the rows above. With both bits set the channel
    // gets air, globe, humidity and pressure; with neither, the plain temperature and humidity.
    TDeviceFeatures present;
    present.set(0, probe).set(1, pressure);
    // The row order matters to the formula below: with probe and pressure sensor the sources run
    // air, globe, humidity, pressure, so the pressure is X3 counted from zero. The factor turns
    // mmHg into hPa, for example 760 * 1.3332 = 1013.23.
    const std::vector<TParameter*> sources = AddParameterRows(*channel, measured, present);
    // The fourth argument is the pressure in hPa, the standard atmosphere without a sensor.
    if (probe) AddThermalLoadIndices(*channel, sources, pressure ? "X3*1.3332" : "1013.25");
    AddParameterRows(*channel, battery);
    return TDevicePortableKSD::InitializeDevice();
}

// The span refers to a table with static storage, so it stays valid after the call.
std::span<const TSensorValue> TDeviceDAFO3K1::SensorValues() const {
    return CValues;
}

bool TDeviceDAFO3K1::DecodeMemoryStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) {
    // Without the black globe a record ends after the pressure.
    const bool globe = FindDoubleParameterByAddress(*this, CDAFO3K1BlackGlobe) != nullptr;
    // The conditional needs a common type for two different tables, hence the explicit span on one
    // side. The globe adds 2 bytes of value and 6 spare bytes to the climate fields, which makes
    // the 16-byte record.
    const std::span<const TSDCardRecordField> fields =
        globe ? std::span<const TSDCardRecordField>(CGlobeRecordFields) : CSDCardClimateFields;
    return DecodeSDCardRecords(*this, data, fields, 4, _RSUnknownError, progress);
}

bool TDeviceDAFO3K1::DecodeSDCardStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) {
    return DecodeSDCardLines(
        *this, data,
        [](size_t count) -> std::optional<std::vector<int32_t>> {
            // Fewer than three columns give no mapping. Exactly four add the globe as the last
            // column; three, or more than four, map to the three climate values only. The
            // addresses must stay in the column order of the line.
            if (count < 3) return std::nullopt;
            if (count == 4)
                return std::vector<int32_t>{CClimateTemperature, CClimateHumidity, CClimatePressure,
                                            CDAFO3K1BlackGlobe};
            return std::vector<int32_t>{CClimateTemperature, CClimateHumidity, CClimatePressure};
        },
        _RSUnknownError, progress);
}

void RegisterDeviceDAFO3K1Classes() {
    RegisterDriverClass<TDeviceDAFO3K1>(CDeviceDAFO3K1Identity, "TDeviceDAFO3K1",
                                        {
                                            {&_RSNameDAFO3K1, "DAFO-3 K-1"},
                                            {&_RSNameDAFO3KD1, "DAFO-3 K-D-1"},
                                        },
                                        {RegisterSDCardHandheldStrings});
}

}  // namespace varno
