// The serial thermoanemometers ZOF-6-01 and ZOF-6-04 against their simulated instruments on
// socat pseudo-terminals: the poll with its sensor flags, the ZOF-6-01's stored-points readout
// and clearing through its menu with a user that records progress and text windows, and both
// models polled by the service program.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "drivers/tft/DeviceZOF601Unit.h"
#include "drivers/tft/DeviceZOF604Unit.h"
#include "exchange/ExchangeLockUnit.h"
#include "tests/drivers/LoggerMeterTestSupport.h"
#include "tests/drivers/ServiceProcessSupport.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoSerialSimulator.h"
#include "tests/sim/VarnoTFTModels.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// The scripted user, also recording the progress positions and the text windows it is shown.
class TReadoutUser : public TScriptedUser {
public:
    struct TMemo {
        std::string Caption, Text;
        bool WordWrap;
    };
    // The progress window handed to the readout. It refers to its owner, so the user must outlive
    // it.
    class TPositions : public IProgress {
    public:
        explicit TPositions(TReadoutUser& owner) : FOwner(owner) {}
        // Counting down in the destructor lets a test see that the window was closed on every way
        // out of a readout, including a failure or a cancel.
        ~TPositions() override { --FOwner.OpenWindows; }
        // The readout runs in its own thread, so positions are appended under the lock that
        // PositionsCopy takes.
        void UpdateProgress(const std::string&, float position) override {
            std::lock_guard guard(FOwner.FLock);
            FOwner.Positions.push_back(position);
        }
        void UpdateIndicator(const std::string&) override {}
        bool Cancelled() const override { return FOwner.Cancel; }

    private:
        TReadoutUser& FOwner;
    };

    // Memos and Windows are filled without the lock; tests look at them after WaitForTasks has
    // seen the task end.
    std::vector<TMemo> Memos;
    std::vector<float> Positions;
    std::vector<std::tuple<std::string, std::string, bool, float>> Windows;  // caption, text, cancel, maximum
    std::atomic<int> OpenWindows{0};
    // Set before a readout starts, it makes the readout find itself cancelled at its first check.
    std::atomic<bool> Cancel{false};

    std::unique_ptr<IProgress> CreateProgress(const std::string& caption, const std::string& text, bool cancelVisible,
                                              float maximum) override {
        Windows.emplace_back(caption, text, cancelVisible, maximum);
        ++OpenWindows;
        return std::make_unique<TPositions>(*this);
    }
    void ShowMemo(const std::string& caption, const std::string& text, bool wordWrap) override {
        Memos.push_back({caption, text, wordWrap});
    }
    std::vector<float> PositionsCopy() {
        std::lock_guard guard(FLock);
        return Positions;
    }

private:
    std::mutex FLock;
};

// Splits text whose lines each end with a line break. "a\nb\n" gives two lines and leaves start at
// the end of the text; in "a\nb" the tail "b" is not returned and the expectation fails. Empty
// text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every line ends with a line break";
    return lines;
}

// Connect has to run before a test uses Device, Memory or Terminal. Errors arrive by two ways:
// those of a menu handler on the test's thread in Handled, those of a background task in Failures.
class ZOF6SerialTest : public LoggerMeterTest {
protected:
    void SetUp() override {
        LoggerMeterTest::SetUp();
        SetUserInteraction(&User);
        ApplicationException() = [this](const std::exception& e) { Handled.push_back(e.what()); };
        // Runs for each ended task, successful ones too, which add an empty message. Failures[n]
        // therefore belongs to task n + 1. Ended is raised last, so the message is in place once
        // WaitForTasks sees the new count.
        TDevice::FAnonymousThreadTerminated = [this](TThread& thread) {
            Failures.push_back(thread.FatalExceptionMessage());
            ++Ended;
        };
    }
    void TearDown() override {
        // The hook is static and captures this fixture, so it must not remain after the test.
        TDevice::FAnonymousThreadTerminated = nullptr;
        Device.reset();
        if (Sim) Sim->Stop();
        // The name of the lock file is derived from the port, so it is removed while Pair still
        // exists.
        if (Pair) ::unlink(ExchangeLockFilePath(Pair->PortA()).c_str());
        LoggerMeterTest::TearDown();
    }

