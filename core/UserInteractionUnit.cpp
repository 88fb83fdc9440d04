/*
 * Builds popup menus as plain data, answers user interaction calls when no user interface is
 * installed, and ties a background task to its progress display. UserInteraction() returns the
 * installed implementation or falls back to the headless one. TProgressTask goes through it in the
 * main thread to create its display and show messages, while cancel checks and progress updates
 * run in whichever thread calls them.
 */
#include "core/UserInteractionUnit.h"

#include <atomic>

#include "core/ExceptionsUnit.h"
#include "core/ThreadUnit.h"

namespace varno {

namespace {

TMenuItem* Append(std::vector<std::unique_ptr<TMenuItem>>& items, const std::string& text, int imageIndex,
                  std::function<void()> onClick) {
    auto item = std::make_unique<TMenuItem>();
    item->Caption = text;
    item->ImageIndex = imageIndex;
    item->OnClick = std::move(onClick);
    items.push_back(std::move(item));
    // The item is held by unique_ptr, so the returned pointer stays good when the vector grows; it
    // dies with the item.
    return items.back().get();
}

// One pass: a separator stays only if a visible item came since the previous separator, and the
// last one kept is hidden again when no visible item follows. For A, -, -, B the second separator
// goes; for A, - the only one does. Hidden items count as absent.
void HideSeparators(std::vector<std::unique_ptr<TMenuItem>>& items) {
    bool previousIsVisibleItem = false;
    TMenuItem* lastVisibleSeparator = nullptr;
    for (auto& item : items) {
        if (item->IsSeparator()) {
            item->Visible = previousIsVisibleItem;
            if (item->Visible) lastVisibleSeparator = item.get();
            previousIsVisibleItem = false;
        } else {
            HideSeparators(item->Items);
            if (item->Visible) {
                previousIsVisibleItem = true;
                lastVisibleSeparator = nullptr;
            }
        }
    }
    if (lastVisibleSeparator) lastVisibleSeparator->Visible = false;
}

THeadlessUserInteraction GHeadless;
std::atomic<IUserInteraction*> GInteraction{nullptr};

}  // namespace

TMenuItem* AddMenuItem(TPopupMenu& menu, const std::string& text, int imageIndex, std::function<void()> onClick) {
    return Append(menu.Items, text, imageIndex, std::move(onClick));
}

TMenuItem* AddMenuItem(TMenuItem& parent, const std::string& text, int imageIndex, std::function<void()> onClick) {
    return Append(parent.Items, text, imageIndex, std::move(onClick));
}

void HideRedundantMenuSeparators(TPopupMenu& menu) { HideSeparators(menu.Items); }
void HideRedundantMenuSeparators(TMenuItem& item) { HideSeparators(item.Items); }

void THeadlessUserInteraction::ShowMessage(const std::string& text) {
    if (OnMessage) OnMessage(text);
}

bool THeadlessUserInteraction::Confirm(const std::string& text) {
    // The question still reaches OnMessage before it is declined.
    ShowMessage(text);
    return false;
}

bool THeadlessUserInteraction::InputQuery(const std::string&, const std::string&, std::string&) { return false; }

std::unique_ptr<IProgress> THeadlessUserInteraction::CreateProgress(const std::string&, const std::string&, bool,
                                                                    float) {
    return std::make_unique<THeadlessProgress>();
}

bool THeadlessUserInteraction::InputDateTimePeriod(const std::string&, const std::string&, int64_t&, int64_t&) {
    return false;
}

bool THeadlessUserInteraction::SelectStringGridRow(const std::string&, const std::vector<std::string>&,
                                                   const std::vector<std::vector<std::string>>&, int&) {
    return false;
}

void THeadlessProgress::UpdateProgress(const std::string&, float) {}
void THeadlessProgress::UpdateIndicator(const std::string&) {}

void TProgressTask::Start() {
    // Synchronize waits, so FProgress is set before the task's body runs.
    TThread::Synchronize([this] { FProgress = UserInteraction().CreateProgress(FCaption, FFirstText, true, FMaximum); });
}

void TProgressTask::Finish() {
    TThread::Synchronize([this] { FProgress.reset(); });
}

void TProgressTask::CheckCancelled() const {
    // Outside Run there is no display, so only CancelledFrom can stop the task. The exception
    // leaves through Run, which frees the display first.
    if ((FProgress && FProgress->Cancelled()) || (CancelledFrom && CancelledFrom())) throw Exception(FInterrupted);
}

std::function<void(int32_t)> TProgressTask::Callback(std::function<void(IProgress&, int32_t)> update) {
    // The callback captures this, so it must not outlive the task object.
    return [this, update = std::move(update)](int32_t value) {
        CheckCancelled();
        if (FProgress) update(*FProgress, value);
    };
}

void TProgressTask::Message(const std::string& text) {
    // The text can be captured by reference because Synchronize returns only after the call has
    // run.
    TThread::Synchronize([&text] { UserInteraction().ShowMessage(text); });
}

IUserInteraction& UserInteraction() {
    IUserInteraction* installed = GInteraction.load();
    return installed ? *installed : GHeadless;
}

// The caller keeps ownership and must put nullptr back before destroying the object.
void SetUserInteraction(IUserInteraction* interaction) { GInteraction.store(interaction); }

}  // namespace varno
