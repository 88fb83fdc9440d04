// The six coefficients of the polynomial that transforms a measured value. On OK the array
// holds X0 and X1 and then up to the highest non-zero coefficient; on Cancel it is unchanged.
#pragma once

#include <cstdint>
#include <vector>

namespace varno {

void RegisterPolynomialCoefficientsFormStrings();

bool ShowPolynomialCoefficients(std::vector<double>& coefficients, int decimals);
bool ShowPolynomialCoefficients(std::vector<int64_t>& coefficients);

}  // namespace varno
