/*
 * Drives a device's poll cycle with an emulator device and checks what a poll leaves behind: error
 * and warning texts, times and counters, journal entries, view updates and MQTT publications. A
 * test takes its device from the fixture F, steers the next read through Mode and its companion
 * fields, and polls in its own thread while FClock moves by hand. Journal entries arrive
 * asynchronously, so JournalSettled has to succeed before texts are counted. The last test
 * replaces PollDevice by its parts, which must run in the order BeginPoll, UpdateViewsAtPollStart,
 * FinishPoll.
 */
#include <gtest/gtest.h>

#include "core/StringsUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "model/DeviceJSONUnit.h"
#include "tests/polling/PollingTestSupport.h"

namespace varno::test {
namespace {

// Polls run in the test's (main) thread against a clock that the test moves.
class PollCycleTest : public ::testing::Test {
protected:
    void SetUp() override { SetClock(&FClock); }

    // Count polls a second apart.
    void Poll(TEmulatorTestDevice* device, int count = 1) {
        for (int i = 0; i < count; ++i) {
            // The clock moves before the poll, so even the first poll runs a second after the test
            // began.
            FClock.Advance(1000);
            device->PollDevice();
        }
    }

    TPollingFixture F;
    // The odd 250 ms keep the clock off a whole second, and steps of 1000 preserve that: after
    // three polls it reads 1'700'000'003'250. A LastPoll divisible by 1000 therefore proves that
    // the device cut the time itself.
    TSharedClock FClock{1'700'000'000'250};
};

TEST_F(PollCycleTest, ReadFailureWithoutTextBecomesConnectionError) {
    auto* device = F.NewDevice("Boiler", 1000);
    device->Mode = TEmulatorTestDevice::TMode::FailWithoutText;
    Poll(device);
    EXPECT_TRUE(device->Error);
    EXPECT_EQ(device->ErrorString, "Connection error!");

    // The fixture starts in English. Switching between two failing polls shows that the fallback
    // text is looked up anew for each failure and not kept from the first.
    TLanguageManager::GetInstance().SetRussianLanguage();
    Poll(device);
    EXPECT_EQ(device->ErrorString, "Ошибка связи!");
}

TEST_F(PollCycleTest, DriversOwnErrorTextStays) {
    auto* device = F.NewDevice("Boiler", 1000);
    // In this mode the read fills ErrorString itself before returning false, and the fallback text
    // must not overwrite it.
    device->Mode = TEmulatorTestDevice::TMode::FailWithText;
    device->FailureText = "A";
    Poll(device);
    EXPECT_TRUE(device->Error);
    EXPECT_EQ(device->ErrorString, "A");
}

TEST_F(PollCycleTest, PollTimesAreWholeSecondsAndCountersMove) {
    auto* device = F.NewDevice("Boiler", 1000);
    // PollDevice alone does not announce the start of polling, so the test calls OnStartPoll by
    // hand to get the state before any poll.
    device->OnStartPoll();
    EXPECT_EQ(device->LastPoll, 0);
    // A wait of 0 ms returns at once and merely tells whether the event is set.
    EXPECT_FALSE(device->FirstPollEvent.WaitFor(0));
    Poll(device, 3);
    EXPECT_EQ(device->PollCounter, 3);
    EXPECT_FALSE(device->PollInProcess);
    EXPECT_TRUE(device->FirstPollEvent.WaitFor(0));
    EXPECT_EQ(device->LastPoll % 1000, 0);
    // RelayedAgeMs stays -1 here, so the read does not move the data time back and it equals the
    // poll time.
    EXPECT_EQ(device->CurrentDataTimestamp(), device->LastPoll);
    EXPECT_EQ(device->DatabaseTimestamp(), device->CurrentDataTimestamp());

    // A second start has to wipe what three polls left: the counter of 3, both times and the set
    // event. Otherwise a waiter for the first poll would be let through by the previous run.
    device->OnStartPoll();
    EXPECT_EQ(device->PollCounter, 0);
    EXPECT_EQ(device->LastPoll, 0);
    EXPECT_EQ(device->CurrentDataTimestamp(), 0);
    EXPECT_FALSE(device->FirstPollEvent.WaitFor(0));
    device->OnEndPoll();
}

TEST_F(PollCycleTest, FailureInReadStillEndsThePoll) {
    auto* device = F.NewDevice("Boiler", 1000);
    device->Mode = TEmulatorTestDevice::TMode::Raise;
    FClock.Advance(1000);
    // The exception reaches the caller, yet the poll is closed first: the time is written,
    // PollInProcess is cleared and FirstPollEvent is set, so nobody waiting for the first poll is
    // left hanging after a failed read.
    EXPECT_THROW(device->PollDevice(), Exception);
    EXPECT_NE(device->LastPoll, 0);
    EXPECT_FALSE(device->PollInProcess);
    EXPECT_TRUE(device->FirstPollEvent.WaitFor(0));
}

TEST_F(PollCycleTest, SameErrorIsJournalledOnceAndItsEndOnce) {
    auto* device = F.NewDevice("Boiler", 1000);
    device->Mode = TEmulatorTestDevice::TMode::FailWithText;
    device->FailureText = "A";
    Poll(device, 3);
    device->Mode = TEmulatorTestDevice::TMode::Succeed;
    Poll(device, 2);
    ASSERT_TRUE(F.JournalSettled());
    // Three failing polls give one error entry and the first good poll gives one closing entry;
    // the second good poll adds nothing, hence two texts in all. The number in braces is the
    // TechNumber the fixture gave its first device.
    EXPECT_EQ(F.CountContaining("Device \"Boiler\" {00000001} error: A"), 1u);
    EXPECT_EQ(F.CountContaining("is no longer in error state"), 1u);
    EXPECT_EQ(F.Texts().size(), 2u);
}

TEST_F(PollCycleTest, ChangedErrorIsJournalledAsChanged) {
    auto* device = F.NewDevice("Boiler", 1000);
    device->Mode = TEmulatorTestDevice::TMode::FailWithText;
    device->FailureText = "A";
    Poll(device);
    device->FailureText = "B";
    Poll(device);
    ASSERT_TRUE(F.JournalSettled());
    const auto texts = F.Texts();
    // Each text is new compared with the previous poll, so both are journalled, in the order in
    // which they occurred.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find(": A"), std::string::npos);
    EXPECT_NE(texts[1].find(": B"), std::string::npos);
}

TEST_F(PollCycleTest, ChannelWarningIsJournalledOnce) {
    auto* device = F.NewDevice("Boiler", 1000);
    // The read writes this warning into the channel again on each of the three polls, so a single
    // entry means that repeats are recognised.
    device->ChannelWarning = "sensor drifting";
    Poll(device, 3);
    ASSERT_TRUE(F.JournalSettled());
    EXPECT_EQ(F.CountContaining("sensor drifting"), 1u);
    EXPECT_EQ(F.Texts().size(), 1u);
}

TEST_F(PollCycleTest, RelayedDataOlderThanOnePeriodGetsWarning) {
    struct TCase {
        int64_t AgeMs;
        TEmulatorTestDevice::TMode Mode;
        bool Warned;
    };
    // The poll period below is 60000 ms. Data 90000 ms old exceeds it and is warned about, data
    // 30000 ms old does not. In the third case the read moves the data time back as well but then
    // fails, and a failed read gets no age warning.
    for (const TCase& c : {TCase{90000, TEmulatorTestDevice::TMode::Succeed, true},
                           TCase{30000, TEmulatorTestDevice::TMode::Succeed, false},
                           TCase{90000, TEmulatorTestDevice::TMode::FailWithoutText, false}}) {
        SCOPED_TRACE(c.AgeMs);
        auto* device = F.NewDevice("Remote", 60000);
        // A relaying terminal is what makes CanDataBeOutdated true for a pollable device.
        device->CommunicationTerminal = std::make_shared<TRelayTestTerminal>();
        device->RelayedAgeMs = c.AgeMs;
        device->Mode = c.Mode;
        Poll(device);
        // Built from the device's data time after the poll, because the read has shifted that time
        // by RelayedAgeMs and the text names the shifted moment.
        const std::string expected =
            "Data from " + FormatDateTime("dd.mm.yyyy hh:nn:ss", device->CurrentDataTimestamp()) + "!";
        EXPECT_EQ(device->WarningString, c.Warned ? expected : std::string());
    }
}

TEST_F(PollCycleTest, OnlyRelayingTerminalsCanHandOverOldData) {
    auto* device = F.NewDevice("Local", 1000);
    EXPECT_FALSE(device->CanDataBeOutdated());
    // A serial terminal reads the instrument directly, so it counts like having no terminal at
    // all.
    device->CommunicationTerminal = VarnoCOM("/dev/ttyS0");
    EXPECT_FALSE(device->CanDataBeOutdated());
    device->CommunicationTerminal = std::make_shared<TRelayTestTerminal>();
    EXPECT_TRUE(device->CanDataBeOutdated());
    // The relaying terminal is still attached: not being pollable is enough to turn the answer to
    // false.
    device->FPollable = false;
    EXPECT_FALSE(device->CanDataBeOutdated());
}

TEST_F(PollCycleTest, ErrorAndWarningTexts) {
    auto* device = F.NewDevice("Boiler", 1000);
    device->AppendErrorString("A");
    device->AppendErrorString("B");
    device->AppendWarningString("W");
    // Errors are joined with " + ", and the warnings follow the errors after " | ".
    EXPECT_EQ(device->ErrorString, "A + B");
    EXPECT_EQ(device->ErrorAndWarningString(), "A + B | W");

    // Panic replaces instead of appending: "A + B" becomes "broken", the warning "W" goes, and the
    // same error is put on the channel. DropErrors below then has to clear the device and the
    // channel alike.
    device->Panic("broken");
    EXPECT_TRUE(device->Error);
    EXPECT_EQ(device->ErrorString, "broken");
    EXPECT_TRUE(device->WarningString.empty());
    EXPECT_TRUE(device->Channels[0]->Error);
    EXPECT_EQ(device->Channels[0]->ErrorString, "broken");

    device->DropErrors();
    EXPECT_FALSE(device->Error);
    EXPECT_FALSE(device->Channels[0]->Error);
}

TEST_F(PollCycleTest, StartAndEndOfPollResetStateAndBalanceTheExporter) {
    auto* device = F.NewDevice("Boiler", 1000);
    auto rule = std::make_unique<TCountingNotification>(device);
    // Leftovers of an earlier run. If OnStartPoll kept them, the rule would begin the new run with
    // an old tolerance count, an old event time and a pending notice of return to normal.
    rule->FToleranceCounter = 3;
    rule->FLastEvent = 1700000000000;
    rule->FNotifyWhenNormalized = true;
    // The device owns the rule after the move, and this pointer stays valid as long as the rule is
    // in Notifications.
    auto* raw = rule.get();
    device->Notifications.push_back(std::move(rule));
    // Set before OnStartPoll, which looks at it to decide whether to take a use of the exporter.
    device->DataExportMQTT = true;

    device->OnStartPoll();
    EXPECT_EQ(raw->FToleranceCounter, 0);
    EXPECT_EQ(raw->FLastEvent, 0);
    EXPECT_FALSE(raw->FNotifyWhenNormalized);
    EXPECT_EQ(F.Exporter->UseCount(), 1);
    EXPECT_TRUE(F.Exporter->HoldsClient());

    // Export switched off while polling: the end still gives back the use it took.
    device->DataExportMQTT = false;
    device->OnEndPoll();
    EXPECT_EQ(F.Exporter->UseCount(), 0);
    EXPECT_FALSE(F.Exporter->HoldsClient());
    ASSERT_TRUE(F.JournalSettled());
    EXPECT_EQ(F.CountContaining("Device \"Boiler\" {00000001} poll started"), 1u);
    EXPECT_EQ(F.CountContaining("Device \"Boiler\" {00000001} poll stopped"), 1u);
}

TEST_F(PollCycleTest, ExportPublishesFullDocumentRetained) {
    auto* device = F.NewDevice("Boiler", 1000);
    device->TechNumber = "12345678";
    Poll(device);
    device->ProceedDataExport();
    // Export is off by default, so the first ProceedDataExport publishes nothing and the single
    // publication below belongs to the second call.
    EXPECT_TRUE(F.Exporter->Taken().empty());

    device->DataExportMQTT = true;
    device->DataExportMQTTQoS = 1;
    device->ProceedDataExport();
    const auto published = F.Exporter->Taken();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].Topic, "VARNO/12345678/full");
    // No poll runs between the export and this line, so a document made now must match the
    // published one exactly.
    EXPECT_EQ(published[0].Payload, FullJSON(*device));
    EXPECT_NE(published[0].Payload.find("\"techNumber\":\"12345678\""), std::string::npos);
    EXPECT_EQ(published[0].QoS, 1);
    EXPECT_TRUE(published[0].Retain);
}

