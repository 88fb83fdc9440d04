/*
 * Builds a single-gas device from its configuration word, then turns each poll of the live block
 * into status messages and one value. InitializeDevice creates the channel that ReadDevice later
 * fills, so it has to succeed first; with no gas configured a poll still ends well after the
 * status check. The identity object is shared by the constructor and the registration.
 */
#include "drivers/gas/DeviceRUV9SPUnit.h"

#include <algorithm>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

// One bit serves whichever gas is fitted, so the gas table's own SensorBit values are not used for
// this model.
constexpr uint16_t CSensorFailureBit = 4;

const std::array<TStatusBit, 1> CStatusBits = {{
    DeviceErrorBit(5, _RSInfoMemFailure),
}};

}  // namespace

const TDriverIdentity CDeviceRUV9SPIdentity{
    [] { return USBDeviceType("{9E08CC4B-34FD-42C0-9F70-2D592EDF6BC0}", {0x1008}, {1}); },
    [] {
        return std::vector{TDeviceAlias::Create(
            CFamilyRUV9.Category, _RSNameRUV9SP(),
            FamilyDescription(CFamilyRUV9, _RSRUV9SPDescription()) + "\n" + _RSRUV9SPRelays())};
    }};

TDeviceRUV9SP::TDeviceRUV9SP() : TDriverDevice(CDeviceRUV9SPIdentity) {}

bool TDeviceRUV9SP::InitializeDevice() {
    uint32_t configuration = 0;
    // A failed read returns before a channel is added, so the device is not left with a half-built
    // one.
    if (!ReadUnsigned(GetCommunicationTerminalVarno(), 'I', CRUV9Configuration, 2, configuration)) return false;
    BuildRUV9Channel(*this, uint16_t(configuration), true);
    return TVarnoDevice::InitializeDevice();
}

bool TDeviceRUV9SP::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    uint8_t block[CRUV9LiveBlock] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    // The two status bytes are taken from the block just read, so status and value belong to the
    // same poll.
    const std::span<const uint8_t> status(block + CRUV9SPStatus, 2);
    if (!ApplyDeviceStatusBits(*this, status, CStatusBits)) return false;
    const auto measured = MeasuredParameters();
    auto* parameter = measured.empty() ? nullptr : dynamic_cast<TVarnoDoubleParameter*>(measured.front());
    if (!parameter) return true;
    if (std::ranges::find(CRUV9PressureGases, parameter->Address) != CRUV9PressureGases.end() &&
        StatusBitSet(status, 6))
        AppendWarningString(_RSPressureDefault());
    // The failure bit is tested before the value is decoded, so a failed sensor gives an error
    // instead of a number. Otherwise four bytes are read at Address, which may be at most 124 in
    // the 128-byte block; SO2 at 28 uses bytes 28 to 31.
    if (StatusBitSet(status, CSensorFailureBit))
        parameter->SetError(_RSSensorFailure());
    else if (parameter->Address >= 0 && uint32_t(parameter->Address) + 4 <= sizeof block)
        parameter->SetValue(SingleAt(block + parameter->Address));
    return true;
}

void RegisterDeviceRUV9SPClasses() {
    RegisterDriverClass<TDeviceRUV9SP>(
        CDeviceRUV9SPIdentity, "TDeviceRUV9SP",
        {
            {&_RSNameRUV9SP, "RUV-9 S-P"},
            {&_RSRUV9SPDescription,
             "which is a stationary device in a gray plastic case with a one-line segment LED indicator."},
            {&_RSRUV9SPRelays, "The device has 2 relays."},
        },
        {RegisterRUV9Strings});
}

}  // namespace varno
