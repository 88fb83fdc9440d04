// The desktop's answer to model code's questions: messages, confirmations, inputs and progress
// become the program's dialogs and progress window. Calls from worker threads run in the main
// thread and wait for the answer.
#pragma once

#include <functional>
#include <string>

#include "core/UserInteractionUnit.h"

namespace varno {

class TQtUserInteraction : public IUserInteraction {
public:
    void ShowMessage(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;
    std::unique_ptr<IProgress> CreateProgress(const std::string& caption, const std::string& text,
                                              bool cancelVisible, float maximum) override;
    bool InputDateTimePeriod(const std::string& caption, const std::string& prompt, int64_t& start,
                             int64_t& end) override;
    bool SelectStringGridRow(const std::string& caption, const std::vector<std::string>& columns,
                             const std::vector<std::vector<std::string>>& rows, int& index) override;
    void ShowMemo(const std::string& caption, const std::string& text, bool wordWrap) override;
    bool ShowWiFiConfiguration(TVarnoPassiveJSONWiFiConfiguration& configuration) override;
};

// The Wi-Fi settings dialog that ShowWiFiConfiguration runs; the settings dialogs build it and
// fill this in at start-up. Empty: cancel.
std::function<bool(TVarnoPassiveJSONWiFiConfiguration&)>& WiFiConfigurationDialog();

// The framework's input dialog: True and Value set when the user accepts.
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);

}  // namespace varno
