// The devices-on-air window under the offscreen platform, over a data source whose clients the
// test scripts: the first read after showing, address order, adding a client as a device with a
// drawn number, the mark of clients that already have one, and a failed read.
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <deque>
#include <filesystem>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "desktop/main/DataSourceClientsFormUnit.h"
#include "drivers/wireless/DataSourceClientsUnit.h"
#include "model/ClientDataUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/DevicesUnit.h"
#include "model/JournalDeviceWritersUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "shell/DeviceAdditionUnit.h"
#include "storage/JournalUnit.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/shell/gui/GuiTestSupport.h"

namespace varno::test {
namespace {

// The device a temperature sensor becomes; registered once under its own class name.
class TTemperatureSensorDevice : public TServedDevice {
public:
    // The answer depends on the terminal class. The first test expects its 30000 as the poll
    // period of the added device.
    int32_t MinimalPollPeriod(const std::string& terminalClass) const override {
        return terminalClass == "TCommunicationTerminalKivInternal" ? 30000 : 1000;
    }
};

struct TSensorClientData : TClientData {
    std::string FormatMeasures() const override { return "21.5 °C"; }
    // This name fills the grid's first column and, with the address added, names the new device:
    // "Temperature sensor <17>".
    std::string CommonName() const override { return "Temperature sensor"; }
    // Must match the name under which SetUp registers the class.
    const char* DeviceClassName() const override { return "TTemperatureSensorDevice"; }
    std::shared_ptr<TClientData> Clone() const override { return std::make_shared<TSensorClientData>(*this); }
};

// A client kind no device class stands for.
struct TUnknownClientData : TSensorClientData {
    const char* DeviceClassName() const override { return nullptr; }
};

// A device and a data source in one, so it can stand in the device list and also be read for
// clients. Only ReadDevicesOnAir is scripted; the other calls report no data.
class TScriptedSource : public TServedDevice, public IDataSource {
public:
    int32_t ClientDataCount(int32_t) override { return 0; }
    std::vector<std::shared_ptr<const TClientData>> ExtractClientData(int32_t) override { return {}; }
    bool PeekClientData(int32_t, std::shared_ptr<const TClientData>&) override { return false; }
    bool ReadDevicesOnAir(std::vector<std::shared_ptr<const TClientData>>& devicesOnAir) override {
        // Failed reads count too, so a test can wait for the read whatever its outcome. On failure
        // the caller's list is left untouched.
        ++Reads;
        if (!Answers) return false;
        devicesOnAir = Clients;
        return true;
    }
    std::vector<std::shared_ptr<const TClientData>> Clients;
    bool Answers = true;
    int Reads = 0;
};

// Builds a client of the given kind. The timestamp is the same for each one, so the address is
// what tells clients of one kind apart.
template <typename T = TSensorClientData>
std::shared_ptr<const TClientData> Client(int32_t address) {
    auto client = std::make_shared<T>();
    client->Address = address;
    client->Timestamp = 1700000000000;
    return client;
}

class DataSourceClientsFormTest : public TMainFormTest {
protected:
    void SetUp() override {
        TMainFormTest::SetUp();
        // The flag is static because the registration outlasts a single test: SetUp runs for each
        // test, the registration once per process.
        static std::once_flag once;
        std::call_once(once, [] {
            RegisterDeviceClass(MakeDeviceClass<TTemperatureSensorDevice>("TTemperatureSensorDevice"));
        });
        RegisterDataSourceClientsForm();
        // Written before the main form starts, since the tests compare titles and messages word
        // for word.
        FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=1\n");
        StartMainForm();
        FWindow = DevicesTreeFrames().front();
        auto created = TDevice::Create<TScriptedSource>();
        // Taken before the pointer is moved into GDevices, which owns the source from then on.
        FSource = created.get();
        FSource->Name = "Modem";
        FSource->TechNumber = "12345678";
        GDevices->Append(std::move(created));
        FWindow->Attach(FSource);
        // Deliberately out of address order, so the sorted grid differs from this list: row 1 is
        // address 17 in both, but row 0 is address 3 while Clients[0] is address 20.
        FSource->Clients = {Client(20), Client(17), Client<TUnknownClientData>(3)};
    }
    void TearDown() override {
        // The random source set by a test refers to that test's local variables, which are gone by
        // now, so it is removed before the rest is torn down.
        SetRandomSource({});
        SetShowDataSourceClients({});
        TMainFormTest::TearDown();
    }
    static QTableWidget* Grid(QDialog& dialog) { return dialog.findChild<QTableWidget*>("StringGrid"); }
    static QPushButton* Button(QDialog& dialog, const char* name) { return dialog.findChild<QPushButton*>(name); }
    static std::string Label(QDialog& dialog) {
        return StdStr(dialog.findChild<QLabel*>("RefreshResultLabel")->text());
    }
    static std::vector<std::string> Column(QDialog& dialog, int column) {
        std::vector<std::string> texts;
        for (int r = 0; r < Grid(dialog)->rowCount(); ++r) texts.push_back(StdStr(Grid(dialog)->item(r, column)->text()));
        return texts;
    }
    static bool AddAllowed(QDialog& dialog) {
        // The button's state is brought up to date in idle processing, so that has to run before
        // the state is read.
        TApplication::Instance().DoIdle();
        return Button(dialog, "AddOneButton")->isEnabled();
    }

