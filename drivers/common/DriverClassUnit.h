// What a registered driver class states as data: its type record (what registration and the
// device file read), its model rows, and the tables its base works from: the channel built with
// the device, and for an archive its tail or counted layout and a parse other than the tail's.
// The class hands the record to its base (TDriverDevice, or TArchiveTailDevice for a driver with
// an archive) and overrides only what differs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "drivers/common/ParameterRowsUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DeviceUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

struct TArchiveTail;
struct TCountedArchive;

// Stores the records of downloaded archive bytes; each model's parse on its own. The parses are
// declared through it (`TArchiveParse ParseXxxRecords;`), so each fits a model's table.
using TArchiveParse = bool(TDevice& device, std::span<const uint8_t> data,
                           const TVarnoDevice::TProgressProcedure& progress);
using TArchiveParser = TArchiveParse*;

struct TDriverIdentity {
    TDeviceType (*Type)();
    std::vector<TDeviceAlias> (*Aliases)();
    // "Channel 1" built with the device from these rows (none: the class builds its own).
    std::span<const TParameterRow> Rows = {};
    const TArchiveTail* Tail = nullptr;
    const TCountedArchive* Counted = nullptr;
    TArchiveParser Parse = nullptr;
};

// The device's own build, then the identity's rows present under the catalogue row's features as
// "Channel 1" and the device initialised.
void BuildIdentityRows(TVarnoDevice& device, const TDriverIdentity& identity,
                       const TDeviceFeatures& features);

// The base of a driver without an archive.
class TDriverDevice : public TVarnoDevice {
public:
    explicit TDriverDevice(const TDriverIdentity& identity) : FIdentity(identity) {}

    TDeviceType DeviceType() const override { return FIdentity.Type(); }
    std::vector<TDeviceAlias> DeviceAliases() const override { return FIdentity.Aliases(); }
    void BuildDevice(const TDeviceFeatures& features = {}) override {
        BuildIdentityRows(*this, FIdentity, features);
    }

private:
    const TDriverIdentity& FIdentity;
};

}  // namespace varno
