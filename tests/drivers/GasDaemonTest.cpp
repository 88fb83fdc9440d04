// The NAF-7/GEF-7 LED portables belong to the desktop program alone: the service neither links
// their driver nor loads their device files, while it does load the RUV-9 files beside them.
#include <gtest/gtest.h>

#include <filesystem>

#include "drivers/DriverClassesUnit.h"
#include "drivers/gas/DevicePortableGasanalyzerLEDUnit.h"
#include "drivers/gas/DeviceRUV9PKVUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/DevicesUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "tests/daemon/DaemonProcess.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

class GasDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeProgramUnits();
        RegisterDesktopDriverClasses();
    }
    // A device of the row's class on a USB terminal, saved for autostart; its file name.
    template <typename T>
    std::string Save(size_t row) {
        auto device = TDevice::Create<T>();
        const auto aliases = device->DeviceAliases();
        device->Name = aliases.at(row).Name;
        device->TechNumber = "12345678";
        auto usb = std::make_shared<TCommunicationTerminalVarnoUSB>();
        usb->TechNumber = "12345678";
        device->CommunicationTerminal = usb;
        device->BuildDevice(aliases.at(row).Features);
        device->Autostart = true;
        device->Active = true;
        device->PollPeriod = 1000;
        device->WriteStatistic = true;
        TDevice::SaveDevice(*device);
        Databases.push_back(device->DatabaseFile());
        return std::filesystem::path(device->ConfigFile()).filename().string();
    }
    TPortableFolder Folder;
    std::vector<std::string> Databases;
};

TEST_F(GasDaemonTest, ServiceLeavesTheLEDPortableOutAndLoadsTheRUV9) {
    const std::string led = Save<TDevicePortableGasanalyzerLED>(7);
    ASSERT_EQ(TDevice::Create<TDevicePortableGasanalyzerLED>()->DeviceAliases()[7].Name, "ГЕФ-7 В-П");
    const std::string ruv9 = Save<TDeviceRUV9PKV>(0);
    const std::string ledDatabase = Databases[0];
    std::filesystem::remove(ledDatabase);

    TDaemonProcess service(Folder.Path());
    service.Start();
    ASSERT_TRUE(service.WaitStarted()) << service.Output();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(), 0);

    const std::string journal = service.JournalMessages();
    EXPECT_NE(journal.find("Файл конфигурации прибора \"" + led +
                           "\" не загружен: \"тип прибора {DCEAFB98-1B05-414D-A1A1-6761FFF24894} не "
                           "поддерживается\"!"),
              std::string::npos)
        << journal;
    EXPECT_EQ(journal.find(ruv9 + "\" не загружен"), std::string::npos) << journal;
    EXPECT_FALSE(std::filesystem::exists(ledDatabase));

    // Not even linked: the driver's identifier is nowhere in the service's program file.
    const std::string program = ReadAll(KIVDAEMON_PATH);
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.find("DCEAFB98-1B05-414D-A1A1-6761FFF24894"), std::string::npos);
    EXPECT_NE(program.find("D7A9415F-A0B2-4768-9B95-4A4C6597ED99"), std::string::npos);
}

}  // namespace
}  // namespace varno::test