    TDevicesTreeFrame* FWindow = nullptr;
    TScriptedSource* FSource = nullptr;
};

TEST_F(DataSourceClientsFormTest, AClientBecomesADeviceWithADrawnNumber) {
    // The first draw equals the modem's own TechNumber and must be passed over; the second,
    // 87654321, is free and goes to the new device.
    std::deque<int64_t> draws{12345678, 87654321};
    SetRandomSource([&](int64_t low, int64_t high) {
        EXPECT_EQ(low, 10000000);
        EXPECT_EQ(high, 99999999);
        const int64_t next = draws.front();
        draws.pop_front();
        return next;
    });
    FScript->Add([&](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "Devices on air");
        // On screen first, read afterwards.
        EXPECT_EQ(Grid(dialog)->rowCount(), 0);
        // The script runs with the window already open, and no read has happened yet; the pumping
        // on the next line lets it come.
        EXPECT_EQ(FSource->Reads, 0);
        EXPECT_TRUE(PumpUntil([&] { return FSource->Reads == 1; }));
        EXPECT_EQ(Label(dialog), "Devices count: 3");
        EXPECT_EQ(Column(dialog, 1), (std::vector<std::string>{"3", "17", "20"}));
        EXPECT_EQ(Column(dialog, 0)[1], "Temperature sensor");
        // Nothing is selected yet, so there is no client to add.
        EXPECT_FALSE(AddAllowed(dialog));
        Grid(dialog)->selectRow(1);
        EXPECT_TRUE(AddAllowed(dialog));
        // The settings dialog opens inside the click below, so its answer is queued from within
        // this one, just before the click.
        FScript->Add([&](QDialog& settings) {
            EXPECT_EQ(StdStr(settings.windowTitle()), "Device \"Temperature sensor <17>\" common settings");
            settings.accept();
            return settings.result();
        });
        Button(dialog, "AddOneButton")->click();
        EXPECT_EQ(Grid(dialog)->item(1, 1)->foreground().color(), QColor(0xB8, 0x86, 0x0B));
        EXPECT_NE(Grid(dialog)->item(2, 1)->foreground().color(), QColor(0xB8, 0x86, 0x0B));
        // Row 1 is still selected, but its client now has a device, so it cannot be added twice.
        EXPECT_FALSE(AddAllowed(dialog));
        SaveShellScreenshot(dialog, "devices_on_air");
        // A kind without a device class adds nothing.
        Grid(dialog)->selectRow(0);
        // No answer is queued for this click, as no settings dialog is expected. The device count
        // checked after the window closes covers it.
        Button(dialog, "AddOneButton")->click();
        dialog.accept();
        return dialog.result();
    });
    ShowDataSourceClients(*FSource);
    EXPECT_EQ(FScript->Pending(), 0u);
    // The modem and the one added device. The test stops here otherwise, because the checks below
    // take the last device for the new one.
    ASSERT_EQ(GDevices->size(), 2u);
    TDevice* added = GDevices->back().get();
    EXPECT_EQ(added->Name, "Temperature sensor <17>");
    EXPECT_EQ(added->TechNumber, "87654321");
    // This is what MinimalPollPeriod returns for the internal terminal, not the 1000 it gives for
    // other terminals.
    EXPECT_EQ(added->PollPeriod, 30000);
    EXPECT_TRUE(added->WriteStatistic);
    const auto* terminal = dynamic_cast<const TCommunicationTerminalKivInternal*>(added->CommunicationTerminal.get());
    ASSERT_NE(terminal, nullptr);
    // The terminal refers to its source by GUID, and the client's address tells it which of the
    // source's clients is meant.
    EXPECT_EQ(terminal->DataSource, FSource->GUID);
    EXPECT_EQ(terminal->ClientAddress, 17);
    EXPECT_NE(FWindow->FindNode(added), nullptr);
    EXPECT_TRUE(std::filesystem::exists(added->ConfigFile()));
    EXPECT_TRUE(WaitForJournalText(Format(_RSEventDeviceAdded(), "Temperature sensor <17>", "87654321")));

    // A second device for the same address is refused.
    try {
        // Clients[1] is address 17. The refusal is thrown before any settings dialog, so no answer
        // is queued.
        AddClientDevice(*FSource, *FSource->Clients[1]);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Device with address 17 already exists under the name \"Temperature sensor <17>\"!");
    }
}

TEST_F(DataSourceClientsFormTest, CancelledSettingsAddNothing) {
    FScript->Add([&](QDialog& settings) {
        settings.reject();
        return settings.result();
    });
    AddClientDevice(*FSource, *FSource->Clients[0]);
    // The one device left is the modem from SetUp.
    EXPECT_EQ(GDevices->size(), 1u);
}

TEST_F(DataSourceClientsFormTest, AFailedReadShowsTheErrorAndAnEmptyGrid) {
    // Set before the window opens, because the first read follows by itself once it is shown.
    FSource->Answers = false;
    FScript->Add([&](QDialog& dialog) {
        EXPECT_TRUE(PumpUntil([&] { return FSource->Reads == 1; }));
        EXPECT_EQ(Label(dialog), "Communication error!");
        EXPECT_EQ(Grid(dialog)->rowCount(), 0);
        FSource->Answers = true;
        Button(dialog, "RefreshButton")->click();
        // The refresh button reads within the click: the three rows are there without any pumping.
        EXPECT_EQ(Grid(dialog)->rowCount(), 3);
        dialog.accept();
        return dialog.result();
    });
    ShowDataSourceClients(*FSource);
}

}  // namespace
}  // namespace varno::test
