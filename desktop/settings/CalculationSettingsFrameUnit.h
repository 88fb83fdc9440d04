// The variables and the formula of one calculated parameter, or one common set for several;
// the formula is checked as it is typed.
#pragma once

#include <QFrame>

#include <vector>

#include "desktop/settings/ParameterSettingsFrameUnit.h"
#include "model/CalculatedParameterUnit.h"

class QLabel;
class QLineEdit;
class QTableWidget;
class QToolButton;

namespace varno {

class TChannel;

void RegisterCalculationSettingsFrameStrings();

class TCalculationSettingsFrame : public QFrame, public IParameterSettingsFrame {
public:
    explicit TCalculationSettingsFrame(QWidget* owner = nullptr);

    void GetSettings(TParameter& parameter) override;
    void SetSettings(TParameter& parameter) override;
    void OnIdle(QObject* sender, bool& done) override;
    // The formula compiles and evaluates with every bound variable at 1.
    bool ValidateSettings() override;

    // Nothing restricts the frame, for one parameter (the interface's) or for several.
    using IParameterSettingsFrame::ApplyRestrictions;
    void ApplyRestrictions() {}
    // Several parameters: the list and the formula start empty; the binding rules count them all.
    void GetSettings(const std::vector<TCalculatedParameter*>& parameters);
    // A copy of Source that will live in TargetChannel: variables into Source's own device move
    // to the target device's parameters at the same positions.
    void SmartGetSettings(TCalculatedParameter& source, TChannel& targetChannel);

    void AddVaraibleSpeedButtonClick();
    void EditVariableSpeedButtonClick();
    void RemoveVariableSpeedButtonClick();
    void HelpSpeedButtonClick();

    const TCalculatedVariables& Variables() const { return FVariables; }

    QLabel *VariablesLabel, *FormulaLabel;
    QTableWidget* VariablesStringGrid;
    QToolButton *AddVaraibleSpeedButton, *RemoveVariableSpeedButton, *EditVariableSpeedButton, *HelpSpeedButton;
    QLineEdit* FormulaEdit;

private:
    void UpdateVariablesGrid();
    void FormulaEditChangeTracking();
    // The grid and the formula's colour follow an added or rebound variable, and OK follows.
    void VariablesEdited();
    const TParameter* Context() const;
    int SelectedRow() const;

    std::vector<TCalculatedParameter*> FCalculatedParameters;
    TCalculatedVariables FVariables;
};

}  // namespace varno
