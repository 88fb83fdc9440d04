#include "drivers/handhelds/SerialHandheldUnit.h"

#include "core/BitsUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

const std::array<TStatusBit, 3> CSerialHandheldSensorBits = {{
    {1, TStatusBitKind::SensorFailure, &_RSSensorFailure, CSerialHandheldTemperature},
    {2, TStatusBitKind::SensorFailure, &_RSSensorFailure, CSerialHandheldHumidity},
    {9, TStatusBitKind::SensorFailure, &_RSSensorFailure, CSerialHandheldPressure},
}};

}  // namespace

void TDeviceDAFO3MSerialHandheld::BuildDevice(const TDeviceFeatures& features) {
    TVarnoDevice::BuildDevice(features);
    auto channel = std::make_unique<TChannel>(this);
    channel->Name = _RSChannelOne();
    TVarnoDoubleParameter::CreateParameter(channel.get(), TDoubleParameterType::dptTemperatureCelsiusOne)
        ->InitializeParameter('R', CSerialHandheldTemperature, 4, true);
    TVarnoDoubleParameter::CreateParameter(channel.get(), TDoubleParameterType::dptHumidityPercentZero)
        ->InitializeParameter('R', CSerialHandheldHumidity, 4, true);
    if (Model().PressureAvailable && features.test(0))
        TVarnoIntegerParameter::CreateParameter(channel.get(), TIntegerParameterType::iptPressureMMHg)
            ->InitializeParameter('R', CSerialHandheldPressure, 2, true);
    Channels.push_back(std::move(channel));
    InitializeDevice();
}

bool TDeviceDAFO3MSerialHandheld::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    uint8_t block[16] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    const std::span<const uint8_t> status(block + CSerialHandheldStatus, 2);
    if (!ApplyDeviceStatusBits(*this, status, Model().StatusBits)) return false;
    StoreSensorValues(*this, block, status, CSerialHandheldSensorBits,
                      std::array{CSerialHandheldTemperature, CSerialHandheldHumidity});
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
    uint32_t count = Model().WholeMemorySize;
    if (!restore && !GetBit(status, CSerialHandheldOverflowBit)) {
        if (!ReadUnsigned(terminal, 'R', CSerialHandheldFill, 2, count)) return false;
        if (progress) progress(0);
    }
    TArchiveReadLayout layout;
    layout.BlockSize = CSerialHandheldBlock;
    layout.Area = 'F';
    layout.Capacity = Model().WholeMemorySize;
    return ReadArchiveBlocks(terminal, layout, count, data, progress);
}

bool TDeviceDAFO3MSerialHandheld::ResetStatistic() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    if (!WriteUnsigned(terminal, 'R', CSerialHandheldFill, 2, 0)) return false;
    if (!WriteUnsigned(terminal, 'R', CSerialHandheldClearing, 2, CSerialHandheldClearingValue)) return false;
    uint8_t word[2] = {};
    if (!terminal.Read('I', CSerialHandheldConfiguration, word, sizeof word)) return false;
    SetBit(word, CSerialHandheldClearedBit, 1);
    if (!terminal.Write('I', CSerialHandheldConfiguration, word, sizeof word)) return false;
    if (!terminal.Read('R', CSerialHandheldStatus, word, sizeof word)) return false;
    SetBit(word, CSerialHandheldOverflowBit, 0);
    return terminal.Write('R', CSerialHandheldStatus, word, sizeof word);
}

}  // namespace varno
