/*
 * Drives a 2014 block whose channels come from the tables in the instrument itself. Initialisation
 * reads and plans the tables, builds a channel for each display in use and records the highest
 * bound address, which later sets the length of each poll. The model given to the constructor
 * supplies the memory layout and the archive size, so it must outlive the device, which keeps just
 * a pointer to it.
 */
#include "drivers/blocks/DeviceBlock2014Unit.h"

#include <algorithm>
#include <memory>

#include "core/StringsUnit.h"
#include "drivers/blocks/DeviceBlock357OLEDUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "model/ChannelUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

void BuildBlock2014Channels(TDevice& device, const std::vector<TBlockDisplayPlan>& plans, int32_t& maxAddress) {
    for (const TBlockDisplayPlan& plan : plans) {
        auto channel = std::make_unique<TChannel>(&device);
        channel->Name = Format("%s %d", _RSChannel(), plan.Display + 1);
        for (const TBlockMeasurePlan& measure : plan.Measures) {
            auto parameter = std::make_unique<TVarnoDoubleParameter>(channel.get());
            ApplyBlockMeasure(*parameter, measure);
            // The caller's value is only ever raised. Starting from 0, measures 0 and 5 give 20.
            maxAddress = std::max(maxAddress, parameter->Address);
            channel->Parameters.push_back(std::move(parameter));
        }
        device.Channels.push_back(std::move(channel));
    }
}

bool TDeviceBlock2014::InitializeDevice() {
    const TBlock2014Layout& layout = Layout();
    std::vector<TMeasureAttribute> attributes;
    std::vector<TDisplayConfig> displays;
    // A failed table read returns before any channel is added.
    if (!ReadBlockTables(GetCommunicationTerminalVarno(), layout.Tables, attributes, displays)) return false;
    // The last argument is false, so every planned measure becomes active whatever the display's
    // configuration byte holds.
    BuildBlock2014Channels(*this, PlanBlockDisplays(attributes, displays, layout.DisplayPositions, false),
                           FMaxAddress);
    return TVarnoDevice::InitializeDevice();
}

TDeviceBlock2014::TDeviceBlock2014(const TDriverIdentity& identity, const TBlock357OLEDModel& model)
    : TBlockDevice(identity), FModel(&model) {}

bool TDeviceBlock2014::StatisticSize(uint32_t& size, bool restore) {
    return Block357OLEDStatisticSize(*this, *FModel, size, restore);
}

const TBlock2014Layout& TDeviceBlock2014::Layout() const { return FModel->Layout; }

bool TDeviceBlock2014::ReadDevice() {
    // Status comes first: when it or the base class's read fails, the value images are not
    // requested and the parameters are not updated by this poll.
    if (FModel && !ReadBlock357OLEDStatus(*this, *FModel)) return false;
    if (!TVarnoDevice::ReadDevice()) return false;
    return PollBlockImages(*this, GetCommunicationTerminalVarno(), Layout().Images, FMaxAddress,
                           CBlock2014StatusTexts);
}

bool TDeviceBlock2014::DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                                         const TProgressProcedure& progress) {
    // Cleared before the size is asked for, so a failure there does not leave an earlier download
    // in the buffer.
    data.clear();
    uint32_t size = 0;
    if (!StatisticSize(size, restore)) return false;
    return DownloadBlockArchive(GetCommunicationTerminalVarno(), Layout().StatisticAddress, size, data, progress);
}

}  // namespace varno
