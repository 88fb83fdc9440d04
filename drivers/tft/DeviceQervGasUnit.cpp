#include "drivers/tft/DeviceQervGasUnit.h"

#include <mutex>

#include "core/StringsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

namespace {
constexpr int32_t CCategoryRUV9 = 8;
constexpr int32_t CCategoryNAF7 = 9;
constexpr int32_t CCategoryGEF7 = 10;
}  // namespace

static TDeviceType DeviceQervGasType() {
    return {.Identifier = StringToGUID("{4C1A1290-0F45-4DEB-8722-5B3D924C7588}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoUSB"},
            .PIDs = {0x1012},
            .MajorVersions = {1, 2, 3, 4}};
}

static std::vector<TDeviceAlias> DeviceQervGasAliases() {
    const std::string ruv9 = Format("%s, %s", _RSDeviceNameRUV9(), _RSQervDescription());
    const std::string naf7 = Format("%s, %s", _RSDeviceNameNAF7(), _RSQervDescription());
    const std::string gef7 = Format("%s, %s", _RSDeviceNameGEF7(), _RSQervDescription());
    return {
        TDeviceAlias::Create(CCategoryRUV9, _RSNameRUV9PTV(), ruv9),
        TDeviceAlias::Create(CCategoryNAF7, _RSNameNAF7VKMT(), naf7),
        TDeviceAlias::Create(CCategoryNAF7, _RSNameNAF7VCOMT(), naf7),
        TDeviceAlias::Create(CCategoryNAF7, _RSNameNAF7NKMT(), naf7),
        TDeviceAlias::Create(CCategoryNAF7, _RSNameNAF7NCOMT(), naf7),
        TDeviceAlias::Create(CCategoryGEF7, _RSNameGEF7VMT(), gef7),
        TDeviceAlias::Create(CCategoryGEF7, _RSNameGEF7NMT(), gef7),
    };
}
const TDriverIdentity TDeviceQervGas::Identity{DeviceQervGasType, DeviceQervGasAliases};

bool TDeviceQervGas::ReadDevice() { return TDeviceQerv::ReadDevice() && ReadDescribedMeasures(); }

bool TDeviceQervGas::ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) {
    return ParseQervMeasureRecords(*this, data, CQervGasHeaderLength, progress);
}

void RegisterDeviceQervGasClasses() {
    RegisterDriverClass<TDeviceQervGas>("TDeviceQervGas",
                                        {
                                            {&_RSNameRUV9PTV, "RUV-9 P-T-V"},
                                            {&_RSNameNAF7VKMT, "NAF-7 V-K-M-T"},
                                            {&_RSNameNAF7VCOMT, "NAF-7 V-CO-M-T"},
                                            {&_RSNameNAF7NKMT, "NAF-7 N-K-M-T"},
                                            {&_RSNameNAF7NCOMT, "NAF-7 N-CO-M-T"},
                                            {&_RSNameGEF7VMT, "GEF-7 V-M-T"},
                                            {&_RSNameGEF7NMT, "GEF-7 N-M-T"},
                                        },
                                        {RegisterDeviceQervStrings});
}

}  // namespace varno
