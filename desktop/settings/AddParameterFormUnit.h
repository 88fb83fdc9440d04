// The wizard that makes a new parameter for a channel, or a copy of one: value type, common
// settings, then the family's own settings. It returns the parameter without putting it into
// the channel; nullptr on Cancel.
#pragma once

#include <QDialog>

#include <memory>

#include "desktop/settings/ParameterSettingsFrameUnit.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;

namespace varno {

class TChannel;
class TParameterCommonSettingsFrame;

void RegisterAddParameterFormStrings();

class TAddParameterForm : public QDialog {
public:
    explicit TAddParameterForm(QWidget* owner = nullptr);

    // The family's value types, floating point first, the first one chosen.
    void FillParameterTypes(const std::vector<TParameterClass>& classes);
    void ParameterTypesComboBoxChange();
    void DecimalChanged(int decimal);
    void BackwardButtonClick();
    void ForwardButtonClick();
    // Button visibility and Next/Done enabling for the current page.
    void IdleCheck(bool& done);
    TParameterClass SelectedClass() const;

    QTabWidget* TabControl;
    QWidget *ParameterTypeTabItem, *CommonSettingsTabItem, *SpecialSettingsTabItem;
    QLabel* ParameterTypeLabel;
    QComboBox* ParameterTypesComboBox;
    TParameterCommonSettingsFrame* CommonSettingsFrame;
    QWidget* ControlPanel;
    QPushButton *CancelButton, *BackwardButton, *ForwardButton, *DoneButton;

    TDevice* FDevice = nullptr;
    QWidget* FParameterSpecialSettingsFrame = nullptr;

    IParameterSettingsFrame* SpecialFrame() const;

private:
    void FrameChanged();
};

std::unique_ptr<TParameter> ShowAddCalculatedParameter(TChannel& channel);
std::unique_ptr<TParameter> ShowAddVarnoParameter(TChannel& channel);
std::unique_ptr<TParameter> ShowAddModbusParameter(TChannel& channel);
std::unique_ptr<TParameter> ShowAddOPCParameter(TChannel& channel);
std::unique_ptr<TParameter> ShowCopyCalculatedParameter(const TParameter& source, TChannel& channel);
std::unique_ptr<TParameter> ShowCopyVarnoParameter(const TParameter& source, TChannel& channel);
std::unique_ptr<TParameter> ShowCopyModbusParameter(const TParameter& source, TChannel& channel);
std::unique_ptr<TParameter> ShowCopyOPCParameter(const TParameter& source, TChannel& channel);

}  // namespace varno
