// The exporter against a real mosquitto broker on loopback: a device's document published
// retained, the client shared between users, switching brokers, errors in the journal and the
// settings file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/DateTimeUnit.h"
#include "core/IniFilesUnit.h"
#include "core/StringsUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/DeviceJSONUnit.h"
#include "model/formula/BindingExpressionUnit.h"
#include "services/MQTTExporterUnit.h"
#include "tests/mqtt/MQTTEnvironment.h"
#include "tests/mqtt/MQTTTestSupport.h"
#include "tests/services/ServicesTestSupport.h"

namespace varno {
namespace {

using test::TMosquittoBroker;
using Level = TMQTTClient::TDiagnosticLevel;

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first message on Topic as "<retain> <qos> <payload>", or empty when none came in time.
std::string ReceiveOne(uint16_t port, const std::string& topic) {
    const auto result = test::RunProgram({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port),
                                          "-q", "2", "-t", topic, "-C", "1", "-W", "2", "-F", "%r %q %p"},
                                         4000);
    if (result.ExitCode != 0) return {};
    return Trim(result.Output);
}

// Waits until the broker holds a retained message on Topic; what arrived last otherwise.
std::string ReceiveRetained(uint16_t port, const std::string& topic) {
    std::string last;
    for (int attempt = 0; attempt < 10; ++attempt) {
        last = ReceiveOne(port, topic);
        if (last.rfind("1 ", 0) == 0) break;
    }
    return last;
}

class MQTTExporterMosquittoTest : public test::TServicesTest {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(TMosquittoBroker::Installed())
            << "mosquitto is needed: apt-get install mosquitto mosquitto-clients";
        broker = std::make_unique<TMosquittoBroker>();
    }
    static void TearDownTestSuite() { broker.reset(); }
    void SetUp() override {
        TServicesTest::SetUp();
        UseEnglish();
        if (!broker) GTEST_FAIL() << "no broker";
    }
    void TearDown() override {
        GMQTTExporter.reset();
        TServicesTest::TearDown();
    }

    // The program's exporter aimed at the broker's plain listener.
    TMQTTExporter& MakeExporter(uint16_t port) {
        GMQTTExporter = std::make_unique<TMQTTExporter>();
        GMQTTExporter->Host = "127.0.0.1";
        GMQTTExporter->Port = port;
        return *GMQTTExporter;
    }
    static bool WaitConnected(const TMQTTExporter& exporter) {
        return test::WaitUntil(
            [&] {
                auto client = exporter.Client();
                return client && client->MQTTConnected();
            },
            5000);
    }

    static inline std::unique_ptr<TMosquittoBroker> broker;
};

TEST_F(MQTTExporterMosquittoTest, ExportingDeviceDocumentArrivesRetained) {
    auto& exporter = MakeExporter(broker->PlainPort());
    auto* device = AddDevice("{5B0C8E1A-2D3F-4A5B-9C6D-7E8F90A1B2C3}", "Котёл №1", "K-0042");
    device->AddDouble(device->AddChannel("Канал"), "Температура", 2);
    device->DataExportMQTT = true;
    device->DataExportMQTTQoS = 1;

    exporter.Acquire();
    ASSERT_TRUE(WaitConnected(exporter));
    device->ProceedDataExport();

    EXPECT_EQ(ReceiveRetained(broker->PlainPort(), "VARNO/K-0042/full"), "1 1 " + FullJSON(*device));

    exporter.Leave();
    EXPECT_FALSE(exporter.HoldsClient());
    EXPECT_EQ(exporter.Client(), nullptr);
}

