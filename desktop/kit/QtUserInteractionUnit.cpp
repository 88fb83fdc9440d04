/*
 * Turns model code's questions into dialogs that run in the main thread, whichever thread asks.
 * The members of TQtUserInteraction wrap a free function or a window in InMainThread, and the
 * answer comes back as the return value and through the caller's reference arguments.
 * CreateProgress instead returns a TQtProgress, which passes later updates on to the window and
 * frees it when it is itself destroyed.
 */
#include "desktop/kit/QtUserInteractionUnit.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>

#include "core/LanguageManagerUnit.h"
#include "core/ThreadUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"

namespace varno {

namespace {

// The lambdas capture by reference, which holds because Synchronize returns only after the body
// has run. The result is built empty first and then assigned, so R needs a default constructor and
// assignment.
template <typename F>
auto InMainThread(F&& body) {
    using R = decltype(body());
    if constexpr (std::is_void_v<R>) {
        TThread::Synchronize([&] { body(); });
    } else {
        R result{};
        TThread::Synchronize([&] { result = body(); });
        return result;
    }
}

// The progress window as model code sees it; freed in the main thread.
class TQtProgress : public IProgress {
public:
    explicit TQtProgress(TProgressForm* form) : FForm(form) {}
    ~TQtProgress() override {
        // Widgets may be deleted only in the main thread. The pointer is read there too: if the
        // form has already gone, it is null and the delete does nothing.
        TThread::Synchronize([this] { delete FForm.data(); });
    }
    void UpdateProgress(const std::string& text, float position) override {
        if (FForm) FForm->UpdateProgress(text, position);
    }
    void UpdateIndicator(const std::string& text) override {
        if (FForm) FForm->UpdateIndicator(text);
    }
    bool Cancelled() const override { return FForm && FForm->Cancelled(); }

private:
    QPointer<TProgressForm> FForm;
};

}  // namespace

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    // Over the window the user acts in; should that window go meanwhile, the prompt goes with it
    // and counts as cancelled.
    const QPointer<QInputDialog> guarded = new QInputDialog(ActingWindow());
    const auto freeDialog = qScopeGuard([&guarded] { delete guarded.data(); });
    QInputDialog& dialog = *guarded;
    dialog.setObjectName("InputQueryForm");
    dialog.setWindowTitle(QStr(caption));
    dialog.setLabelText(QStr(prompt));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(QStr(value));
    dialog.setOkButtonText("OK");
    dialog.setCancelButtonText(QStr(SMsgDlgCancel()));
    // Nothing may touch dialog before this test: once the guarded pointer is null, the reference
    // dangles. Value is written only after acceptance, so cancelling leaves it as it was.
    if (ExecuteModal(dialog) != QDialog::Accepted || !guarded) return false;
    value = StdStr(dialog.textValue());
    return true;
}

void TQtUserInteraction::ShowMessage(const std::string& text) {
    // The varno:: prefix picks the free function; without it the name would find this member and
    // call it again.
    InMainThread([&] { varno::ShowMessage(text); });
}

bool TQtUserInteraction::Confirm(const std::string& text) {
    return InMainThread([&] {
        return MessageDlg(text, TMsgDlgType::Confirmation, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    });
}

bool TQtUserInteraction::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    return InMainThread([&] { return varno::InputQuery(caption, prompt, value); });
}

std::unique_ptr<IProgress> TQtUserInteraction::CreateProgress(const std::string& caption, const std::string& text,
                                                              bool cancelVisible, float maximum) {
    TProgressForm* form = InMainThread([&] {
        QWidget* owner = ActingWindow();
        // A maximum of 100 gives a bar up to 100; zero or a negative one gives the spinning
        // indicator.
        return maximum > 0 ? new TProgressForm(owner, caption, text, maximum, cancelVisible)
                           : new TProgressForm(owner, caption, text, cancelVisible);
    });
    return std::make_unique<TQtProgress>(form);
}

bool TQtUserInteraction::InputDateTimePeriod(const std::string& caption, const std::string& prompt, int64_t& start,
                                             int64_t& end) {
    return InMainThread([&] { return varno::InputDateTimePeriod(caption, prompt, start, end); });
}

bool TQtUserInteraction::SelectStringGridRow(const std::string& caption, const std::vector<std::string>& columns,
                                             const std::vector<std::vector<std::string>>& rows, int& index) {
    return InMainThread([&] { return varno::SelectStringGridRow(caption, columns, rows, index); });
}

void TQtUserInteraction::ShowMemo(const std::string& caption, const std::string& text, bool wordWrap) {
    InMainThread([&] { varno::ShowMemo(caption, text, wordWrap); });
}

bool TQtUserInteraction::ShowWiFiConfiguration(TVarnoPassiveJSONWiFiConfiguration& configuration) {
    return InMainThread([&] {
        const auto& dialog = WiFiConfigurationDialog();
        return dialog ? dialog(configuration) : false;
    });
}

std::function<bool(TVarnoPassiveJSONWiFiConfiguration&)>& WiFiConfigurationDialog() {
    // Built on the first call, so start-up code in another file can fill it whatever the order of
    // initialisation.
    static std::function<bool(TVarnoPassiveJSONWiFiConfiguration&)> dialog;
    return dialog;
}

}  // namespace varno
