// The one-page dialog of the device tree's parameter commands: common, threshold, calculation,
// read and OPC settings of one parameter, and the common, threshold and calculation settings of
// several. Each routine returns true when OK wrote the settings into the parameters.
#pragma once

#include <QDialog>

#include <vector>

#include "desktop/settings/ParameterSettingsFrameUnit.h"
#include "desktop/kit/FormControlsUnit.h"

class QPushButton;
class QTabWidget;

namespace varno {

class TCalculatedParameter;
class TMeasuredParameter;

void RegisterParameterSettingsFormStrings();

class TParameterSettingsForm : public TOKCancelDialog {
public:
    explicit TParameterSettingsForm(QWidget* owner = nullptr);

    // OK follows the page frames' validation.
    void IdleCheck(bool& done);

    QTabWidget* TabControl;
    std::vector<IParameterSettingsFrame*> FParameterSettingsFrames;
};

bool ShowParameterCommonSettings(TParameter& parameter);
bool ShowParametersCommonSettings(const std::vector<TParameter*>& parameters);
bool ShowParameterThresholdsSettings(TParameter& parameter);
bool ShowParametersThresholdsSettings(const std::vector<TParameter*>& parameters);
bool ShowParameterCalculationSettings(TCalculatedParameter& parameter);
bool ShowParametersCalculationSettings(const std::vector<TCalculatedParameter*>& parameters);
bool ShowParameterReadSettings(TMeasuredParameter& parameter);
bool ShowParameterOPCSettings(TMeasuredParameter& parameter);

// Fills the device list window's parameter entries with these dialogs and the wizards.
void RegisterParameterSettingsDialogs();

}  // namespace varno
