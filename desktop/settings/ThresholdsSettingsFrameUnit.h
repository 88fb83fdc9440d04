// The threshold list of one parameter, or one common list for several, edited on working
// copies; and the dialog of one threshold.
#pragma once

#include <QFrame>

#include <vector>

#include "desktop/settings/ParameterSettingsFrameUnit.h"
#include "settings/ThresholdsSettingsUnit.h"

class QListWidget;
class QToolButton;

namespace varno {

void RegisterThresholdsSettingsFrameStrings();

// Edits Threshold; true on OK.
bool ShowThresholdSettings(TThreshold& threshold);

class TThresholdsSettingsFrame : public QFrame, public IParameterSettingsFrame {
public:
    explicit TThresholdsSettingsFrame(QWidget* owner = nullptr);

    void GetSettings(TParameter& parameter) override;
    // The parameter takes the copies, from the last shown to the first.
    void SetSettings(TParameter& parameter) override;
    void OnIdle(QObject* sender, bool& done) override;

    // Nothing restricts the frame, for one parameter (the interface's) or for several.
    using IParameterSettingsFrame::ApplyRestrictions;
    void ApplyRestrictions() {}
    void GetSettings(const std::vector<TParameter*>& parameters);
    // Every parameter gets its own copies, in the order shown.
    void SetSettings(const std::vector<TParameter*>& parameters);

    void AddThresholdSpeedButtonClick();
    void EditThresholdSpeedButtonClick();
    void RemoveThresholdSpeedButtonClick();

    QToolButton *AddThresholdSpeedButton, *RemoveThresholdSpeedButton, *EditThresholdSpeedButton;
    QListWidget* ListBox;

    const TThresholdList& Thresholds() const { return FThresholds; }

private:
    void UpdateThresholdsList();
    void ListBoxChangeCheck();
    TThreshold* SelectedThreshold() const;

    TParameter* FParameter = nullptr;
    TThresholdClass FThresholdClass = nullptr;
    TThresholdList FThresholds;
    bool FUpdating = false;
};

}  // namespace varno