// A formula that does not compile still fails the start of polling, but only after the export
// is connected: the device's documents reach the broker for the whole run.
TEST_F(MQTTExporterMosquittoTest, AFormulaThatDoesNotCompileLeavesTheExportConnected) {
    auto& exporter = MakeExporter(broker->PlainPort());
    auto* device = AddDevice("{6C1D9F2B-3E4A-4B5C-8D7E-8F90A1B2C3D4}", "Котёл №2", "K-0043");
    auto* channel = device->AddChannel("Канал");
    device->AddDouble(channel, "Температура", 2);
    auto broken = std::make_unique<TCalculatedDoubleParameter>(channel, TGUID::Create());
    broken->Name = "Сломанная";
    broken->Formula = "X0 +* 2";
    channel->Parameters.push_back(std::move(broken));
    device->DataExportMQTT = true;
    device->DataExportMQTTQoS = 1;

    EXPECT_THROW(device->OnStartPoll(), EFormulaSyntaxError);
    EXPECT_EQ(exporter.UseCount(), 1);
    ASSERT_TRUE(WaitConnected(exporter));
    device->ProceedDataExport();
    EXPECT_EQ(ReceiveRetained(broker->PlainPort(), "VARNO/K-0043/full"), "1 1 " + FullJSON(*device));

    // The end of polling gives the use back as for any exporting device.
    device->OnEndPoll();
    EXPECT_EQ(exporter.UseCount(), 0);
    EXPECT_FALSE(exporter.HoldsClient());
}

TEST_F(MQTTExporterMosquittoTest, TwoUsersShareOneClientUntilTheLastLeaves) {
    auto& exporter = MakeExporter(broker->PlainPort());
    exporter.Acquire();
    exporter.Acquire();
    const auto client = exporter.Client();
    ASSERT_NE(client, nullptr);
    // The exporter holds one use of the shared client however many devices export.
    EXPECT_EQ(client->UseCount(), 1);

    // Another user of the same broker settings, such as a remote-copy terminal, gets the same one.
    auto other = AcquireMQTTClient("127.0.0.1", broker->PlainPort(), false, "", "", true, {});
    EXPECT_EQ(other, client);
    EXPECT_EQ(client->UseCount(), 2);

    exporter.Leave();
    EXPECT_EQ(exporter.Client(), client);
    exporter.Leave();
    EXPECT_EQ(exporter.Client(), nullptr);
    EXPECT_EQ(exporter.UseCount(), 0);
    // The other user keeps its client working.
    EXPECT_EQ(client->UseCount(), 1);
    ASSERT_TRUE(test::WaitUntil([&] { return client->MQTTConnected(); }, 5000));
    client->Publish("VARNO/shared/full", StringToUTF8Bytes("{}"), 1, true);
    EXPECT_EQ(ReceiveRetained(broker->PlainPort(), "VARNO/shared/full"), "1 1 {}");
    ReleaseMQTTClient(other);
}

TEST_F(MQTTExporterMosquittoTest, PublishingWithoutUsersSendsNothing) {
    auto& exporter = MakeExporter(broker->PlainPort());
    EXPECT_NO_THROW(exporter.Publish("VARNO/idle/full", "{}", 1, true));
    EXPECT_EQ(ReceiveOne(broker->PlainPort(), "VARNO/idle/full"), "");
}

TEST_F(MQTTExporterMosquittoTest, ReacquireSwitchesToTheNewBrokerAndKeepsTheUses) {
    auto& exporter = MakeExporter(test::FreeLoopbackPort());
    exporter.Reacquire();
    EXPECT_FALSE(exporter.HoldsClient()) << "no user, no client";

    exporter.Acquire();
    const auto before = exporter.Client();
    ASSERT_NE(before, nullptr);
    {
        std::lock_guard lock(exporter.Lock());
        exporter.Port = broker->PlainPort();
    }
    exporter.Reacquire();
    EXPECT_EQ(exporter.UseCount(), 1);
    EXPECT_NE(exporter.Client(), before);
    ASSERT_TRUE(WaitConnected(exporter));
    exporter.Publish("VARNO/moved/full", "{\"a\":\"ж\"}", 2, true);
    EXPECT_EQ(ReceiveRetained(broker->PlainPort(), "VARNO/moved/full"), "1 2 {\"a\":\"ж\"}");
    exporter.Leave();
    EXPECT_FALSE(exporter.HoldsClient());
}

