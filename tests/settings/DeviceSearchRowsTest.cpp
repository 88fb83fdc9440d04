/*
 * Checks the rows that device searches show in their grids: UDP answers, USB instruments, clients
 * of a data source and devices heard through passive JSON. Fakes stand in for the outside world: a
 * fake USB bus is installed globally for the length of a test, and a small data source returns the
 * addresses it is given. Raw answers go in, and the tests compare the cells and the order of the
 * rows that come out. Global USB state and lock files are cleaned up between tests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "exchange/usb/VarnoUSBProtocolUnit.h"
#include "exchange/usb/VarnoUSBUnit.h"
#include "model/ClientDataUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "settings/DeviceSearchRowsUnit.h"
#include "settings/SerialPortsUnit.h"
#include "tests/sim/FakeUSBBus.h"

namespace varno {
namespace {

TEST(DeviceSearchRowsTest, UDPAnswersInArrivalOrder) {
    // The first answer is in code page 1251, while the row is expected in UTF-8. The second holds
    // a control character and no number.
    const std::vector<TUDPSearchResult> results = {
        {"10.0.0.7", Utf8ToCp1251("ДАФО-3 М 3 12345678 r1.02")},
        {"10.0.0.3", std::string("\x01\x7F garbage", 10)},
    };
    const TGridRows rows = UDPSearchRows(results);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"ДАФО-3 М 3 (r1.02)", "12345678", "10.0.0.7"}));
    // An answer without a readable number still gets its row, with an empty number cell and the
    // address it came from.
    EXPECT_EQ(rows[1][1], "");
    EXPECT_EQ(rows[1][2], "10.0.0.3");
    // A flood of overlong answers is listed as it came, each cut before it is taken apart.
    const std::vector<TUDPSearchResult> flood(500, {"10.0.0.9", "x " + std::string(10240, '7')});
    const TGridRows many = UDPSearchRows(flood);
    ASSERT_EQ(many.size(), 500u);
    // Of the 10240 sevens only eight reach the number cell.
    EXPECT_EQ(many[499][1], "77777777");
    EXPECT_LE(many[499][0].size(), CMaxIdentificationLength);
    EXPECT_EQ(UDPSearchColumns(), (std::vector<std::string>{"Название", "Тех. номер", "IP-адрес"}));
}

class USBSearchRowsTest : public testing::Test {
protected:
    // The list of USB devices is global, so entries left by an earlier test are dropped before the
    // fake bus is installed.
    void SetUp() override {
        GUSBDevices.Clear();
        SetUSBBus(&FBus);
    }
    // Removes the lock files of the three channels that the test plugs in; a test that uses
    // another bus or address needs its name added here. The global bus pointer is reset because
    // FBus dies with the fixture.
    void TearDown() override {
        for (const std::string& name : {USBChannelName(1, 7), USBChannelName(1, 8), USBChannelName(2, 3)})
            ::unlink(ExchangeLockFilePath(name).c_str());
        GUSBDevices.Clear();
        SetUSBBus(nullptr);
    }
    test::TFakeUSBBus FBus;
};

TEST_F(USBSearchRowsTest, ListsReadableInstrumentsAndReleasesEveryHandle) {
    auto first = FBus.Plug(1, 7, USBVendorID, 0x1000);
    first->SetIdentification(Utf8ToCp1251("ДАФО-3 М 3 12345678 r1.02"));
    auto silent = FBus.Plug(1, 8, USBVendorID, 0x1000);
    // An instrument that refuses to open is left out of the rows, without an error and without
    // stopping the search for those after it.
    silent->SetOpenRefused(true);
    auto second = FBus.Plug(2, 3, USBVendorID, 0x1000);
    second->SetIdentification("IVTM-7 87654321 r2.10");
    EXPECT_EQ(FindUSBDeviceRows(),
              (TGridRows{{"ДАФО-3 М 3 (r1.02)", "12345678"}, {"IVTM-7 (r2.10)", "87654321"}}));
    // The refused instrument is counted as well, so a failed opening must not leave a handle
    // behind.
    for (const test::TFakeUSBInstrumentPtr& device : {first, silent, second}) EXPECT_EQ(device->OpenHandles(), 0);
}

struct TTestClientData : TClientData {
    std::string FormatMeasures() const override { return "21.5 °C"; }
    std::string CommonName() const override { return "Клиент"; }
    // Copies through the concrete type, so a clone made through the base class keeps these
    // overrides.
    std::shared_ptr<TClientData> Clone() const override { return std::make_shared<TTestClientData>(*this); }
};

class TTestDataSource : public IDataSource {
public:
    bool Fails = false;
    std::vector<int32_t> Addresses;
    int32_t ClientDataCount(int32_t) override { return 0; }
    std::vector<std::shared_ptr<const TClientData>> ExtractClientData(int32_t) override { return {}; }
    bool PeekClientData(int32_t, std::shared_ptr<const TClientData>&) override { return false; }
    // Appends one client for each address in the order given, then reports success or failure.
    // With Fails set the list is still filled, and only the result tells the caller of the error.
    bool ReadDevicesOnAir(std::vector<std::shared_ptr<const TClientData>>& devicesOnAir) override {
        for (int32_t address : Addresses) {
            auto data = std::make_shared<TTestClientData>();
            data->Address = address;
            data->Battery = 80;
            data->Signal = -70;
            devicesOnAir.push_back(data);
        }
        return !Fails;
    }
};

TEST(DevicesOnAirTest, ClientsAreListedByAddress) {
    TTestDataSource source;
    // The addresses are out of order on purpose: 7, 2, 5 has to come out as 2, 5, 7.
    source.Addresses = {7, 2, 5};
    const auto clients = ReadSortedDevicesOnAir(source);
    const TGridRows rows = DevicesOnAirRows(clients);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][1], "2");
    EXPECT_EQ(rows[1][1], "5");
    EXPECT_EQ(rows[2][1], "7");
    EXPECT_EQ(rows[0][0], "Клиент");
    // rfind with position 0 tests for a prefix; what follows the measurements in this cell is not
    // compared.
    EXPECT_EQ(rows[0][2].rfind("21.5 °C, ", 0), 0u);
}

TEST(DevicesOnAirTest, ErrorsOfTheClientList) {
    TTestDataSource source;
    source.Fails = true;
    // ADD_FAILURE is reached only when the call returns normally, so a missing exception fails the
    // test instead of passing unnoticed.
    try {
        ReadSortedDevicesOnAir(source);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Ошибка получения списка приборов источника данных!");
    }
    try {
        // No device at all gets the same message as a device that is no data source.
        DataSourceOfDevice(nullptr);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Выбранный прибор не является источником данных!");
    }
}

TEST(PassiveJSONRowsTest, NameNumberTimeAndAddress) {
    TVarnoPassiveJSONDeviceData data;
    data.DeviceName = "ДАФО";
    data.IP = "127.0.0.1";
    data.Timestamp = 0;
    // The number comes from the key of the entry, not from the data stored under it.
    const TGridRows rows = PassiveJSONDeviceRows({{"12345678", data}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "ДАФО");
    EXPECT_EQ(rows[0][1], "12345678");
    // Only the length of the time text is checked, not the date in it.
    EXPECT_EQ(rows[0][2].size(), 19u);
    EXPECT_EQ(rows[0][3], "127.0.0.1");
}

}  // namespace
}  // namespace varno
