/*
 * Lets the user choose another device as the data source of a terminal, the client's address
 * within that source and whether only the latest data is processed. Read and the source button
 * both go through AttachDataSource, which keeps the stored device, the button text, the client
 * list button and the address mark in step. Restricted addresses are kept per source, so a change
 * of source or address leads to UpdateMarks. Write stores the source by its GUID, and
 * ValidateSettings demands a device that can act as a data source.
 */
#include "desktop/settings/CommunicationTerminalKivInternalSettingsFrameUnit.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

#include "core/StringsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "desktop/views/SelectDeviceTreeElementUnit.h"
#include "frames/CommunicationTerminalSettingsFrameHelperUnit.h"
#include "model/ClientDataUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "settings/DeviceSearchRowsUnit.h"

namespace varno {

namespace {

const char* const CClassName = "TCommunicationTerminalKivInternalSettingsFrame";

void RegisterStrings() {
    static std::once_flag once;
    // Registration and each constructor both call this; the strings are added on the first call
    // only.
    std::call_once(once, [] {
        RegisterDeviceSearchRowsStrings();
        RegisterEnglishUIStrings({
            {"TCommunicationTerminalKivInternalSettingsFrameDataSourceLabelText", "Data source"},
            {"TCommunicationTerminalKivInternalSettingsFrameDevicesOnAirSpeedButtonHint",
             "Client devices of the data source"},
            {"TCommunicationTerminalKivInternalSettingsFrameClientAddressLabelText", "Client device address"},
            {"TCommunicationTerminalKivInternalSettingsFrameKeepOnlyLastDataCheckBoxText",
             "Process only the lastest device data"},
            {"TCommunicationTerminalKivInternalSettingsFrameKeepOnlyLastDataCheckBoxHint",
             "Only the latest data of the client device will be used"},
            {"TCommunicationTerminalKivInternalSettingsFrameAddressRestrictedHintLabelText",
             "A device with this address already exists!"},
        });
    });
}

// The device selection offers only the devices that are data sources.
bool SelectDataSourceDevice(TDevice*& device) {
    // ValidateSettings makes the same cast, so a device picked here also passes there.
    return SelectDevice(device, nullptr, [](TDevice& candidate) { return dynamic_cast<IDataSource*>(&candidate) != nullptr; });
}

}  // namespace

TCommunicationTerminalKivInternalSettingsFrame::TCommunicationTerminalKivInternalSettingsFrame(QWidget* owner)
    : TTerminalSettingsFrame(owner, "CommunicationTerminalKivInternalSettingsFrame") {
    RegisterStrings();
    QFormLayout* form = NewColumnWithForm();

    auto* dataSourceLayout = new QHBoxLayout;
    dataSourceLayout->setObjectName("DataSourceLayout");
    DataSourceButton = new QPushButton(this);
    DataSourceButton->setObjectName("DataSourceButton");
    DevicesOnAirSpeedButton = new QToolButton(this);
    DevicesOnAirSpeedButton->setObjectName("DevicesOnAirSpeedButton");
    DevicesOnAirSpeedButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    DevicesOnAirSpeedButton->setToolTip(QString::fromUtf8("Список приборов выбранного источника"));
    // There are no clients to list until AttachDataSource receives a device.
    DevicesOnAirSpeedButton->setEnabled(false);
    dataSourceLayout->addWidget(DataSourceButton, 1);
    dataSourceLayout->addWidget(DevicesOnAirSpeedButton);
    form->addRow(NewLabel(this, "DataSourceLabel", "Источник данных"), dataSourceLayout);

    // Unlike the source, the address needs no check in ValidateSettings: the box itself keeps it
    // within 0 to 65535.
    QLabel* clientAddressLabel = AddSpinBoxRow(this, *form, ClientAddressSpinBox, "ClientAddressSpinBox", 0, 65535, 1,
                                               "ClientAddressLabel", "Адрес прибора");
    KeepOnlyLastDataCheckBox = new QCheckBox(QString::fromUtf8("Обрабатывать только последние данные прибора"), this);
    KeepOnlyLastDataCheckBox->setObjectName("KeepOnlyLastDataCheckBox");
    KeepOnlyLastDataCheckBox->setToolTip(
        QString::fromUtf8("Будут использованы только последние полученные от прибора данные"));
    FColumn->addWidget(KeepOnlyLastDataCheckBox);
    AddressRestrictedHintLabel =
        EndColumnWithPerDeviceHint(clientAddressLabel, ClientAddressSpinBox, "AddressRestrictedHintLabel",
                                   "Прибор с таким адресом уже присутствует в списке!");

    // The handlers are connected once all the widgets exist, because UpdateMarks needs the hint
    // label as well as the address box.
    OnClickGuarded(DataSourceButton, this, [this] { DataSourceButtonClick(); });
    OnClickGuarded(DevicesOnAirSpeedButton, this, [this] { DevicesOnAirSpeedButtonClick(); });
    connect(ClientAddressSpinBox, &QSpinBox::valueChanged, this, [this] { UpdateMarks(); });
    TranslateWidgets(*this, CClassName);
    // Nothing has emitted a signal yet, so the initial colour and the hint's visibility are set
    // here.
    UpdateMarks();
}

// Null detaches the source and empties the button. A device named Boiler with the number 12 is
// shown as "Boiler {12}". The pointer is kept as it is, so the device has to exist for as long as
// the frame uses it.
void TCommunicationTerminalKivInternalSettingsFrame::AttachDataSource(TDevice* device) {
    FDataSource = device;
    DataSourceButton->setText(device ? QStr(Format("%s {%s}", device->Name, device->TechNumber)) : QString());
    DevicesOnAirSpeedButton->setEnabled(device != nullptr);
    // The same address can be taken under one source and free under another, so the mark is worked
    // out again.
    UpdateMarks();
}

// The source is attached before the address is set, so the check started by valueChanged already
// uses the new source. If the address doesn't change, the check inside AttachDataSource has
// covered it.
void TCommunicationTerminalKivInternalSettingsFrame::Read(const TCommunicationTerminalKivInternal& internal) {
    AttachDataSource(internal.DataSource.IsEmpty() ? nullptr : FindDeviceByGUID(internal.DataSource));
    ClientAddressSpinBox->setValue(internal.ClientAddress);
    KeepOnlyLastDataCheckBox->setChecked(internal.KeepOnlyLastData);
}

void TCommunicationTerminalKivInternalSettingsFrame::Write(TCommunicationTerminalKivInternal& internal) {
    // An empty GUID stands for no source; Read turns it back into a null device without a search.
    internal.DataSource = FDataSource ? FDataSource->GUID : TGUID::Empty();
    internal.ClientAddress = ClientAddressSpinBox->value();
    internal.KeepOnlyLastData = KeepOnlyLastDataCheckBox->isChecked();
}

void TCommunicationTerminalKivInternalSettingsFrame::LoadRestrictions(
    const TCommunicationTerminalClass&, const ICommunicationTerminalSettingsFrameHelper* helper) {
    // Clearing first drops the entries of an earlier load, and a null helper then leaves every
    // address free.
    FRestrictedAddresses.Clear();
    if (helper) FRestrictedAddresses.Assign(helper->TCommunicationTerminalKivInternal_RestrictedAddresses());
}

// The terminal's own source and address are in the list too; left there, they would mark its
// unchanged address as a duplicate.
void TCommunicationTerminalKivInternalSettingsFrame::DropOwn(const TCommunicationTerminalKivInternal& internal) {
    FRestrictedAddresses.RemoveOnce(internal.DataSource, internal.ClientAddress);
}

void TCommunicationTerminalKivInternalSettingsFrame::OnIdle(QObject*, bool& done) {
    // The same rule as in AttachDataSource, applied again on idle.
    DevicesOnAirSpeedButton->setEnabled(FDataSource != nullptr);
    done = true;
}

// The cast of a null pointer gives null, so one test covers both a missing source and a device
// that is no data source. A duplicate address is marked but doesn't fail the check.
bool TCommunicationTerminalKivInternalSettingsFrame::ValidateSettings() {
    return dynamic_cast<IDataSource*>(FDataSource) != nullptr;
}

void TCommunicationTerminalKivInternalSettingsFrame::UpdateMarks() {
    if (ExplicitlyHidden(ClientAddressSpinBox)) return;
    int32_t address = 0;
    // The order matters: the source is tested before its GUID is read, and the text is parsed
    // before address is used. If address 5 is listed for one source, it is marked with that source
    // attached and not with another.
    const bool used = FDataSource && ParseAddressText(StdStr(ClientAddressSpinBox->text()), address) &&
                      FRestrictedAddresses.Contains(FDataSource->GUID, address);
    const TValueMark mark = InUseMark(used);
    SetTextColor(ClientAddressSpinBox, mark.Color);
    AddressRestrictedHintLabel->setVisible(mark.HintVisible);
}

void TCommunicationTerminalKivInternalSettingsFrame::DataSourceButtonClick() {
    // The selection works on a copy that starts at the current source, so cancelling leaves the
    // attached one as it was.
    TDevice* device = FDataSource;
    if (!SelectDataSourceDevice(device)) return;
    AttachDataSource(device);
}

void TCommunicationTerminalKivInternalSettingsFrame::DevicesOnAirSpeedButtonClick() {
    // A source has to be attached by now, which the button's enabled state provides for.
    IDataSource& source = DataSourceOfDevice(FDataSource);
    const auto clients = ReadSortedDevicesOnAir(source);
    const auto rows = DevicesOnAirRows(clients);
    const int chosen = ChooseFoundRow(_RSDataSourceDevicesOnAir(), DevicesOnAirColumns(), rows);
    // The rows are built from clients in its order, so the chosen row number also indexes clients.
    // Setting the value rechecks the address through valueChanged.
    if (chosen >= 0) ClientAddressSpinBox->setValue(clients[size_t(chosen)]->Address);
}

void RegisterCommunicationTerminalKivInternalSettingsFrame() {
    // Makes the translations available before the first frame is created.
    RegisterStrings();
    RegisterCommunicationTerminalSettingsFrameOf<TCommunicationTerminalKivInternalSettingsFrame>(
        TCommunicationTerminalKivInternal::Class());
}

}  // namespace varno
