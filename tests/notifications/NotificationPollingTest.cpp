// Rules run by real polls of the calculation device: its thresholds and calculation errors
// make sounds and commands, and a player that hangs cannot stop its polling thread.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <thread>

#include "acquisition/DeviceCommunicationThreadUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/DeviceCalculatorUnit.h"
#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/clients/SoundClientUnit.h"
#include "tests/notifications/NotificationTestSupport.h"
#include "tests/notifications/RecorderFixture.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;
using TEventType = TNotification::TEventType;

// Each test starts from one calculator device holding one channel, one calculated parameter and an
// upward threshold at 30. The formula is a constant, so a test picks the outcome by changing it:
// 40 violates the threshold, 20 ends the violation, 1 / 0 fails. Tests attach a rule to the
// device, then either call Poll themselves or start the device's own polling thread, and count the
// players or commands the recorder saw.
class NotificationPollingTest : public TNotificationTest {
protected:
    void SetUp() override {
        TNotificationTest::SetUp();
        RegisterCalculatedDoubleParameterClasses();
        RegisterDeviceCalculatorClasses();
        OpenJournal();
        GSoundClient = std::make_unique<TSoundClient>();
        GNotificationDeliveries = std::make_unique<TNotificationDeliveries>();
        GDevices = std::make_unique<TDeviceList>();
        auto device = TDevice::Create<TDeviceCalculator>();
        Device = device.get();
        Device->Name = "Точка";
        Device->TechNumber = "00000077";
        Device->PollPeriod = 1000;
        Device->Channels.push_back(std::make_unique<TChannel>(Device));
        Device->Channels[0]->Name = "Расчёт";
        // The raw pointer is taken before the move. Moving a unique_ptr hands over ownership
        // without relocating the object, so Parameter stays valid inside the channel.
        auto parameter = std::make_unique<TCalculatedDoubleParameter>(Device->Channels[0].get());
        Parameter = parameter.get();
        Parameter->Name = "Температура";
        Device->Channels[0]->Parameters.push_back(std::move(parameter));
        SetFormula("40");
        auto threshold = std::make_unique<TDoubleThreshold>(Parameter);
        Threshold = threshold.get();
        Threshold->Direction = TThresholdDirection::Up;
        Threshold->Value = 30;
        Parameter->Thresholds.push_back(std::move(threshold));
        GDevices->Append(std::move(device));
    }
    // Polling has to end before the device is destroyed. Only the last test creates the thread
    // list and it also drops it, so this branch matters when that test is left early.
    void TearDown() override {
        if (GDeviceCommunicationThreads) {
            Device->StopPolling();
            GDeviceCommunicationThreads.reset();
        }
        GDevices.reset();
        GNotificationDeliveries.reset();
        GSoundClient.reset();
        TNotificationTest::TearDown();
    }
    void SetFormula(const std::string& formula) { Parameter->InitializeParameter({}, formula); }
    // One poll as the polling thread makes it, under the device's lock.
    void Poll() {
        // The lock spans both calls, so the rules are evaluated on the values this poll has just
        // calculated.
        TDeviceLock lock(*Device);
        Device->PollDevice();
        Device->ProceedNotifications();
    }
    template <typename T>
    T* AddRule(TEventType event, const TGUID& object) {
        // The device owns the rule; the returned pointer is good only while the rule stays in
        // Device->Notifications.
        auto rule = std::make_unique<T>(Device);
        rule->Sources = {{object, uint8_t(event)}};
        T* raw = rule.get();
        Device->Notifications.push_back(std::move(rule));
        return raw;
    }
    // The players started so far, after waiting for at least Count of them.
    size_t Played(size_t count) {
        // The wait is bounded, and the count is read again afterwards. Too few players or one too
        // many both show up as a wrong number in the caller's check.
        PumpUntil([&] { return Recorder.Calls("aplay").size() >= count; }, 10000);
        return Recorder.Calls("aplay").size();
    }
    size_t CountTexts(const std::string& prefix) {
        size_t n = 0;
        // rfind with position 0 can match only at the start of the text, so this is a prefix test;
        // its bool adds 0 or 1.
        for (const auto& entry : Entries) n += entry.Text.rfind(prefix, 0) == 0;
        return n;
    }

    TRecorderPath Recorder;
    // These three point into objects owned by GDevices and dangle once TearDown resets it.
    TDeviceCalculator* Device = nullptr;
    TCalculatedDoubleParameter* Parameter = nullptr;
    TDoubleThreshold* Threshold = nullptr;
};

