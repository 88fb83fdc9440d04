#include "drivers/tft/DeviceQervHumidityUnit.h"

#include <mutex>

#include "core/StringsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

namespace {
constexpr int32_t CCategoryLUF5 = 1;
constexpr int32_t CCategoryDAFO3 = 2;
}  // namespace

static TDeviceType DeviceQervHumidityType() {
    return {.Identifier = StringToGUID("{4EAF0BAE-A272-4ED6-9E60-A5734A4E77A0}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoUSB"},
            .PIDs = {0x1014},
            .MajorVersions = {2}};
}

static std::vector<TDeviceAlias> DeviceQervHumidityAliases() {
    return {
        TDeviceAlias::Create(CCategoryDAFO3, _RSNameDAFO3KT(),
                             Format("%s, %s", _RSDeviceNameDAFO3(), _RSQervDescription())),
        TDeviceAlias::Create(CCategoryLUF5, _RSNameLUF5KPT(),
                             Format("%s, %s", _RSDeviceNameLUF5(), _RSQervDescription())),
    };
}
const TDriverIdentity TDeviceQervHumidity::Identity{DeviceQervHumidityType, DeviceQervHumidityAliases};

bool TDeviceQervHumidity::ReadDevice() { return TDeviceQerv::ReadDevice() && ReadDescribedMeasures(); }

bool TDeviceQervHumidity::ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) {
    return ParseQervMeasureRecords(*this, data, CQervHumidityHeaderLength, progress);
}

void RegisterDeviceQervHumidityClasses() {
    RegisterDriverClass<TDeviceQervHumidity>("TDeviceQervHumidity",
                                             {
                                                 {&_RSNameDAFO3KT, "DAFO-3 K-T"},
                                                 {&_RSNameLUF5KPT, "LUF-5 K-P-T"},
                                             },
                                             {RegisterDeviceQervStrings});
}

}  // namespace varno
