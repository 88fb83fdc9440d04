/*
 * Lists the wireless clients that a data source reports and turns a selected one into a new
 * device. Grid rows follow the order of the client list, so a row number leads straight to its
 * client; marking, idle work and the add command rely on this. An idle handler keeps the add
 * button in step with the selection and with the devices already present. AddClientDevice checks
 * for a duplicate address, builds the device and its terminal, asks for the common settings and
 * hands the device to the tree.
 */
#include "desktop/main/DataSourceClientsFormUnit.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/main/DeviceCommonSettingsFormUnit.h"
#include "drivers/wireless/DataSourceClientsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/ClientDataUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/UsersUnit.h"
#include "shell/DeviceAdditionUnit.h"

namespace varno {

namespace {

RESOURCESTRING(_RSDeviceAlreadyExists, "Прибор с адресом %d уже присутствует в списке под именем \"%s\"!");

const QColor CExistingColor(0xB8, 0x86, 0x0B);

class EDeviceAlreadyExistsException : public Exception {
public:
    EDeviceAlreadyExistsException(int32_t address, const std::string& name)
        : Exception(Format(_RSDeviceAlreadyExists(), address, name)) {}
};

// Crosses from the interface to the device behind it. A source that is not a device raises here,
// so callers can use the reference without a null test.
TDevice& SourceDevice(IDataSource& dataSource) {
    auto* device = dynamic_cast<TDevice*>(&dataSource);
    if (!device) throw Exception(_RSInvalidCommunicationInterface());
    return *device;
}

class TDataSourceClientsForm : public QDialog {
public:
    explicit TDataSourceClientsForm(IDataSource& dataSource)
        : QDialog(ActingWindow()), FDataSource(dataSource) {
        setObjectName("DataSourceClientsForm");
        setWindowTitle(QString::fromUtf8("Приборы на связи"));
        // The lambda is called on the spot and takes the headers from the list's own columns,
        // which keeps both in step.
        StringGrid = NewRowPickerTable(*this, "StringGrid", [] {
            QStringList headers;
            for (const std::string& column : TDataSourceClientsList::Columns()) headers << QStr(column);
            return headers;
        }());
        RefreshButton = new QPushButton(QString::fromUtf8("Обновить"), this);
        RefreshButton->setObjectName("RefreshButton");
        RefreshButton->setToolTip(QString::fromUtf8("Загрузить список из прибора"));
        AddOneButton = new QPushButton(QString::fromUtf8("Добавить"), this);
        AddOneButton->setObjectName("AddOneButton");
        AddOneButton->setToolTip(QString::fromUtf8("Добавить выделенный прибор в список"));
        AddOneButton->setEnabled(false);
        RefreshResultLabel = new QLabel(this);
        RefreshResultLabel->setObjectName("RefreshResultLabel");
        RefreshResultLabel->setAlignment(Qt::AlignCenter);
        RefreshResultLabel->setWordWrap(true);
        OKButton = new QPushButton("OK", this);
        OKButton->setObjectName("OKButton");

        auto* splitter = new QSplitter(this);
        splitter->addWidget(StringGrid);
        auto* side = new QWidget(splitter);
        auto* sideLayout = new QVBoxLayout(side);
        sideLayout->addWidget(RefreshButton);
        sideLayout->addWidget(AddOneButton);
        sideLayout->addWidget(RefreshResultLabel);
        sideLayout->addStretch();
        splitter->addWidget(side);
        splitter->setStretchFactor(0, 1);
        LayOutAboveOK(*this, *splitter, *OKButton);
        resize(800, 260);
        setMinimumSize(600, 260);

        SetEnterButtons(*this, {OKButton}, {});
        connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
        OnClickGuarded(RefreshButton, this, [this] { Refresh(); });
        OnClickGuarded(AddOneButton, this, [this] { AddOneButtonClick(); });
        TranslateWidgets(*this, "TDataSourceClientsForm");
    }

    void Execute() {
        // The first read once the window is on screen.
        QPointer<TDataSourceClientsForm> self(this);
        // The queued call may run after the form has been destroyed; the QPointer is null by then
        // and the read is skipped.
        TThread::Queue([self] {
            if (self) Guarded(self, [&] { self->Refresh(); });
        });
        // Lives on the stack for the length of the modal run, so it has to exist before
        // ExecuteCentred starts.
        TDialogIdleHandler idle(this, [this] { ClientsIdle(); });
        ExecuteCentred(*this);
    }

    void Refresh() {
        // The list is read first, because the result text and the grid rows both come from it.
        FDevicesOnAir.Refresh(FDataSource);
        RefreshResultLabel->setText(QStr(FDevicesOnAir.ResultText()));
        FillClientsGrid();
    }

    QTableWidget* StringGrid;
    QPushButton* RefreshButton;
    QPushButton* AddOneButton;
    QLabel* RefreshResultLabel;
    QPushButton* OKButton;

private:
    void FillClientsGrid() {
        const auto rows = FDevicesOnAir.Rows();
        // Removes the cell items but keeps the headers; the row count then follows the new list,
        // down to zero when it is empty.
        StringGrid->clearContents();
        StringGrid->setRowCount(int(rows.size()));
        for (int r = 0; r < int(rows.size()); ++r)
            for (int c = 0; c < int(rows[size_t(r)].size()); ++c)
                StringGrid->setItem(r, c, new QTableWidgetItem(QStr(rows[size_t(r)][size_t(c)])));
        MarkExistingClients();
    }

