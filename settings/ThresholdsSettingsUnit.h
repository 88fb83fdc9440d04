// The rules of the threshold settings that need no widget: the order of the list, working copies
// of a parameter's thresholds and how they go back into one parameter or several, and what the
// threshold dialog shows for the parameter that owns the threshold.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"

namespace varno {

RESOURCESTRING(_RSDeleteThresholdPrompt, "Удалить пороговое значение \"%s\"?");

void RegisterThresholdsSettingsStrings();

using TThresholdList = std::vector<std::unique_ptr<TThreshold>>;

// Negative when A is listed before B: present before missing, above before below, the larger
// value first, then the higher significance.
int CompareThresholds(const TThreshold* a, const TThreshold* b);
void SortThresholds(TThresholdList& thresholds);

// Copies of Parameter's thresholds made by the parameter, in its order.
TThresholdList CopyThresholds(TParameter& parameter);
// The parameters' common threshold class; nullptr when they differ or there are none.
TThresholdClass CommonThresholdClass(const std::vector<TParameter*>& parameters);
// The working copies become Parameter's thresholds, taken from the last shown to the first.
void MoveThresholdsToParameter(TParameter& parameter, TThresholdList& working);
// Every parameter gets its own copies of the working list, in the order shown.
void CopyThresholdsToParameters(const std::vector<TParameter*>& parameters, const TThresholdList& working);

// The threshold dialog's value row for the owning parameter (nullptr: a threshold without one).
std::string ThresholdValueLabel(const std::string& label, const TParameter* parameter);
// Decimals of the value: the parameter's own for floating point, 0 for integers, 6 otherwise.
int ThresholdValueDecimals(const TParameter* parameter);

}  // namespace varno
