/*
 * Sets a handheld's clock by choosing the register and time form from the firmware's major
 * version.
 */
#include "drivers/common/HandheldGenerationsUnit.h"

#include "drivers/common/ArchiveTailUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

bool CalendarClockFirmware(int32_t major) {
    return major == 1 || major == 2;
}

bool WriteGenerationClock(TVarnoDevice& device, const TGenerationClock& clock) {
    // Must come first, because MajorVersion is read below to choose the form.
    if (!device.EnsureFirmwareVersion()) return false;
    ICommunicationTerminalVarno& terminal = device.GetCommunicationTerminalVarno();
    if (CalendarClockFirmware(device.MajorVersion))
        return WriteClockRegister(terminal, {TClockForm::SixBytes, clock.CalendarAddress});
    if (device.MajorVersion == 3)
        return WriteClockRegister(terminal, {TClockForm::Seconds1970, clock.SecondsAddress});
    // Any other major version, such as 0 or 4, writes nothing, since its clock register is not
    // known.
    return false;
}

}  // namespace varno
