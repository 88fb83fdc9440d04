#include "desktop/settings/OPCParameterSettingsFrameUnit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/ExceptionsUnit.h"
#include "model/OPCParameterUnit.h"
#include "settings/ParameterSettingsUnit.h"

namespace varno {

TOPCParameterSettingsFrame::TOPCParameterSettingsFrame(QWidget* owner) : QFrame(owner) {
    setObjectName("OPCParameterSettingsFrame");
    auto* layout = new QVBoxLayout(this);
    ItemIDLabel = AddFrameLabel(this, layout, "ItemIDLabel", "Идентификатор параметра в OPC-сервере");
    auto* row = new QHBoxLayout;
    ItemIDEdit = new QLineEdit(this);
    ItemIDEdit->setObjectName("ItemIDEdit");
    ItemPropertiesSpeedButton = new QToolButton(this);
    ItemPropertiesSpeedButton->setObjectName("ItemPropertiesSpeedButton");
    ItemPropertiesSpeedButton->setText(QStringLiteral("…"));
    ItemPropertiesSpeedButton->setToolTip(QString::fromUtf8("Показать свойства OPC-параметра"));
    row->addWidget(ItemIDEdit, 1);
    row->addWidget(ItemPropertiesSpeedButton);
    layout->addLayout(row);
    ItemIDButton = new QPushButton(QString::fromUtf8("Найти параметр"), this);
    ItemIDButton->setObjectName("ItemIDButton");
    layout->addWidget(ItemIDButton);
    AcceptUncertainQualityCheckBox =
        new QCheckBox(QString::fromUtf8("Принимать значения с неопределённым качеством"), this);
    AcceptUncertainQualityCheckBox->setObjectName("AcceptUncertainQualityCheckBox");
    AcceptUncertainQualityCheckBox->setToolTip(QString::fromUtf8(
        "Принимать как валидный результат чтения, для которого стоит флаг OPC_QUALITY_UNCERTAIN"));
    layout->addWidget(AcceptUncertainQualityCheckBox);
    layout->addStretch();
    WindowsOnlyLabel = AddFrameLabel(this, layout, "WindowsOnlyLabel", "Технология OPC доступна только в ОС Windows!");
    WindowsOnlyLabel->setAlignment(Qt::AlignCenter);
    WindowsOnlyLabel->setVisible(false);
    layout->addStretch();
    // Nothing to search or show without an OPC client.
    connect(ItemIDEdit, &QLineEdit::textChanged, this, [this] { SettingsChanged(); });
}

void TOPCParameterSettingsFrame::GetSettings(TParameter& parameter) {
    auto* p = dynamic_cast<TOPCParameter*>(&parameter);
    if (!p) return;
    ItemIDEdit->setText(QStr(p->ItemID));
    AcceptUncertainQualityCheckBox->setChecked(p->AcceptUncertainQuality);
}

void TOPCParameterSettingsFrame::SetSettings(TParameter& parameter) {
    auto* p = dynamic_cast<TOPCParameter*>(&parameter);
    if (!p) return;
    p->ItemID = StdStr(ItemIDEdit->text());
    p->AcceptUncertainQuality = AcceptUncertainQualityCheckBox->isChecked();
}

void TOPCParameterSettingsFrame::ApplyRestrictions(TParameter& parameter) {
    ApplyRestrictions(ParameterClassOf(parameter));
}

void TOPCParameterSettingsFrame::ApplyRestrictions(TParameterClass parameterClass) {
    if (!ParameterClassKind(parameterClass).OPC) throw Exception("");
    FOPCParameterClass = parameterClass;
    for (QWidget* w : std::initializer_list<QWidget*>{ItemIDLabel, ItemIDEdit, ItemPropertiesSpeedButton, ItemIDButton,
                                                      AcceptUncertainQualityCheckBox})
        w->setEnabled(false);
    WindowsOnlyLabel->setVisible(true);
}

void TOPCParameterSettingsFrame::OnIdle(QObject*, bool& done) { done = true; }

bool TOPCParameterSettingsFrame::ValidateSettings() { return !ItemIDEdit->text().isEmpty(); }

}  // namespace varno