    // The row is used as an index into the client list. Null means either a row outside the list
    // or a client without a device, so callers that must tell them apart check the row first.
    TDevice* ExistingDevice(int row) {
        const auto& clients = FDevicesOnAir.Clients();
        if (row < 0 || row >= int(clients.size())) return nullptr;
        return FindDataSourceClientDevice(&SourceDevice(FDataSource), clients[size_t(row)]->Address);
    }

    // The address of a client that already has a device is drawn in dark goldenrod.
    void MarkExistingClients() {
        // Column 1 holds the address. An empty brush clears the foreground, so a client whose
        // device is gone gets its normal colour back when this runs again.
        for (int r = 0; r < StringGrid->rowCount(); ++r)
            if (QTableWidgetItem* item = StringGrid->item(r, 1))
                item->setForeground(ExistingDevice(r) ? QBrush(CExistingColor) : QBrush());
    }

    int SelectedRow() const {
        const auto rows = StringGrid->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }

    void ClientsIdle() {
        const int row = SelectedRow();
        AddOneButton->setEnabled(row >= 0 && !ExistingDevice(row));
    }

    // The row is tested again because the button state is refreshed on idle and may lag behind the
    // list. Both assertions come before AddClientDevice, ahead of its settings dialog.
    void AddOneButtonClick() {
        const int row = SelectedRow();
        if (row < 0 || row >= int(FDevicesOnAir.Clients().size())) return;
        AssertPermission(TUserPermission::upAddDeleteDevices);
        if (TDevicesTreeFrame* window = FindDevicesTreeFrameOfDevice(&SourceDevice(FDataSource)))
            AssertObjectAccessible(window->GUID(), window->Caption());
        AddClientDevice(FDataSource, *FDevicesOnAir.Clients()[size_t(row)]);
        MarkExistingClients();
    }

    // Held by reference, so the source must outlive the form.
    IDataSource& FDataSource;
    TDataSourceClientsList FDevicesOnAir;
};

}  // namespace

// Strings are registered once even when this is called again; the hook at the end is then set to
// the same function.
void RegisterDataSourceClientsForm() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDataSourceClientsStrings();
        RegisterDeviceAdditionStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings(
            {{&_RSDeviceAlreadyExists, "Device with address %d already exists under the name \"%s\"!"}});
        RegisterEnglishUIStrings({
            {"TDataSourceClientsFormDataSourceClientsFormCaption", "Devices on air"},
            {"TDataSourceClientsFormRefreshButtonText", "Update"},
            {"TDataSourceClientsFormRefreshButtonHint", "Reload the list from the device"},
            {"TDataSourceClientsFormAddOneButtonText", "Add device"},
            {"TDataSourceClientsFormAddOneButtonHint", "Add selected device to device tree form"},
        });
    });
    SetShowDataSourceClients(ShowDataSourceClientsForm);
}

void ShowDataSourceClientsForm(IDataSource& dataSource) {
    TDataSourceClientsForm form(dataSource);
    form.Execute();
}

void AddClientDevice(IDataSource& dataSource, const TClientData& client) {
    TDevice& source = SourceDevice(dataSource);
    TDevicesTreeFrame* window = FindDevicesTreeFrameOfDevice(&source);
    // An address must be unique among the devices of this source. Devices with another kind of
    // terminal are passed over.
    for (TDevice* existing : DataSourceClientDevices(&source)) {
        const auto* terminal = dynamic_cast<const TCommunicationTerminalKivInternal*>(existing->CommunicationTerminal.get());
        if (terminal && terminal->ClientAddress == client.Address)
            throw EDeviceAlreadyExistsException(client.Address, existing->Name);
    }
    const TDeviceClass deviceClass = client.DeviceClass();
    // A client without a matching device class ends here: no dialog, no device.
    if (!deviceClass) return;
    std::unique_ptr<TDevice> device = deviceClass->Create();
    // A client with the common name "Probe" and address 12 gives "Probe <12>".
    device->Name = Format("%s <%d>", client.CommonName(), client.Address);
    auto terminal = std::make_shared<TCommunicationTerminalKivInternal>();
    terminal->DataSource = source.GUID;
    terminal->ClientAddress = client.Address;
    device->CommunicationTerminal = terminal;
    // Comes after the source and address are set, so the device reacts to a complete terminal, and
    // before the poll period is chosen.
    device->OnCommunicationTerminalChanged();
    device->TechNumber = RandomFreeTechNumber();
    device->PollPeriod = device->MinimalPollPeriod(TCommunicationTerminalKivInternal::Class().ClassName);
    device->WriteStatistic = true;
    // True lets the number drawn above count as the device's own. On Cancel the unique_ptr
    // destroys the device, which has not reached the tree yet.
    if (!ShowDeviceCommonSettings(*device, true)) return;
    AddDeviceToDevicesTree(std::move(device), window);
}

}  // namespace varno