    // The model's simulated instrument on a pty and a device built from its row on the other end.
    template <typename T>
    T* Connect(const std::string& row) {
        // A test may connect several models in turn. The previous device goes first, then the
        // simulator, the lock file and the pty pair, so that nothing keeps using a port that has
        // been closed.
        Device.reset();
        if (Sim) Sim->Stop();
        Sim.reset();
        if (Pair) ::unlink(ExchangeLockFilePath(Pair->PortA()).c_str());
        Pair.reset();
        Pair = std::make_unique<TSocatPair>(Folder.Path());
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a pointer. Callers check the result themselves.
        EXPECT_TRUE(Pair->Ok());
        Memory = MakeTFTMemory(row, row + " 12345678 r1.00");
        // The simulator answers on port B; the device's terminal opens port A.
        Sim = std::make_unique<TVarnoSerialSimulator>(Pair->PortB());
        Sim->AttachMemory(Memory);
        EXPECT_TRUE(Sim->Start());
        Terminal = std::make_shared<TLoggedTerminal<TCommunicationTerminalVarnoCOM>>();
        Terminal->Port = Pair->PortA();
        Terminal->Address = 1;
        return Build<T>(row, Terminal);
    }
    // Count is the total of tasks ended since the test began, not the number still to come: the
    // third readout of a test waits for 3. The loop keeps calling CheckSynchronize because the
    // test's thread has to run what the tasks synchronise to it. After 30 seconds it gives up and
    // returns false.
    bool WaitForTasks(int count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (Ended < count && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(10);
        return Ended >= count;
    }
    // Stored points 1.00, 1.25, 1.50, ... m/s.
    void StorePoints(uint8_t count) {
        // The count is a byte of its own, separate from the points. The points are 4-byte floats
        // in a row from I:107E, so 40 of them fill 160 bytes, and the last one is 1 + 0.25 × 39 =
        // 10.75. Steps of a quarter are exact in a float, so the texts compare without rounding
        // doubts.
        Memory->SetU8('R', 0x1A, count);
        for (uint32_t i = 0; i < count; ++i) Memory->SetF32('I', 0x107E + 4 * i, 1.0f + 0.25f * float(i));
    }
    // Finds an item by its caption in the current language, or returns null. Needs a connected
    // device.
    TMenuItem* MenuItem(const std::string& caption) const {
        for (const auto& item : Device->DeviceControlPopupMenu->Items)
            if (item->Caption == caption) return item.get();
        return nullptr;
    }

    std::unique_ptr<TSocatPair> Pair;
    std::unique_ptr<TVarnoSerialSimulator> Sim;
    TVarnoInstrumentMemoryPtr Memory;
    std::shared_ptr<TLoggedTerminal<TCommunicationTerminalVarnoCOM>> Terminal;
    TReadoutUser User;
    std::vector<std::string> Handled;
    std::vector<std::string> Failures;
    std::atomic<int> Ended{0};
};

TEST_F(ZOF6SerialTest, SensorFlagsFailTheirParameters) {
    for (const std::string row : {"ЗОФ-6-01", "ЗОФ-6-04"}) {
        auto* device = Connect<TVarnoDevice>(row);
        ASSERT_NE(device, nullptr) << row;
        EXPECT_TRUE(device->Initialized);
        EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"V@0", "T@4"}));
        Memory->SetF32('R', 0, 4.5f);
        Memory->SetF32('R', 4, 18.5f);
        // Bit 0 fails the temperature, bit 1 the velocity and bit 2 both. The case without flags
        // has to stay last, since the values are checked after the loop and must come from a poll
        // without faults.
        for (const auto& [flags, velocityFailed, temperatureFailed] :
             std::vector<std::tuple<uint8_t, bool, bool>>{{0x04, true, true}, {0x01, false, true},
                                                         {0x02, true, false}, {0x00, false, false}}) {
            // Without this a parameter could still carry the error of the previous case.
            device->DropErrors();
            Terminal->Log.clear();
            Memory->SetU8('R', 0x1B, flags);
            ASSERT_TRUE(device->ReadDevice()) << row;
            // One request takes both floats, a second one the flag byte.
            EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"R:0(8)", "R:1B(1)"}));
            auto* velocity = device->Parameters()[0];
            auto* temperature = device->Parameters()[1];
            EXPECT_EQ(velocity->Error, velocityFailed) << row << int(flags);
            EXPECT_EQ(temperature->Error, temperatureFailed) << row << int(flags);
            if (temperatureFailed) {
                EXPECT_EQ(temperature->ErrorString, "Сенсор неисправен!");
            }
            // A failed sensor is an error of its parameter only: the poll returns true and the
            // device reports nothing.
            EXPECT_EQ(device->ErrorString, "");
        }
        EXPECT_DOUBLE_EQ(DoubleValue(device->Parameters()[0]), 4.5);
        EXPECT_DOUBLE_EQ(DoubleValue(device->Parameters()[1]), 18.5);
    }
}

