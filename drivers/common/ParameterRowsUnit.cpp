/*
 * Builds a device's first channel from a table of rows and can add calculated heat-load parameters
 * to a channel. Each row is checked against the device's features, then becomes an integer or a
 * double parameter bound to its memory area, address and size.
 */
#include "drivers/common/ParameterRowsUnit.h"

#include <memory>

#include "core/StringsUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

// Coefficients 0 and 1 leave a value unchanged; rows with exactly these do not touch the
// parameter's own coefficients.
constexpr std::array<double, 2> CIdentity = {0, 1};

}  // namespace

// The result follows row order but has no placeholder for a skipped row, so an index into it can
// differ from the row's index.
std::vector<TParameter*> AddParameterRows(TChannel& channel, std::span<const TParameterRow> rows,
                                          const TDeviceFeatures& configuration) {
    std::vector<TParameter*> made;
    for (const TParameterRow& row : rows) {
        // A row with BitClear false is skipped when its feature is off, one with BitClear true
        // when it is on. CRowAlways is tested first, so that it is never used as a bit index.
        if (row.Bit != CRowAlways && configuration.test(size_t(row.Bit)) == row.BitClear) continue;
        if (row.Integer) {
            auto* parameter = TVarnoIntegerParameter::CreateParameter(&channel, row.IntegerKind);
            parameter->InitializeParameter(row.Memory, row.Address, row.Size, row.Statistic);
            // The casts cut off fractions: a factor of 0.5 would become 0, so integer rows need
            // whole coefficients.
            if (row.Polynomial != CIdentity)
                parameter->PolynomialCoefficients = {int64_t(row.Polynomial[0]), int64_t(row.Polynomial[1])};
            made.push_back(parameter);
        } else {
            auto* parameter = TVarnoDoubleParameter::CreateParameter(&channel, row.DoubleKind);
            parameter->InitializeParameter(row.Memory, row.Address, row.Size, row.Statistic);
            if (row.Polynomial != CIdentity)
                parameter->PolynomialCoefficients = {row.Polynomial[0], row.Polynomial[1]};
            made.push_back(parameter);
        }
    }
    return made;
}

void AddThermalLoadIndices(TChannel& channel, const std::vector<TParameter*>& sources, const char* hPa) {
    const std::pair<TDoubleParameterType, const char*> indices[] = {
        {TDoubleParameterType::dptWBGT1, "TL1"},
        {TDoubleParameterType::dptWBGT2, "TL2"},
    };
    for (const auto& [kind, function] : indices) {
        auto index = std::make_unique<TCalculatedDoubleParameter>(&channel);
        // hPa is pasted into the formula as text: "1013" gives "TL1(X0, X1, X2, 1013)". It must
        // therefore be valid inside an expression, and the order of sources matters.
        index->InitializeParameter(sources, Format("%s(X0, X1, X2, %s)", function, hPa));
        ApplyDoubleParameterType(index.get(), kind);
        channel.Parameters.push_back(std::move(index));
    }
}

void BuildRowsChannel(TDevice& device, std::span<const TParameterRow> rows,
                      const TDeviceFeatures& configuration) {
    auto channel = std::make_unique<TChannel>(&device);
    channel->Name = _RSChannelOne();
    AddParameterRows(*channel, rows, configuration);
    // The channel joins the device only after its rows are in; the move leaves the local pointer
    // empty.
    device.Channels.push_back(std::move(channel));
}

}  // namespace varno
