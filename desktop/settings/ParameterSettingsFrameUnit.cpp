/*
 * Helpers shared by the settings frames and their dialogs. TIdleHook chains a dialog's handler
 * into the application's idle event for as long as the hook lives, the colour functions mark valid
 * and invalid input, and WriteParameterLocked wraps a write in the device lock when there is a
 * device.
 */
#include "desktop/settings/ParameterSettingsFrameUnit.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QWidget>

#include "model/DeviceUnit.h"
#include "settings/ValueMarksUnit.h"

namespace varno {

// The old handler is saved before it is replaced. Nested hooks must end in reverse order, because
// each destructor puts back the handler it found.
TIdleHook::TIdleHook(std::function<void(bool& done)> handler) : FOnIdle(TApplication::Instance().OnIdle) {
    TApplication::Instance().OnIdle = [saved = FOnIdle, handler = std::move(handler)](bool& done) {
        if (saved) saved(done);
        handler(done);
    };
}

TIdleHook::~TIdleHook() { TApplication::Instance().OnIdle = FOnIdle; }

void SetValueColor(QWidget& widget, bool valid) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Text, QColor::fromRgba(ValueMarkColor(valid)));
    widget.setPalette(palette);
}

uint32_t ValueColor(const QWidget& widget) { return widget.palette().color(QPalette::Text).rgba(); }

QLabel* AddFrameLabel(QWidget* owner, QBoxLayout* layout, const char* name, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), owner);
    label->setObjectName(name);
    if (layout) layout->addWidget(label);
    return label;
}

void KeepCapitals(QLineEdit* edit, QObject* context, std::function<void()> changed) {
    QObject::connect(edit, &QLineEdit::textChanged, context,
                     [edit, changed = std::move(changed)](const QString& text) {
                         // setText raises textChanged again, and that nested call sees capitals
                         // and runs changed. The return here keeps it to one call per edit: "Fa"
                         // becomes "FA" and is reported once. setText also moves the cursor to the
                         // end, hence the restore.
                         if (text != text.toUpper()) {
                             const int cursor = edit->cursorPosition();
                             edit->setText(text.toUpper());
                             edit->setCursorPosition(cursor);
                             return;
                         }
                         changed();
                     });
}

// A parameter without an owner device is written directly, as there is no device to lock.
void WriteParameterLocked(TParameter& parameter, const std::function<void()>& write) {
    if (const TDevice* device = parameter.OwnerDevice()) {
        TDeviceLock lock(*device);
        write();
    } else {
        write();
    }
}

}  // namespace varno