TEST_F(ZOF6SerialTest, MenusOfTheTwoModels) {
    ASSERT_NE(Connect<TDeviceZOF604>("ЗОФ-6-04"), nullptr);
    // The ZOF-6-04 offers no stored-points commands, so its menu stays empty.
    EXPECT_TRUE(Device->DeviceControlPopupMenu->Items.empty());
    ASSERT_NE(Connect<TDeviceZOF601>("ЗОФ-6-01"), nullptr);
    std::vector<std::pair<std::string, int>> items;
    for (const auto& item : Device->DeviceControlPopupMenu->Items) items.emplace_back(item->Caption, item->ImageIndex);
    EXPECT_EQ(items, (std::vector<std::pair<std::string, int>>{
                         {"Прочитать данные ручной статистики из внутренней памяти прибора", 13},
                         {"-", -1},
                         {"Очистить данные ручной статистики во внутренней памяти прибора", 10}}));
}

TEST_F(ZOF6SerialTest, FortyPointsAreReadInABlockAndARestAndShownAsText) {
    auto* device = Connect<TDeviceZOF601>("ЗОФ-6-01");
    ASSERT_NE(device, nullptr);
    StorePoints(40);
    Terminal->Log.clear();
    // The answer must be queued before the click, because the handler asks for confirmation before
    // it starts the task.
    User.ConfirmAnswers = {true};
    MenuItem(_RSExtractStore())->OnClick();
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    EXPECT_EQ(User.Confirmations,
              std::vector<std::string>{"Прочитать данные ручной статистики из внутренней памяти прибора?"});
    // The readout takes the count, then two bytes at the start of the points, then the points
    // themselves: 40 × 4 = 160 bytes as 128 and 32, the second block at 0x107E + 0x80 = 0x10FE.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"R:1A(1)", "I:107E(2)", "I:107E(128)", "I:10FE(32)"}));
    // After the first block 128 of 160 bytes are in, which is 80 percent.
    EXPECT_EQ(User.PositionsCopy(), (std::vector<float>{0, 80, 100}));
    ASSERT_EQ(User.Windows.size(), 1u);
    EXPECT_EQ(User.Windows[0], std::make_tuple(std::string("ЗОФ-6-01"), std::string("Загрузка данных..."), true, 100.0f));
    EXPECT_EQ(User.OpenWindows, 0);
    ASSERT_EQ(User.Memos.size(), 1u);
    EXPECT_EQ(User.Memos[0].Caption, "Данные ручной статистики");
    EXPECT_FALSE(User.Memos[0].WordWrap);
    const auto lines = Lines(User.Memos[0].Text);
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines[0], "Точка №1 1.00 м/с");
    EXPECT_EQ(lines[1], "Точка №2 1.25 м/с");
    EXPECT_EQ(lines[39], "Точка №40 10.75 м/с");
    // The points are shown, not stored.
    EXPECT_TRUE(Stored().empty());
}

TEST_F(ZOF6SerialTest, ThreePointsTakeTheVelocityDecimals) {
    auto* device = Connect<TDeviceZOF601>("ЗОФ-6-01");
    ASSERT_NE(device, nullptr);
    StorePoints(3);
    // The lines take their number format from the velocity parameter, so 1.25 has to appear as
    // 1.250.
    dynamic_cast<TVarnoDoubleParameter*>(device->Parameters()[0])->Decimal = 3;
    Terminal->Log.clear();
    User.ConfirmAnswers = {true};
    device->ExtractStoreMenuItemOnClick();
    ASSERT_TRUE(WaitForTasks(1));
    // Three points are 12 bytes and fit one block, so the progress goes straight from 0 to 100.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"R:1A(1)", "I:107E(2)", "I:107E(12)"}));
    EXPECT_EQ(User.PositionsCopy(), (std::vector<float>{0, 100}));
    ASSERT_EQ(User.Memos.size(), 1u);
    EXPECT_EQ(Lines(User.Memos[0].Text),
              (std::vector<std::string>{"Точка №1 1.000 м/с", "Точка №2 1.250 м/с", "Точка №3 1.500 м/с"}));

    // Without the velocity parameter the lines have 2 decimals; English texts in English.
    device->Channels[0]->Parameters.erase(device->Channels[0]->Parameters.begin());
    UseEnglish();
    User.ConfirmAnswers = {true};
    device->ExtractStoreMenuItemOnClick();
    // Two, as the first readout of this test is still counted.
    ASSERT_TRUE(WaitForTasks(2));
    ASSERT_EQ(User.Memos.size(), 2u);
    EXPECT_EQ(User.Memos[1].Caption, "Device manually stored statistics");
    EXPECT_EQ(Lines(User.Memos[1].Text)[2], "Point №3 1.50 m/s");
}

