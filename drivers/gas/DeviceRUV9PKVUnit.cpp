#include "drivers/gas/DeviceRUV9PKVUnit.h"

#include <mutex>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

TDeviceType TDeviceRUV9PKV::ClassDeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{D7A9415F-A0B2-4768-9B95-4A4C6597ED99}");
    type.CommunicationTerminals = {"TCommunicationTerminalVarnoUSB"};
    type.PIDs = {0x100B};
    type.MajorVersions = {2, 3, 4, 5};
    type.Discontinued = false;
    type.Platforms = TPlatforms{TPlatforms::All};
    return type;
}

std::vector<TDeviceAlias> TDeviceRUV9PKV::DeviceAliases() const {
    return {TDeviceAlias::Create(CCategoryRUV9, _RSNameRUV9PKV(),
                                 Format("%s, %s", _RSDeviceNameRUV9(), _RSRUV9PKVDescription()))};
}

std::span<const TStatusBit> TDeviceRUV9PKV::StatusBits() const {
    static const std::vector<TStatusBit> table = WithRUV9SensorFailureBits({
        {0, TStatusBitKind::Error, &_RSInfoMemFailure},
        {CRUV9PressureBit, TStatusBitKind::Warning, &_RSPressureManual},
        {5, TStatusBitKind::Warning, &_RSBatteryLow},
        {CRUV9OverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
    });
    return table;
}

void RegisterDeviceRUV9PKVClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterRUV9Strings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSNameRUV9PKV, "RUV-9 P-K-V"},
            {&_RSRUV9PKVDescription, "which is a portable device in a black metal case with a one-line liquid "
                                     "crystal display."},
        });
        RegisterDeviceClass(MakeDeviceClass<TDeviceRUV9PKV>("TDeviceRUV9PKV"));
    });
}

}  // namespace varno