TEST_F(MQTTExporterMosquittoTest, QoSOutsideTheProtocolFailsAndFreesTheLock) {
    auto& exporter = MakeExporter(broker->PlainPort());
    exporter.Acquire();
    for (int32_t qos : {3, -1, 256}) {
        try {
            exporter.Publish("VARNO/bad/full", "{}", qos, true);
            ADD_FAILURE() << "QoS " << qos << " was accepted";
        } catch (const Exception& error) {
            EXPECT_STREQ(error.what(), "MQTT-3.3.1-4 Violation") << "QoS " << qos;
        }
    }
    // Another polling thread still gets through.
    std::thread other([&] { exporter.Publish("VARNO/good/full", "{}", 0, true); });
    other.join();
    exporter.Leave();
}

TEST_F(MQTTExporterMosquittoTest, ClientErrorsAreJournaledOthersDropped) {
    std::vector<TJournalEntry> entries;
    GJournal = std::make_unique<TJournal>();
    GJournal->SetJournalEventCallback([&](const TJournalEntry& entry) { entries.push_back(entry); });
    GJournal->InitializeJournal();

    MQTTExporterDiagnostic("just information", Level::Info);
    MQTTExporterDiagnostic("just a warning", Level::Warning);
    // Rejected credentials come from the client's worker thread as errors.
    auto& exporter = MakeExporter(broker->AuthPort());
    exporter.Username = TMosquittoBroker::kUser;
    exporter.Password = "wrong";
    exporter.Acquire();

    const std::string prefix = "An error occurred in MQTT client: \"";
    auto journaledError = [&] {
        for (const auto& entry : entries)
            if (entry.Text.rfind(prefix, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            TThread::CheckSynchronize(5);
            return journaledError();
        },
        8000));
    exporter.Leave();
    GMQTTExporter.reset();
    GJournal.reset();
    TThread::CheckSynchronize(0);

    for (const auto& entry : entries) {
        EXPECT_EQ(entry.Text.find("just "), std::string::npos) << entry.Text;
        if (entry.Text.rfind(prefix, 0) == 0) {
            EXPECT_EQ(entry.Severity, TJournalEntry::TSeverity::Error);
        }
    }
}

// A broker away for ten minutes is tried again and again; the journal gets its loss once and its
// return once, with how long it was away and how many attempts failed.
TEST_F(MQTTExporterMosquittoTest, ABrokerAwayForTenMinutesLeavesOneRowForItsLossAndOneForItsReturn) {
    TMQTTClient::TTimings timings = test::QuickTimings();
    timings.RetryDelayMs = 20;
    test::TTimingsScope quick(timings);
    // The exporter's thread reads the clock while the test moves it.
    test::TAtomicClock clock(1'765'000'000'000);
    SetClock(&clock);
    std::vector<TJournalEntry> entries;
    GJournal = std::make_unique<TJournal>();
    GJournal->SetJournalEventCallback([&](const TJournalEntry& entry) { entries.push_back(entry); });
    GJournal->InitializeJournal();
    const auto rows = [&](const std::string& prefix) {
        return std::count_if(entries.begin(), entries.end(),
                             [&](const TJournalEntry& entry) { return entry.Text.rfind(prefix, 0) == 0; });
    };
    const std::string lost = "An error occurred in MQTT client: \"";
    const std::string back = "Connection to MQTT broker 127.0.0.1:" + std::to_string(broker->PlainPort()) + " restored";

    auto& exporter = MakeExporter(broker->PlainPort());
    auto* device = AddDevice("{7D2EA03C-4F5B-4C6D-9E8F-90A1B2C3D4E5}", "Котёл №3", "K-0044");
    device->AddDouble(device->AddChannel("Канал"), "Температура", 2);
    device->DataExportMQTT = true;
    exporter.Acquire();
    ASSERT_TRUE(WaitConnected(exporter));

    broker->Stop();
    // Every attempt of the outage fails on the closed port; ten minutes pass meanwhile.
    ASSERT_TRUE(test::WaitUntil([&] { return exporter.FailedAttemptsSinceLoss() >= 40; }, 20000));
    clock.Advance(10 * 60 * 1000);
    // The devices go on polling: their documents wait for the broker.
    device->ProceedDataExport();
    broker->Start();
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            TThread::CheckSynchronize(5);
            return rows(back) > 0;
        },
        20000));
    const int32_t failed = exporter.FailedAttemptsSinceLoss();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ReceiveRetained(broker->PlainPort(), "VARNO/K-0044/full"), "1 0 " + FullJSON(*device));
    exporter.Leave();
    GMQTTExporter.reset();
    // The client the exporter gave up reads the clock until it ends: it ends before the clock does.
    TMQTTClient::StopAbandonedClients(2000);
    GJournal.reset();
    TThread::CheckSynchronize(0);
    SetClock(nullptr);

    EXPECT_EQ(rows(lost), 1);
    ASSERT_EQ(rows(back), 1);
    EXPECT_LE(rows(lost) + rows(back), 2);
    for (const auto& entry : entries) {
        if (entry.Text.rfind(back, 0) != 0) continue;
        EXPECT_EQ(entry.Severity, TJournalEntry::TSeverity::Info);
        EXPECT_NE(entry.Text.find(" after 0:10:0"), std::string::npos) << entry.Text;
        const size_t at = entry.Text.rfind(": ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_GE(std::stoi(entry.Text.substr(at + 2)), 40) << entry.Text;
    }
}