TEST_F(ZOF6SerialTest, EmptyStoreCancelAndNoEndWithoutAText) {
    auto* device = Connect<TDeviceZOF601>("ЗОФ-6-01");
    ASSERT_NE(device, nullptr);
    // A count of zero ends the task with a message of its own and shows no text window.
    StorePoints(0);
    User.ConfirmAnswers = {true};
    device->ExtractStoreMenuItemOnClick();
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{"Внутренняя память прибора не содержит данных ручной статистики!"});
    EXPECT_TRUE(User.Memos.empty());
    EXPECT_EQ(User.OpenWindows, 0);

    StorePoints(40);
    User.Cancel = true;
    Terminal->Log.clear();
    User.ConfirmAnswers = {true};
    device->ExtractStoreMenuItemOnClick();
    ASSERT_TRUE(WaitForTasks(2));
    EXPECT_EQ(Failures[1], "Процесс чтения данных ручной статистики из внутренней памяти прерван пользователем!");
    // The cancel is noticed before the first block of points: only the count and the two-byte read
    // have gone out.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"R:1A(1)", "I:107E(2)"}));
    EXPECT_TRUE(User.Memos.empty());
    EXPECT_EQ(User.OpenWindows, 0);

    // Answered No: no task, no transfer.
    User.Cancel = false;
    Terminal->Log.clear();
    User.ConfirmAnswers = {false};
    device->ExtractStoreMenuItemOnClick();
    // Gives a wrongly started task a moment to report itself before the count is checked.
    TThread::CheckSynchronize(50);
    EXPECT_EQ(Ended, 2);
    EXPECT_TRUE(Terminal->Log.empty());

    // A dead line: the read fails.
    Sim->SetFault(TSerialFault::Silence);
    User.ConfirmAnswers = {true};
    device->ExtractStoreMenuItemOnClick();
    ASSERT_TRUE(WaitForTasks(3));
    // A silent line gives the general read error, distinct from the texts for an empty store and
    // for a cancel.
    EXPECT_EQ(Failures[2], "Ошибка чтения данных ручной статистики из внутренней памяти прибора!");
    EXPECT_TRUE(User.Memos.empty());
}

TEST_F(ZOF6SerialTest, ClearingThePointsWritesTheCountWithoutAClock) {
    auto* device = Connect<TDeviceZOF601>("ЗОФ-6-01");
    ASSERT_NE(device, nullptr);
    StorePoints(5);
    Terminal->Log.clear();
    User.ConfirmAnswers = {true};
    // Clearing runs within the click, without a task, so nothing is waited for and an exception
    // would land in Handled.
    MenuItem(_RSResetStore())->OnClick();
    EXPECT_TRUE(Handled.empty()) << (Handled.empty() ? "" : Handled[0]);
    // A single byte is written: with the count at zero the store is empty, and the points
    // themselves are left as they are.
    EXPECT_EQ(Terminal->Log, std::vector<std::string>{"W R:1A(1)"});
    EXPECT_EQ(Memory->Get('R', 0x1A, 1), std::vector<uint8_t>{0});
    EXPECT_EQ(User.Messages, std::vector<std::string>{"Внутренняя память ручной статистики прибора успешно очищена"});

    // The instrument now refuses the write, and the handler's exception must reach the
    // application's handler instead of a success message.
    Sim->SetFault(TSerialFault::Refuse);
    User.ConfirmAnswers = {true};
    MenuItem(_RSResetStore())->OnClick();
    EXPECT_EQ(Handled, std::vector<std::string>{"Ошибка очистки внутренней памяти ручной статистики прибора!"});
}

// --- The service program -------------------------------------------------------------------------

