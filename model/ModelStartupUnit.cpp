/*
 * Runs the string registrations of the model's modules and, last, the parameter class
 * registration, all inside one std::call_once. Repeated calls do nothing more, and a thread that
 * calls during the first run waits until that run has finished.
 */
#include "model/ModelStartupUnit.h"

#include <mutex>

#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DeviceCategoriesUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/JournalDeviceWritersUnit.h"
#include "model/JournalWritersUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/ParameterTypeUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"
#include "model/UsersUnit.h"

namespace varno {

void RegisterModelUnits() {
    static std::once_flag once;
    // If a registration throws, the flag stays unset and the next call starts again from the first
    // line.
    std::call_once(once, [] {
        RegisterModelInterfacesStrings();
        RegisterParameterStrings();
        RegisterParameterTypeStrings();
        RegisterThresholdStrings();
        RegisterChannelStrings();
        RegisterUsersStrings();
        RegisterDeviceCategoriesStrings();
        RegisterDeviceAliasStrings();
        RegisterDeviceStrings();
        RegisterDevicesStrings();
        RegisterJournalWritersStrings();
        RegisterJournalDeviceWritersStrings();
        RegisterMeasuredParameterClasses();
    });
}

}  // namespace varno