TEST_F(NotificationPollingTest, AViolatedThresholdSoundsOnceInItsCooldownAndItsEndIsAnnounced) {
    auto* sound = AddRule<TSoundNotification>(TEventType::Threshold, Threshold->GUID());
    sound->NormalizationNotification = true;
    Poll();
    ASSERT_TRUE(Threshold->Violated());
    EXPECT_EQ(Played(1), 1u);
    // Still violated a minute later: the cool-down holds the sound back.
    Clock.Advance(60000);
    Poll();
    // Waiting for the deliveries first makes the count below final: a second sound started by this
    // poll would already have been recorded.
    EXPECT_TRUE(GNotificationDeliveries->WaitFor(10000));
    GNotificationDeliveries = std::make_unique<TNotificationDeliveries>();
    EXPECT_EQ(Recorder.Calls("aplay").size(), 1u);
    // 20 is below 30, so the violation ends. Only two minutes of the five-minute cool-down have
    // passed by the next poll, which shows that the cool-down does not hold back the normalization
    // sound.
    SetFormula("20");
    Clock.Advance(60000);
    Poll();
    EXPECT_FALSE(Threshold->Violated());
    EXPECT_EQ(Played(2), 2u) << "the reassurance plays too";
    Texts(4);
    EXPECT_EQ(CountTexts("Сработало звуковое оповещение \"<Пороги: 1> [Не чаще 00:05:00] (Оповестить о "
                         "нормализации)\" прибора \"Точка\" {00000077}"),
              2u);
}

TEST_F(NotificationPollingTest, ACalculationErrorRunsTheCommandWithTheParametersErrorText) {
    auto* command = AddRule<TCommandLineNotification>(TEventType::Error, Parameter->GUID());
    command->CommandLine = Recorder.Install("record");
    command->JSONArgument = true;
    // Division by zero makes the calculation itself fail, which raises the parameter's error
    // rather than a threshold event.
    SetFormula("1 / 0");
    Poll();
    ASSERT_TRUE(Parameter->Error);
    std::vector<std::vector<std::string>> calls;
    // The condition stores each reading in calls, so the loop ends with the latest one. After 1000
    // tries of 10 ms, calls is still empty and the assertion fails instead of the test hanging.
    for (int i = 0; i < 1000 && (calls = Recorder.Calls("record")).empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(calls.size(), 1u);
    // The whole JSON text must arrive as a single argument, not split at spaces or quotes.
    ASSERT_EQ(calls[0].size(), 1u);
    const auto event = nlohmann::json::parse(calls[0][0])["events"][0];
    EXPECT_EQ(event["type"], "parameterError");
    EXPECT_EQ(event["errorString"], Parameter->ErrorString);
    // The JSON identifies the channel by the D1 field of its GUID, not by the whole GUID.
    EXPECT_EQ(event["channelID"], Device->Channels[0]->GUID().D1);
}

TEST_F(NotificationPollingTest, APlayingSoundHoldsNoDeviceLock) {
    AddRule<TSoundNotification>(TEventType::Threshold, Threshold->GUID());
    Recorder.Hang(true);
    // The timeout is far above the 5 s limit below, so a poll that waited for the hung player
    // would miss that limit.
    GSoundClient->PlayerTimeoutMs = 30000;
    const auto start = std::chrono::steady_clock::now();
    Poll();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the poll waited for the player";
    EXPECT_EQ(Played(1), 1u);
    EXPECT_EQ(GNotificationDeliveries->RunningCount(), 1u) << "the player still runs";
    // The stop kills the player at once.
    const auto stop = std::chrono::steady_clock::now();
    // Without the abort the player could hang for its full 30 s, and the 10 s wait below would run
    // out.
    GSoundClient->AbortPlayers();
    EXPECT_TRUE(GNotificationDeliveries->WaitFor(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 5s);
}

TEST_F(NotificationPollingTest, APlayerThatHangsIsKilledAndPollingGoesOn) {
    SetClock(nullptr);
    auto* sound = AddRule<TSoundNotification>(TEventType::Threshold, Threshold->GUID());
    // With the default five minutes, only the first poll could sound within the 15 s this test
    // allows.
    sound->Cooldown = 0;
    Recorder.Hang(true);
    // The timeout is shorter than the poll period of 1000, so a hung player is gone before the
    // next poll is due.
    GSoundClient->PlayerTimeoutMs = 300;
    GDeviceCommunicationThreads = std::make_unique<TDeviceCommunicationThreadList>();
    Device->StartPolling();
    const auto start = std::chrono::steady_clock::now();
    // CheckSynchronize runs work that other threads hand to the main thread; a thread waiting for
    // such work would stall if this loop only slept.
    while (Recorder.Calls("aplay").size() < 3 && std::chrono::steady_clock::now() - start < 15s)
        TThread::CheckSynchronize(20);
    Device->StopPolling();
    EXPECT_GE(Recorder.Calls("aplay").size(), 3u) << "each poll played again after the last player was killed";
    EXPECT_GE(Device->PollCounter, 3);
    GDeviceCommunicationThreads.reset();
}

}  // namespace
}  // namespace varno::test