TEST(ZOF6DaemonTest, ServicePollsBothSerialModels) {
    // This test has no fixture, so it registers the units and the driver classes itself.
    InitializeProgramUnits();
    RegisterDriverClasses();
    // Shared by the test and the service process. Declared first, it is destroyed after everything
    // that uses it.
    TPortableFolder folder;
    struct TInstrument {
        std::string Row;
        std::unique_ptr<TSocatPair> Pair;
        TVarnoInstrumentMemoryPtr Memory;
        std::unique_ptr<TVarnoSerialSimulator> Sim;
        // The device object lives only within the set-up loop, so the database path and the query
        // are kept here for the polling below.
        std::string Database;
        std::string Select;  // the first row: data source, then each value or its comment
    };
    std::vector<TInstrument> instruments(2);
    instruments[0].Row = "ЗОФ-6-01";
    instruments[1].Row = "ЗОФ-6-04";
    for (size_t i = 0; i < instruments.size(); ++i) {
        TInstrument& instrument = instruments[i];
        instrument.Pair = std::make_unique<TSocatPair>(folder.Path(), "tty" + std::to_string(i));
        ASSERT_TRUE(instrument.Pair->Ok());
        instrument.Memory = MakeTFTMemory(instrument.Row, instrument.Row + " 12345678 r1.00");
        // The velocities differ, 3.5 and 4.5, so rows mixed up between the two devices would be
        // noticed.
        instrument.Memory->SetF32('R', 0, 3.5f + float(i));
        instrument.Memory->SetF32('R', 4, 21.5f);
        instrument.Memory->SetU8('R', 0x1B, i == 1 ? 0x01 : 0x00);  // the ZOF-6-04's temperature failed
        instrument.Sim = std::make_unique<TVarnoSerialSimulator>(instrument.Pair->PortB());
        instrument.Sim->AttachMemory(instrument.Memory);
        ASSERT_TRUE(instrument.Sim->Start());
        std::unique_ptr<TDevice> device;
        if (i == 0)
            device = TDevice::Create<TDeviceZOF601>();
        else
            device = TDevice::Create<TDeviceZOF604>();
        device->Name = instrument.Row;
        device->TechNumber = "1234567" + std::to_string(i);
        auto com = std::make_shared<TCommunicationTerminalVarnoCOM>();
        com->Port = instrument.Pair->PortA();
        com->Address = 1;
        device->CommunicationTerminal = com;
        // Builds the parameters before saving; the query below also needs them for its column
        // names.
        device->BuildDevice({});
        device->Autostart = true;
        device->Active = true;
        device->PollPeriod = 1000;
        device->WriteStatistic = true;
        // The service is a separate process and learns of the device only from what is saved here,
        // so this comes before its start.
        TDevice::SaveDevice(*device);
        instrument.Database = device->DatabaseFile();
        instrument.Select = "SELECT DataSource";
        for (auto* p : device->Parameters())
            instrument.Select += ", COALESCE(\"" + p->MeasureFieldName() + "\", \"" + p->CommentFieldName() + "\", '')";
        // Ordered by time with a limit of one, the query returns the earliest row however many
        // polls have followed.
        instrument.Select += " FROM STATISTIC ORDER BY DataDateTime LIMIT 1";
    }

    TServiceProcess service(folder.Path());
    service.Start();
    // Bounded wait for a polled row of each device: (velocity, temperature or its comment).
    std::vector<std::vector<std::string>> rows(instruments.size());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto done = [&] { return std::all_of(rows.begin(), rows.end(), [](const auto& r) { return !r.empty(); }); };
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        for (size_t i = 0; i < instruments.size(); ++i) {
            // A device whose row was already read is left alone while the other is awaited.
            if (!rows[i].empty()) continue;
            try {
                TSQLiteConnection connection;
                connection.Open(instruments[i].Database);
                TSQLiteStatement query(connection, instruments[i].Select);
                if (query.Step()) {
                    rows[i].push_back(query.ColumnText(0));
                    for (int c = 1; c < query.ColumnCount(); ++c) rows[i].push_back(query.ColumnText(c));
                }
            } catch (const std::exception&) {
                // The service may be creating the file right now.
            }
        }
    }
    // Stopping the service and cleaning up come before the ASSERT, which would leave the function
    // and skip them if a row never came.
    EXPECT_EQ(service.Stop(), 0);
    for (auto& instrument : instruments) {
        instrument.Sim->Stop();
        ::unlink(ExchangeLockFilePath(instrument.Pair->PortA()).c_str());
    }
    ASSERT_TRUE(done());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"0", "3.5", "21.5"}));
    // The failed temperature has no measure, so COALESCE falls through to its comment.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"0", "4.5", "Сенсор неисправен!"}));
    const auto requests = instruments[1].Sim->Requests();
    // Guards the index below, which would otherwise reach past the end of a short list.
    ASSERT_GE(requests.size(), 3u);
    // The second request is the values block, the same 8-byte read at address 0 that the fixture's
    // terminal logs as R:0(8). Only the first 13 characters are compared; whatever follows them is
    // not checked.
    EXPECT_EQ(requests[1].substr(0, 13), "$0001RR000008");
}

}  // namespace
}  // namespace varno::test
