/*
 * Composes the shared panel description from three common lines plus the caller's own, and
 * registers the English counterparts of the shared texts.
 */
#include "drivers/controllers/ControllerTextsUnit.h"

#include <mutex>

#include "drivers/common/DriverRegistrationUnit.h"

namespace varno {

std::string PanelBlockDescription(std::initializer_list<const TResourceString*> lines) {
    std::string description =
        _RSPanelBlockDescription() + "\n" + _RSPanelBlockCase() + "\n" + _RSPanelBlockIndicator();
    for (const TResourceString* line : lines) description += "\n" + (*line)();
    return description;
}

void RegisterControllerTexts() {
    // One flag for the whole program: several drivers may pass this function as their text
    // dependency, and the flag is what RegisterTextsOnce gets to tell a repeated call from the
    // first.
    static std::once_flag once;
    RegisterTextsOnce(
        once, {},
        {
            {&_RSPanelBlockDescription,
             "which is a stationary display unit device with connectable measuring transducers, the casing "
             "compatible with the DIN 43700 (1/8) standard."},
            {&_RSPanelBlockCase, "The device is made in a black plastic case."},
            {&_RSPanelBlockIndicator, "The device has LED segment indicator."},
            {&_RSControllerSensorConnectionError, "Sensor connection error or incorrect settings!"},
        });
}

}  // namespace varno
