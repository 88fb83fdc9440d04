// The editor of calculated views (a column, item or series computed by a formula over variables
// bound to the view's parameters): the settings frame, the wizard that makes a new view for a
// grid, summary or chart, and the dialog that edits an existing one. Done and OK follow the
// formula's check after every edit.
#pragma once

#include <QDialog>
#include <QWidget>

#include <memory>
#include <vector>

#include "core/GUIDUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "desktop/kit/FormControlsUnit.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QToolButton;

namespace varno {

class TParameter;
class TStatisticView;
class TStatisticViewChart;
class TStatisticViewGrid;

class TStatisticViewSettingsFrame : public QWidget {
    Q_OBJECT
public:
    explicit TStatisticViewSettingsFrame(QWidget* parent);

    void SetAvailableParameters(std::vector<TParameter*> parameters);
    void GetSettings(const TStatisticView& view);
    void SetSettings(TStatisticView& view) const;
    // Shows the decimal controls for the floating-point kinds only.
    void AdjustFrame(const TGUID& viewClass);
    bool ValidateSettings() const;
    const TCalculatedVariables& Variables() const { return FVariables; }

    void AddVariableClick();
    void RemoveVariableClick();
    void HelpClick();

    QLineEdit* CaptionEdit = nullptr;
    QLabel* DecimalLabel = nullptr;
    QSpinBox* DecimalSpinBox = nullptr;
    QToolButton* AddVaraibleSpeedButton = nullptr;
    QToolButton* RemoveVariableSpeedButton = nullptr;
    QTableWidget* VariablesStringGrid = nullptr;
    QLineEdit* FormulaEdit = nullptr;
    QToolButton* HelpSpeedButton = nullptr;

signals:
    // After every edit that can change the validity.
    void Changed();

private:
    void RefillVariables();
    void UpdateFormulaColor();
    void UpdateControls();

    TCalculatedVariables FVariables;
    std::vector<TParameter*> FAvailableParameters;
};

class TAddStatisticViewForm : public QDialog {
    Q_OBJECT
public:
    TAddStatisticViewForm(const TGUID& viewClass, QWidget* parent);

    QStackedWidget* TabControl = nullptr;
    QComboBox* StatisticViewTypesComboBox = nullptr;
    TStatisticViewSettingsFrame* StatisticViewSettingsFrame = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* BackwardButton = nullptr;
    QPushButton* ForwardButton = nullptr;
    QPushButton* DoneButton = nullptr;
    // The class identifier of the chosen kind.
    TGUID SelectedViewClass() const;

private:
    void UpdateControls();
};

class TStatisticViewSettingsForm : public TOKCancelDialog {
    Q_OBJECT
public:
    explicit TStatisticViewSettingsForm(QWidget* parent);

    TStatisticViewSettingsFrame* StatisticViewSettingsFrame = nullptr;
};

// The wizard of a new calculated view over the host's parameters, one entry per host; nothing
// when cancelled.
std::unique_ptr<TStatisticViewGrid> ShowAddStatisticViewGrid(const std::vector<TParameter*>& parameters);
std::unique_ptr<TStatisticViewGrid> ShowAddStatisticViewSummary(const std::vector<TParameter*>& parameters);
std::unique_ptr<TStatisticViewChart> ShowAddStatisticViewChart(const std::vector<TParameter*>& parameters);
// True on OK with the view changed.
bool ShowStatisticViewSettings(TStatisticView& view, const std::vector<TParameter*>& parameters);

}  // namespace varno
