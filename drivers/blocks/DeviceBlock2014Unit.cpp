#include "drivers/blocks/DeviceBlock2014Unit.h"

#include <algorithm>
#include <memory>

#include "core/StringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "model/ChannelUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {
constexpr const char* CSection = "DeviceBlock2014";
constexpr const char* CMaxAddressKey = "MaxAddress";
constexpr uint16_t CClearBit = 26;
}  // namespace

void BuildBlock2014Channels(TDevice& device, const std::vector<TBlockDisplayPlan>& plans, int32_t& maxAddress) {
    for (const TBlockDisplayPlan& plan : plans) {
        auto channel = std::make_unique<TChannel>(&device);
        channel->Name = Format("%s %d", _RSChannel(), plan.Display + 1);
        for (const TBlockMeasurePlan& measure : plan.Measures) {
            auto parameter = std::make_unique<TVarnoDoubleParameter>(channel.get());
            ApplyBlockMeasure(*parameter, measure);
            maxAddress = std::max(maxAddress, parameter->Address);
            channel->Parameters.push_back(std::move(parameter));
        }
        device.Channels.push_back(std::move(channel));
    }
}

void TDeviceBlock2014::CreateDeviceControlPopupMenu() {
    TVarnoDevice::CreateDeviceControlPopupMenu();
    AddDeviceControlMenuItems();
}

bool TDeviceBlock2014::InitializeDevice() {
    std::vector<TMeasureAttribute> attributes;
    std::vector<TDisplayConfig> displays;
    const TBlockTablesLayout layout{uint32_t(MeasureAttributesAddress()), size_t(MeasureAttributesCount()),
                                    uint32_t(DisplayConfigsAddress()), size_t(DisplayConfigsCount())};
    if (!ReadBlockTables(GetCommunicationTerminalVarno(), layout, attributes, displays)) return false;
    BuildBlock2014Channels(*this, PlanBlockDisplays(attributes, displays, size_t(DisplayParametersCount()), false),
                           FMaxAddress);
    return TVarnoDevice::InitializeDevice();
}

bool TDeviceBlock2014::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    const TBlockImages images{uint32_t(ValuesAddress()), uint32_t(StatusAddress()), MeasuresCount()};
    return PollBlockImages(*this, GetCommunicationTerminalVarno(), images, FMaxAddress, CBlock2014StatusTexts);
}

bool TDeviceBlock2014::DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                                         const TProgressProcedure& progress) {
    data.clear();
    uint32_t size = 0;
    if (!StatisticSize(size, restore)) return false;
    return DownloadBlockArchive(GetCommunicationTerminalVarno(), uint32_t(StatisticAddress()), size, data, progress);
}

bool TDeviceBlock2014::GetWritePeriod(int32_t& period) {
    return ReadBlockPeriod(GetCommunicationTerminalVarno(), uint32_t(StatisticPeriodAddress()), period);
}

bool TDeviceBlock2014::SetWritePeriod(int32_t period) {
    return WriteBlockPeriod(GetCommunicationTerminalVarno(), uint32_t(StatisticPeriodAddress()), period);
}

bool TDeviceBlock2014::SynchronizeDateTime() {
    return WriteUnsigned(GetCommunicationTerminalVarno(), 'R', uint32_t(ClockAddress()), 4, LocalTimeNow2000());
}

bool TDeviceBlock2014::ResetStatistic() {
    return RewriteWordBit(GetCommunicationTerminalVarno(), 'I', uint32_t(StatisticControlAddress()), 4, CClearBit,
                          true);
}

void TDeviceBlock2014::SaveDevice(TCustomIniFile& ini) const {
    TVarnoDevice::SaveDevice(ini);
    ini.WriteInteger(CSection, CMaxAddressKey, FMaxAddress);
}

void TDeviceBlock2014::LoadDevice(const TCustomIniFile& ini) {
    TVarnoDevice::LoadDevice(ini);
    // An edited file may name an address past the value image; the poll reads only the image.
    FMaxAddress = ClampBlockMaxAddress(ini.ReadInteger(CSection, CMaxAddressKey, FMaxAddress), MeasuresCount());
}

void TDeviceBlock2014::Assign(const TDevice& source) {
    TVarnoDevice::Assign(source);
    if (auto* block = dynamic_cast<const TDeviceBlock2014*>(&source)) FMaxAddress = block->FMaxAddress;
}

}  // namespace varno