TEST_F(MQTTExporterMosquittoTest, SettingsRoundTripThroughTheFile) {
    TMQTTExporter fresh;
    EXPECT_EQ(fresh.Host, "127.0.0.1");
    EXPECT_EQ(fresh.Port, 1883);
    EXPECT_FALSE(fresh.UseSSL);
    // Without a file the current values stay.
    fresh.LoadMQTTExporter();
    EXPECT_EQ(fresh.Host, "127.0.0.1");
    EXPECT_EQ(fresh.Port, 1883);

    const std::string file = TMQTTExporter::MQTTExporterConfigFile();
    EXPECT_EQ(file, FFolder.Path() + "/varnoscopia/mqttexporter.ini");
    TMQTTExporter saved;
    saved.Host = "broker.example.org";
    saved.Port = 8883;
    saved.UseSSL = true;
    saved.Username = "Оператор";
    saved.Password = "p=ss;word";
    saved.CAFile = "/etc/ssl/certs/broker-ca.pem";
    saved.SaveMQTTExporter();

    // The password is not for other users of the machine.
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    EXPECT_EQ(info.st_mode & 0007, 0u);

    // Saving again starts from an empty file.
    {
        std::ofstream out(file, std::ios::app);
        out << "[Stale]\nKey=1\n";
    }
    saved.SaveMQTTExporter();
    const std::string text = ReadWholeFile(file);
    EXPECT_EQ(text.find("Stale"), std::string::npos) << text;
    EXPECT_NE(text.find("[MQTTExporter]"), std::string::npos) << text;

    TMQTTExporter loaded;
    loaded.LoadMQTTExporter();
    EXPECT_EQ(loaded.Host, saved.Host);
    EXPECT_EQ(loaded.Port, saved.Port);
    EXPECT_EQ(loaded.UseSSL, saved.UseSSL);
    EXPECT_EQ(loaded.Username, saved.Username);
    EXPECT_EQ(loaded.Password, saved.Password);
    EXPECT_EQ(loaded.CAFile, saved.CAFile);
}

TEST_F(MQTTExporterMosquittoTest, PortOutsideTheRangeKeepsTheCurrentOne) {
    for (const char* port : {"0", "65536", "-1", "x"}) {
        {
            TMemIniFile ini(TMQTTExporter::MQTTExporterConfigFile());
            ini.WriteString("MQTTExporter", "Port", port);
            ini.UpdateFile();
        }
        TMQTTExporter exporter;
        exporter.Port = 1884;
        exporter.LoadMQTTExporter();
        EXPECT_EQ(exporter.Port, 1884) << port;
    }
}

}  // namespace
}  // namespace varno
