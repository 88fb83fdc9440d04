// What model code needs of a user interface without depending on one: popup menus held as data
// (the desktop renders them), and message, confirmation, input and progress calls through an
// interface that the desktop implements with dialogs and the service implements headless.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace varno {

// One menu entry. The text "-" makes a separator.
struct TMenuItem {
    std::string Caption;
    int ImageIndex = -1;
    bool Visible = true;
    bool Enabled = true;
    std::function<void()> OnClick;
    std::vector<std::unique_ptr<TMenuItem>> Items;  // submenu

    bool IsSeparator() const { return Caption == "-"; }
};

struct TPopupMenu {
    std::vector<std::unique_ptr<TMenuItem>> Items;
    // Runs just before the menu is shown, so its owner can enable or hide items.
    std::function<void()> OnPopup;

    void Popup() {
        if (OnPopup) OnPopup();
    }
};

// Appends a new item to Menu and returns it; it stays owned by the menu.
TMenuItem* AddMenuItem(TPopupMenu& menu, const std::string& text, int imageIndex, std::function<void()> onClick);
TMenuItem* AddMenuItem(TMenuItem& parent, const std::string& text, int imageIndex, std::function<void()> onClick);
// Hides separators that follow no visible item or another separator, and a trailing one;
// recurses into submenus.
void HideRedundantMenuSeparators(TPopupMenu& menu);
void HideRedundantMenuSeparators(TMenuItem& item);

// A progress display of a background task. Update calls may come from worker threads.
class IProgress {
public:
    virtual ~IProgress() = default;
    virtual void UpdateProgress(const std::string& text, float position) = 0;
    virtual void UpdateIndicator(const std::string& text) = 0;
    virtual bool Cancelled() const = 0;
};

struct TVarnoPassiveJSONWiFiConfiguration;

class IUserInteraction {
public:
    virtual ~IUserInteraction() = default;
    virtual void ShowMessage(const std::string& text) = 0;
    // True when the user agrees.
    virtual bool Confirm(const std::string& text) = 0;
    // True and Value set when the user accepts; Value unchanged otherwise.
    virtual bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) = 0;
    // A progress display with a bar up to Maximum (Maximum <= 0: a spinning indicator).
    virtual std::unique_ptr<IProgress> CreateProgress(const std::string& caption, const std::string& text,
                                                      bool cancelVisible, float maximum) = 0;
    // A period shown in local time; True and Start/End (Unix ms UTC) set when the user accepts.
    virtual bool InputDateTimePeriod(const std::string& caption, const std::string& prompt, int64_t& start,
                                     int64_t& end) = 0;
    // A table to pick one row from: Columns are the headers, Rows the cells. True and Index set
    // to the chosen row when the user accepts; Index on entry is the preselected row (-1: none).
    virtual bool SelectStringGridRow(const std::string& caption, const std::vector<std::string>& columns,
                                     const std::vector<std::vector<std::string>>& rows, int& index) = 0;
    // A read-only text window, shown modally. Nobody to show it to by default: the service
    // shows nothing.
    virtual void ShowMemo(const std::string& caption, const std::string& text, bool wordWrap) {
        (void)caption;
        (void)text;
        (void)wordWrap;
    }
    // The Wi-Fi settings of an instrument that pushes JSON (drivers/wireless/WiFiConfigurationUnit.h):
    // true and the record changed when the user confirms. Nobody to ask by default: the service
    // cancels.
    virtual bool ShowWiFiConfiguration(TVarnoPassiveJSONWiFiConfiguration& configuration) {
        (void)configuration;
        return false;
    }
};

// No one to ask: messages go to the log callback (when set), confirmations and inputs are
// declined, progress is only recorded and text windows are not shown.
class THeadlessUserInteraction : public IUserInteraction {
public:
    std::function<void(const std::string&)> OnMessage;

    void ShowMessage(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;
    std::unique_ptr<IProgress> CreateProgress(const std::string& caption, const std::string& text,
                                              bool cancelVisible, float maximum) override;
    bool InputDateTimePeriod(const std::string& caption, const std::string& prompt, int64_t& start,
                             int64_t& end) override;
    bool SelectStringGridRow(const std::string& caption, const std::vector<std::string>& columns,
                             const std::vector<std::vector<std::string>>& rows, int& index) override;
};

class THeadlessProgress : public IProgress {
public:
    void UpdateProgress(const std::string& text, float position) override;
    void UpdateIndicator(const std::string& text) override;
    bool Cancelled() const override { return FCancelled; }
    void Cancel() { FCancelled = true; }

private:
    std::atomic<bool> FCancelled{false};
};

// The progress window of a background task: made and freed in the main thread (the task waits
// for both), updated from the task. Callbacks handed to the task's steps raise Interrupted once
// the user has cancelled.
class TProgressTask {
public:
    TProgressTask(std::string caption, std::string firstText, float maximum, std::string interrupted)
        : FCaption(std::move(caption)),
          FFirstText(std::move(firstText)),
          FMaximum(maximum),
          FInterrupted(std::move(interrupted)) {}

    // Runs Body with the window shown. The window is freed also when Body raises, before the
    // exception goes on to end the task.
    template <typename F>
    void Run(F&& body) {
        Start();
        try {
            body();
        } catch (...) {
            try {
                Finish();
            } catch (...) {
                // The task's own failure is the one to report.
            }
            throw;
        }
        Finish();
    }

    // Valid inside Run.
    IProgress& Progress() const { return *FProgress; }
    // Raises Interrupted when the user has cancelled, or CancelledFrom says so.
    void CheckCancelled() const;
    // Another reason to stop than the Cancel button: the device of the task is being deleted.
    std::function<bool()> CancelledFrom;
    // A step's progress callback: CheckCancelled, then Update.
    std::function<void(int32_t)> Callback(std::function<void(IProgress&, int32_t)> update);
    // Shows Text in the main thread; the task waits until it is closed.
    static void Message(const std::string& text);

private:
    void Start();
    void Finish();

    std::string FCaption;
    std::string FFirstText;
    float FMaximum;
    std::string FInterrupted;
    std::unique_ptr<IProgress> FProgress;
};

// The interaction of the running program; headless until the desktop installs its own.
IUserInteraction& UserInteraction();
// Installs Interaction (not owned); nullptr restores the headless one.
void SetUserInteraction(IUserInteraction* interaction);

}  // namespace varno
