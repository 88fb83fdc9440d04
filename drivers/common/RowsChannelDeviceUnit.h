// An instrument whose one channel is a constant table of rows, built with the device: the rows
// present under the catalogue row's features, "Channel 1", then the device initialised.
#pragma once

#include "drivers/common/ParameterRowsUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

// TBase: the instrument's base class; its own BuildDevice runs first.
template <const auto& Rows, typename TBase>
class TRowsChannelOf : public TBase {
public:
    void BuildDevice(const TDeviceFeatures& features = {}) override {
        TBase::BuildDevice(features);
        BuildRowsChannel(*this, Rows, features);
        this->InitializeDevice();
    }
};

}  // namespace varno