TEST_F(PollCycleTest, DeviceReadFromABrokerIsNotPublishedBack) {
    class TRemoteMQTT : public TCommunicationTerminal, public ICommunicationTerminalKivMQTT {
    public:
        using TCommunicationTerminal::Load;
        using TCommunicationTerminal::Save;
        void Connect() override {}
        void Disconnect() override {}
        bool Retrieve(std::string&) override { return false; }
        bool ColdStartRetrieve(std::string&) override { return false; }
    };
    auto* device = F.NewDevice("Remote", 1000);
    // With no terminal the export is allowed. The class above implements the broker interface but
    // declares no host or port, and that is enough for the device to refuse.
    EXPECT_TRUE(device->MQTTDataExportAllowed());
    device->CommunicationTerminal = std::make_shared<TRemoteMQTT>();
    EXPECT_FALSE(device->MQTTDataExportAllowed());
}

// The device decides on its own whether it may be published: the exporter is asked once, never
// from inside its own export, and publishes only what it is handed.
TEST_F(PollCycleTest, TheDeviceAsksTheExporterOnceAndTheExporterOnlyPublishes) {
    class TCallOrderExporter : public TRecordingExporter {
    public:
        bool PublishesTo(const std::string& host, uint16_t port) const override {
            // Calls is mutable because this override is const. A question asked from inside
            // ExportDevice gets its own text, so it would fail the comparison with the expected
            // list even if the number of calls were right.
            Calls.push_back(FExporting ? "asked during the export" : "asked");
            return TRecordingExporter::PublishesTo(host, port);
        }
        void ExportDevice(TDevice& device) override {
            FExporting = true;
            TRecordingExporter::ExportDevice(device);
            FExporting = false;
            // Logged after the base class has finished, so a correct run reads "asked",
            // "exported".
            Calls.push_back("exported");
        }
        mutable std::vector<std::string> Calls;

    private:
        bool FExporting = false;
    };
    struct TCase {
        const char* Name;
        const char* Host;
        std::vector<std::string> Calls;
        size_t Published;
    };
    const TCase cases[] = {
        {"read from the exporter's broker", "10.0.0.9", {"asked"}, 0},
        {"read from another broker", "10.0.0.10", {"asked", "exported"}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto exporter = std::make_unique<TCallOrderExporter>();
        exporter->Host = "10.0.0.9";
        exporter->Port = 1883;
        auto* calls = exporter.get();
        // F.Exporter is redirected here because the next assignment destroys the exporter it
        // pointed to, at first the fixture's own and in the second round that of the previous
        // case.
        F.Exporter = calls;
        GMQTTExporter = std::move(exporter);
        auto* device = F.NewDevice("Remote", 1000);
        auto terminal = std::make_shared<TCommunicationTerminalKivMQTT>();
        terminal->Host = c.Host;
        terminal->Port = 1883;
        device->CommunicationTerminal = terminal;
        device->DataExportMQTT = true;
        device->ProceedDataExport();
        EXPECT_EQ(calls->Calls, c.Calls);
        EXPECT_EQ(calls->Taken().size(), c.Published);
    }
}

TEST_F(PollCycleTest, NotificationsAreEvaluatedInOrder) {
    auto* device = F.NewDevice("Boiler", 1000);
    for (int i = 0; i < 2; ++i) device->Notifications.push_back(std::make_unique<TCountingNotification>(device));
    device->ProceedNotifications();
    // Each rule counts its own evaluations, so 1 for both shows that none was skipped or evaluated
    // twice. The cast holds because the loop above added nothing but counting rules.
    for (auto& rule : device->Notifications) EXPECT_EQ(static_cast<TCountingNotification&>(*rule).Proceeded, 1);
}

TEST_F(PollCycleTest, ViewsAreUpdatedBeforeAndAfterEveryPoll) {
    auto* device = F.NewDevice("Boiler", 1000);
    TCountingDelegate view;
    device->VisualDelegates.push_back(&view);
    // One view hangs on two objects, so it counts the calls for the device and for its channel
    // together.
    device->Channels[0]->VisualDelegates.push_back(&view);
    Poll(device);
    // The device and its channel, at step 4 and at the end.
    EXPECT_EQ(view.Updates, 4);
    EXPECT_EQ(view.OutsideMainThread, 0);
    device->SynchronizedAttachVisualDelegates();
    EXPECT_EQ(view.Attached, 2);
    // For each object the view takes itself out of that object's list, so the lists shrink while
    // they are being worked through. The view is a local variable and the device outlives it, so
    // both lists have to be empty before the test returns.
    device->SynchronizedRemoveForeverVisualDelegates();
    EXPECT_TRUE(device->VisualDelegates.empty());
    EXPECT_TRUE(device->Channels[0]->VisualDelegates.empty());
}

TEST_F(PollCycleTest, PollInPartsEndsThePollWhateverItsViewsRaise) {
    // A view that raises when told to.
    struct TRaisingView : TCountingDelegate {
        void Update(IGUIDAble* object) override {
            // Counted before raising, so an update that raises still shows in Updates.
            TCountingDelegate::Update(object);
            if (Raise) throw Exception("view exploded");
        }
        bool Raise = false;
    };
    struct TCompanion : TDevice::IPollCompanion {
        void Prepare() override { ++Prepared; }
        void InMainThread() noexcept override {
            // A call from another thread adds 100, so the expected value of 1 proves both a single
            // call and the right thread.
            InMain += TThread::IsMainThread() ? 1 : 100;
        }
        int Prepared = 0;
        int InMain = 0;
    };
    struct TCase {
        const char* Name;
        bool FirstUpdateRaises;
        bool LastUpdateRaises;
        int Reads;
    };
    // Reads is 0 in the first case because a failure at the first update makes the poll skip the
    // read; a failure at the last update comes after the read and leaves it at 1.
    for (const TCase& c : {TCase{"first update raises", true, false, 0}, TCase{"last update raises", false, true, 1},
                           TCase{"nothing raises", false, false, 1}}) {
        SCOPED_TRACE(c.Name);
        auto* device = F.NewDevice("Boiler", 1000);
        // An error from an earlier poll, which BeginPoll has to clear before the views are shown
        // the new one.
        device->Error = true;
        device->ErrorString = "Old";
        TRaisingView view;
        device->VisualDelegates.push_back(&view);
        FClock.Advance(1000);
        ASSERT_FALSE(device->BeginPoll());
        EXPECT_TRUE(device->PollInProcess);
        EXPECT_TRUE(device->ErrorString.empty());
        view.Raise = c.FirstUpdateRaises;
        // The view's exception comes back as a value instead of being thrown. The caller has to
        // hand it to FinishPoll, which ends the poll before raising it.
        const std::exception_ptr failure = device->UpdateViewsAtPollStart(nullptr);
        EXPECT_EQ(bool(failure), c.FirstUpdateRaises);
        EXPECT_EQ(view.Updates, 1);
        TCompanion companion;
        view.Raise = c.LastUpdateRaises;
        bool raised = false;
        try {
            // Given a failure, FinishPoll leaves out the read, the last update and the companion,
            // but still closes the poll and then raises that failure. Without one it does all
            // three, and an exception from the last update comes out once the poll is closed.
            device->FinishPoll(failure, &companion);
        } catch (const std::exception& e) {
            raised = true;
            EXPECT_STREQ(e.what(), "view exploded");
        }
        EXPECT_EQ(raised, c.FirstUpdateRaises || c.LastUpdateRaises);
        EXPECT_EQ(device->Reads, c.Reads);
        EXPECT_FALSE(device->PollInProcess);
        // The clock has stood still since the Advance above, so the current whole second is the
        // one the poll recorded.
        EXPECT_EQ(device->LastPoll, NowUnixMsWholeSecond());
        EXPECT_TRUE(device->FirstPollEvent.WaitFor(0));
        // The companion goes with the last update, also when that update raised; a poll that
        // ended early has none.
        EXPECT_EQ(companion.Prepared, c.FirstUpdateRaises ? 0 : 1);
        EXPECT_EQ(companion.InMain, c.FirstUpdateRaises ? 0 : 1);
        EXPECT_EQ(view.Updates, c.FirstUpdateRaises ? 1 : 2);
        // The view dies with this round of the loop while the device stays in the fixture, so it
        // must be unhooked here.
        RemoveVisualDelegate(device, &view);
    }
}

}  // namespace
}  // namespace varno::test
