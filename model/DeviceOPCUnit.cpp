/*
 * Keeps an OPC device configurable while refusing to talk to a server. BuildDevice and the class
 * registration work as for other devices, so its settings and database exist. The three ways to
 * data, which are starting to poll, a single poll and the historian menu item, end in the same
 * Windows-only text. ReadDevice reports it through ErrorString and false, whereas the other two
 * raise it as an exception.
 */
#include "model/DeviceOPCUnit.h"

#include <mutex>

#include "core/ExceptionsUnit.h"
#include "model/DevicesUnit.h"
#include "model/OPCDoubleParameterUnit.h"
#include "model/OPCIntegerParameterUnit.h"

namespace varno {

void RegisterDeviceOPCStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDeviceStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSOPCWindowsOnly, "OPC technology is only available in Windows OS!"},
            {&_RSReadHistorianDataStatistic, "Download historian data"},
            {&_RSNameOPCDevice, "OPC device"},
            {&_RSDescriptionOPCDevice, "Device from OPC server (OPC Data Access technology)."},
        });
    });
}

TDeviceType TDeviceOPC::ClassDeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{0915F8C3-AE90-46A1-A34F-B4ED49DD78DA}");
    type.Discontinued = false;
    // TPlatforms{} starts as the empty set, so after Include only bit 0 is set and Bits is 1.
    type.Platforms = TPlatforms{}.Include(TPlatform::Windows);
    return type;
}

void TDeviceOPC::CreateDeviceControlPopupMenu() {
    // The base call creates DeviceControlPopupMenu, which the next statement dereferences, so it
    // has to come first.
    TDevice::CreateDeviceControlPopupMenu();
    FReadHistorianDataMenuItem = AddMenuItem(*DeviceControlPopupMenu, _RSReadHistorianDataStatistic(), -1,
                                             [] { throw Exception(_RSOPCWindowsOnly()); });
}

bool TDeviceOPC::ReadDevice() {
    // The text is set before returning because FinishPoll puts the connection error into an empty
    // ErrorString.
    ErrorString = _RSOPCWindowsOnly();
    return false;
}

// Raises without calling the base method, so no poll start is journalled and no MQTT publisher is
// acquired that would have to be released later.
void TDeviceOPC::OnStartPoll() { throw Exception(_RSOPCWindowsOnly()); }

void TDeviceOPC::BuildDevice(const TDeviceFeatures& features) {
    TDevice::BuildDevice(features);
    InitializeDatabase();
}

std::vector<TDeviceAlias> TDeviceOPC::DeviceAliases() const {
    return {TDeviceAlias::Create(0, _RSNameOPCDevice(), _RSDescriptionOPCDevice())};
}

void RegisterDeviceOPCClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDeviceOPCStrings();
        RegisterOPCDoubleParameterClasses();
        RegisterOPCIntegerParameterClasses();
        RegisterDeviceClass(MakeDeviceClass<TDeviceOPC>("TDeviceOPC"));
    });
}

}  // namespace varno
