// What the mimic element and background dialogs decide without a widget: the scale fields'
// labels, decimals and step for a parameter, and the start folder of the background picture.
#pragma once

#include <string>

namespace varno {

class TParameter;

// The minimum and maximum fields of a bar or an arrow.
struct TScaleFieldsLook {
    std::string MinimumLabel;
    std::string MaximumLabel;
    int Decimals = 0;
    double Step = 1;
};

// "Минимум" and "Максимум", with " (<units>)" for a parameter with units; an integer parameter
// takes 0 decimals and step 1, a floating-point one its decimals d and step 1/10^d in single
// precision; anything else (nullptr too) keeps Current's decimals and step.
TScaleFieldsLook AdjustScaleFields(const TParameter* parameter, const TScaleFieldsLook& current);

// HOME, or the home folder of the account when HOME is empty.
std::string InitialBackgroundImageFolder();

}  // namespace varno
