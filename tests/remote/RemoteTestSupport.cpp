/*
 * Plays the far side of a remote device inside the test process, either as a scripted socket
 * server or as the real TCP server object with a served device. The scripted server runs one
 * thread that takes connections in turn, reads a request and sends a copy of the script, so a test
 * can change the script or read the requests meanwhile. The recording interaction is written from
 * the task's thread and read by the test, with a mutex around its lists. The fixture installs
 * global hooks and the journal in SetUp, and TearDown has to take them down again before the
 * fixture goes. The row readers at the end open their own read-only connection to a device's
 * database.
 */
#include "tests/remote/RemoteTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "storage/SQLiteUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "tests/storage/JournalTestSupport.h"

namespace varno::test {

// --- Scripted server ---------------------------------------------------------------------------

TScriptedLineServer::TScriptedLineServer() {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Zero-initialised, so the port is 0 and the system picks a free one; getsockname reads it
    // back for Port().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(FListener, 8) != 0)
        throw std::runtime_error("scripted server: cannot listen");
    socklen_t length = sizeof address;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    // Started last, because Run uses the listener that is set up above.
    FThread = std::thread([this] { Run(); });
}

TScriptedLineServer::~TScriptedLineServer() {
    // Every loop of the thread checks this flag, with polls of 20 ms, so the join is short unless
    // a callback in the script blocks.
    FStop = true;
    if (FThread.joinable()) FThread.join();
    // Closed only after the join, so the thread never polls a descriptor that is already closed.
    close(FListener);
}

void TScriptedLineServer::Script(std::vector<TScriptStep> steps, bool holdOpen) {
    // A connection takes its copy of the script once its request has been read; a script set later
    // applies to the next one.
    std::lock_guard lock(FLock);
    FSteps = std::move(steps);
    FHoldOpen = holdOpen;
}

std::vector<std::string> TScriptedLineServer::Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

void TScriptedLineServer::Run() {
    while (!FStop) {
        pollfd p{FListener, POLLIN, 0};
        // The short timeout brings the loop back to FStop even when no client connects.
        if (poll(&p, 1, 20) <= 0) continue;
        const int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Served in this same thread: further clients wait in the listen queue until this
        // connection is done.
        Serve(fd);
        close(fd);
    }
}

void TScriptedLineServer::Serve(int fd) {
    // The request line, at most 5 s.
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!FStop && request.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        // Zero means the peer closed its end, a negative value an error. What has arrived so far
        // is still recorded as the request and answered.
        if (n <= 0) break;
        request.append(chunk, size_t(n));
    }
    std::vector<TScriptStep> steps;
    bool holdOpen = false;
    {
        std::lock_guard lock(FLock);
        FRequests.push_back(request);
        // Copied so that the lock is not held through the delays and sends below, which may take
        // seconds.
        steps = FSteps;
        holdOpen = FHoldOpen;
    }
    // Delays are slept in slices so that FStop can cut them short; a DelayMs of 25 takes three
    // slices, about 30 ms.
    for (const auto& step : steps) {
        // The peer's own pace; bounded by the script.
        for (int waited = 0; waited < step.DelayMs && !FStop; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Skipped when the step has no Ready. Otherwise it is asked every 5 ms, up to 2000 times,
        // and after that the text is sent even if it never held.
        for (int waited = 0; step.Ready && !step.Ready() && waited < 10000 && !FStop; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // MSG_NOSIGNAL turns a vanished client into an error return; without it SIGPIPE could end
        // the whole test process.
        if (send(fd, step.Text.data(), step.Text.size(), MSG_NOSIGNAL) < 0) return;
    }
    // Returning lets Run close the socket, which the client sees as the end of the answer.
    if (!holdOpen) return;
    // Silent until the test ends or the client goes away.
    while (!FStop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char chunk[4096];
        // Further bytes are read and dropped, so that a close by the client can be noticed. Only a
        // connection held open is counted this way.
        if (recv(fd, chunk, sizeof chunk, 0) <= 0) {
            ++FClosedByPeer;
            return;
        }
    }
}

std::string Line(const std::string& json) { return json + "\r\n"; }

// --- Interaction -------------------------------------------------------------------------------

void TRecordingInteraction::TProgress::UpdateProgress(const std::string& text, float position) {
    // The cast drops the fraction: 0.9 is recorded as 0, which matters to a CancelWhen that
    // compares positions.
    const TUpdate update{text, int(position)};
    {
        std::lock_guard lock(FOwner.FLock);
        FOwner.FUpdates.push_back(update);
    }
    // Called after the lock is released, so the callback may block or call Updates() without a
    // deadlock. Cancelled is only ever raised here, so a later progress window starts cancelled
    // unless the test resets it.
    if (FOwner.CancelWhen && FOwner.CancelWhen(update)) FOwner.Cancelled = true;
}

void TRecordingInteraction::ShowMessage(const std::string& text) {
    std::lock_guard lock(FLock);
    FMessages.push_back(text);
}

std::unique_ptr<IProgress> TRecordingInteraction::CreateProgress(const std::string& caption, const std::string&, bool,
                                                                 float) {
    // Raised here and lowered in the destructor below, so zero after a task means that each
    // progress object was released.
    ++OpenProgressWindows;
    ProgressCaption = caption;
    struct TCounted : TProgress {
        TCounted(TRecordingInteraction& owner) : TProgress(owner), Owner(owner) {}
        ~TCounted() override { --Owner.OpenProgressWindows; }
        // A reference of its own, since FOwner is private to TProgress. The interaction must
        // outlive the progress objects it hands out.
        TRecordingInteraction& Owner;
    };
    return std::make_unique<TCounted>(*this);
}

bool TRecordingInteraction::InputDateTimePeriod(const std::string& caption, const std::string&, int64_t& start,
                                                int64_t& end) {
    // Recorded before the answer, so a refused dialog also shows what it was opened with; on
    // refusal start and end stay as they came.
    PeriodCaption = caption;
    OfferedStart = start;
    OfferedEnd = end;
    if (!AcceptPeriod) return false;
    start = PeriodStart;
    end = PeriodEnd;
    return true;
}

std::vector<std::string> TRecordingInteraction::Messages() const {
    std::lock_guard lock(FLock);
    return FMessages;
}

std::vector<TRecordingInteraction::TUpdate> TRecordingInteraction::Updates() const {
    std::lock_guard lock(FLock);
    return FUpdates;
}

// --- Copy of the system ------------------------------------------------------------------------

void TRemoteCopyTest::SetUp() {
    RegisterRemoteTestUnits();
    TServicesTest::SetUp();
    UseEnglish();
    GJournal = std::make_unique<TJournal>();
    // Set before the journal is initialised, so entries are collected from its start. The callback
    // captures the fixture, which is why TearDown destroys the journal.
    GJournal->SetJournalEventCallback([this](const TJournalEntry& entry) {
        std::lock_guard lock(FEntriesLock);
        FEntries.push_back(entry.Text);
    });
    GJournal->InitializeJournal();
    SetUserInteraction(&FInteraction);

    FSource = AddDevice(CSourceDevice, "Котёл", CSourceTechNumber);
    FSource->Polled = true;
    auto* a = FSource->AddChannel("Вход", StringToGUID(CChannelA));
    // The first GUID group serves as the id: {00000A11-...} is found by SourceParameter(0xA11).
    FSource->AddDouble(a, "Температура", 1, StringToGUID("{00000A11-0000-4000-8000-000000000001}"));
    FSource->AddInteger(a, "Счёт", StringToGUID("{00000A12-0000-4000-8000-000000000002}"));
    FSource->AddDouble(a, "Давление", 2, StringToGUID("{00000A13-0000-4000-8000-000000000003}"));
    auto* b = FSource->AddChannel("Выход", StringToGUID(CChannelB));
    FSource->AddDouble(b, "Влажность", 1, StringToGUID("{00000B21-0000-4000-8000-000000000004}"));
    FSource->AddInteger(b, "Импульсы", StringToGUID("{00000B22-0000-4000-8000-000000000005}"));
    FSource->AddDouble(b, "Расход", 3, StringToGUID("{00000B23-0000-4000-8000-000000000006}"));
    // The static casts below are unchecked and must match the AddDouble and AddInteger calls
    // above.
    auto* temperature = static_cast<TMeasuredDoubleParameter*>(SourceParameter(0xA11));
    temperature->Symbol = "T";
    temperature->Units = "°C";
    temperature->Description = "Температура воды";
    temperature->Value = 21.5;
    static_cast<TMeasuredIntegerParameter*>(SourceParameter(0xA12))->Value = 42;
    static_cast<TMeasuredDoubleParameter*>(SourceParameter(0xA13))->Value = 101.25;
    static_cast<TMeasuredDoubleParameter*>(SourceParameter(0xB21))->Value = 55.5;
    static_cast<TMeasuredIntegerParameter*>(SourceParameter(0xB22))->Value = -7;
    static_cast<TMeasuredDoubleParameter*>(SourceParameter(0xB23))->Value = 0.125;
    FSource->Poll(1'765'700'000'000);

    // Port 0 asks for a free port, so tests can run side by side; NewTCPRemote reads the real one
    // from Port().
    FServer = std::make_unique<TTCPServer>(0, "127.0.0.1");
    FServer->FullAccess = true;
    FServer->ShouldBeActive = true;
    FServer->Activate();
    // A fatal failure in SetUp makes GoogleTest skip the test body, but TearDown still runs.
    ASSERT_TRUE(FServer->Active());
}

void TRemoteCopyTest::TearDown() {
    // The server goes first, while the journal and the served device it may use still exist.
    FServer.reset();
    SetUserInteraction(nullptr);
    TDevice::FAnonymousThreadTerminated = nullptr;
    GJournal.reset();
    // Runs calls still waiting for the main thread before the base fixture takes its services
    // down.
    TThread::CheckSynchronize(0);
    TServicesTest::TearDown();
}

std::unique_ptr<TDeviceKivRemote> TRemoteCopyTest::NewRemote(std::shared_ptr<TCommunicationTerminal> terminal) {
    auto device = TDevice::Create<TDeviceKivRemote>();
    device->Name = "Удалённый котёл";
    device->TechNumber = "R-1";
    device->PollPeriod = 1000;
    device->CommunicationTerminal = std::move(terminal);
    device->BuildDevice();
    return device;
}

std::unique_ptr<TDeviceKivRemote> TRemoteCopyTest::NewTCPRemote(const std::string& techNumber) {
    auto terminal = std::make_shared<TCommunicationTerminalKivEthernet>();
    terminal->Host = "127.0.0.1";
    terminal->Port = FServer->Port();
    // This number names the device to read on the server; the remote's own TechNumber, "R-1", is
    // separate.
    terminal->TechNumber = techNumber;
    terminal->ReadTimeout = std::chrono::milliseconds(2000);
    return NewRemote(terminal);
}

void TRemoteCopyTest::Poll(TDevice& device) {
    // Held for the whole of PollDevice, as the declaration promises of the polling thread.
    TDeviceLock lock(device);
    device.PollDevice();
}

TParameter* TRemoteCopyTest::SourceParameter(uint32_t id) const {
    for (auto* parameter : FSource->Parameters())
        if (parameter->GUID().D1 == id) return parameter;
    // SetUp uses the result without a check, so an id passed there must belong to a parameter
    // added before.
    return nullptr;
}

bool TRemoteCopyTest::JournalSettled() {
    // The order matters: an entry that has left the journal's queue may still wait for the main
    // thread. So the second wait follows, until a 20 ms look finds nothing to run. False means
    // that one of the two timed out.
    return PumpUntil([] { return GJournal->QueuedCount() == 0; }) &&
           PumpUntil([] { return !TThread::CheckSynchronize(20); });
}

std::vector<std::string> TRemoteCopyTest::JournalTexts() {
    std::lock_guard lock(FEntriesLock);
    return FEntries;
}

// --- Stored rows -------------------------------------------------------------------------------

std::vector<TStoredValueRow> StoredValueRows(const TDevice& device, const std::vector<TParameter*>& parameters) {
    TSQLiteConnection connection;
    // A connection of its own sees only committed rows, which is what the cancel tests depend on.
    // Read-only mode also does not create a missing file.
    connection.Open(device.DatabaseFile(), {}, SQLITE_OPEN_READONLY);
    std::string columns = "[DataDateTime], [DataSource]";
    // Each pointer is dereferenced, so a parameter that was not found must not be passed. Without
    // parameters only the two fixed columns are selected.
    for (auto* parameter : parameters) columns += Format(", [%s]", parameter->GetMeasureFieldName());
    // The rowid settles the order of rows with equal times, so duplicates come back in a stable
    // order.
    TSQLiteStatement select(connection, Format("SELECT %s FROM [STATISTIC] ORDER BY [DataDateTime], rowid", columns));
    std::vector<TStoredValueRow> rows;
    while (select.Step()) {
        TStoredValueRow row{select.ColumnInt64(0), select.ColumnInt64(1), {}};
        // Measure columns follow the two fixed ones, so parameter i is column 2 + i. The explicit
        // NULL keeps a missing value apart from an empty text.
        for (int i = 0; i < int(parameters.size()); ++i)
            row.Values.push_back(select.ColumnIsNull(2 + i) ? "NULL" : select.ColumnText(2 + i));
        rows.push_back(std::move(row));
    }
    return rows;
}

bool StatisticTableExists(const TDevice& device) {
    TSQLiteConnection connection;
    connection.Open(device.DatabaseFile(), {}, SQLITE_OPEN_READONLY);
    return connection.TableExists("STATISTIC");
}

}  // namespace varno::test
