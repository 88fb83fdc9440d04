/*
 * Builds, polls, downloads and clears serial handhelds that share one memory map, with every model
 * difference taken from the table Model() returns. BuildDevice creates the parameters under their
 * value addresses, and ReadDevice looks them up by the same addresses to fill them from one
 * 16-byte poll. DownloadStatistic only fetches the raw archive bytes; turning them into rows is
 * left to the parser in the model's Tail. ResetStatistic resets the same fill register and
 * overflow bit that decide how much the next download reads.
 */
#include "drivers/handhelds/SerialHandheldUnit.h"

#include "core/BitsUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/DeviceTypeUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

// Each entry ties a status bit to the address of the value it invalidates. Bit 9 lies beyond the
// first byte, so the table needs the whole two-byte status word.
const std::array<TStatusBit, 3> CSerialHandheldSensorBits = {{
    {1, TStatusBitKind::SensorFailure, &_RSSensorFailure, CSerialHandheldTemperature},
    {2, TStatusBitKind::SensorFailure, &_RSSensorFailure, CSerialHandheldHumidity},
    {9, TStatusBitKind::SensorFailure, &_RSSensorFailure, CSerialHandheldPressure},
}};

}  // namespace

TDeviceType SerialHandheldType(const char* identifier, int32_t major, bool discontinued) {
    return {.Identifier = StringToGUID(identifier),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoCOM"},
            .PIDs = {},
            .MajorVersions = {major},
            .Discontinued = discontinued};
}

void TDeviceDAFO3MSerialHandheld::BuildDevice(const TDeviceFeatures& features) {
    // The pressure is the first feature, on the models that measure it.
    static constexpr TParameterRow rows[] = {
        DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CSerialHandheldTemperature),
        DoubleRow(TDoubleParameterType::dptHumidityPercentZero, CSerialHandheldHumidity),
        IntegerRow(TIntegerParameterType::iptPressureMMHg, CSerialHandheldPressure, 2, 0),
    };
    TVarnoDevice::BuildDevice(features);
    // A model without a pressure sensor gets a default feature set, so features requested by the
    // caller cannot bring in the pressure row.
    BuildRowsChannel(*this, rows, Model().PressureAvailable ? features : TDeviceFeatures());
    InitializeDevice();
}

bool TDeviceDAFO3MSerialHandheld::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    uint8_t block[16] = {};
    // The call covers only the two double values. The block it fills is used again below, so the
    // pressure comes from the same poll as the other values.
    if (!PollValueBlock(*this, block,
                        {CSerialHandheldStatus, 2, Model().StatusBits, CSerialHandheldSensorBits,
                         std::array{CSerialHandheldTemperature, CSerialHandheldHumidity}}))
        return false;
    // The status word is the last two bytes of the block: 14 + 2 = 16.
    const std::span<const uint8_t> status(block + CSerialHandheldStatus, 2);
    if (Model().PressureAvailable)
        if (auto* pressure = FindIntegerParameterByAddress(*this, CSerialHandheldPressure))
            if (!SetSensorFailure(*pressure, status, CSerialHandheldSensorBits, CSerialHandheldPressure))
                pressure->SetValue(LE16(block + CSerialHandheldPressure));
    return true;
}

bool TDeviceDAFO3MSerialHandheld::DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                                                    const TProgressProcedure& progress) {
    data.clear();
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t status[2] = {};
    if (!terminal.Read('R', CSerialHandheldStatus, status, sizeof status)) return false;
    if (progress) progress(0);
    // The whole memory is the default length. The fill register replaces it only for an ordinary
    // download without overflow; a restore skips reading that register altogether.
    uint32_t count = Model().WholeMemorySize;
    if (!restore && !GetBit(status, CSerialHandheldOverflowBit) &&
        !ReadUnsigned(terminal, 'R', CSerialHandheldFill, 2, count))
        return false;
    if (progress) progress(0);
    TArchiveReadLayout layout;
    layout.BlockSize = CSerialHandheldBlock;
    layout.Area = 'F';
    layout.Capacity = Model().WholeMemorySize;
    return ReadArchiveBlocks(terminal, layout, count, data, progress);
}

bool TDeviceDAFO3MSerialHandheld::ResetStatistic() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // Each step runs only if the one before it succeeded, and nothing is rolled back. The overflow
    // bit goes last: while it is set, DownloadStatistic ignores the fill register and reads the
    // whole memory.
    if (!WriteUnsigned(terminal, 'R', CSerialHandheldFill, 2, 0)) return false;
    if (!WriteUnsigned(terminal, 'R', CSerialHandheldClearing, 2, CSerialHandheldClearingValue)) return false;
    if (!RewriteWordBit(terminal, 'I', CSerialHandheldConfiguration, 2, CSerialHandheldClearedBit, true))
        return false;
    return RewriteWordBit(terminal, 'R', CSerialHandheldStatus, 2, CSerialHandheldOverflowBit, false);
}

}  // namespace varno
