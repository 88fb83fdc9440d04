// The service program as a process: PID file, signals, journal entries, adopted devices, the
// TCP port, failures at start, and notifications of a silent instrument.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "notifications/CommandLineNotificationUnit.h"
#include "notifications/EmailNotificationUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "notifications/TelegramNotificationUnit.h"
#include "notifications/ViberNotificationUnit.h"
#include "notifications/clients/TelegramClientUnit.h"
#include "notifications/clients/ViberClientUnit.h"
#include "tests/sim/HTTPSCapture.h"
#include "notifications/SoundNotificationUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "tests/notifications/RecorderFixture.h"
#include "tests/sim/SMTPPeers.h"
#include "views/JournalFrameUnit.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoSerialSimulator.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TempFolder.h"
#include "tests/daemon/DaemonProcess.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Library as an LD_PRELOAD list for the service. A sanitizer build's runtime must come first among
// the libraries the service loads; the service is built as this test is, so the runtime this
// process runs on is the one to put before it.
std::string PreloadAfterSanitizerRuntime(const std::string& library) {
    // Each line of /proc/self/maps that maps a file ends with its path, so the text from the first
    // slash on is the path. The first sanitizer line gives "<path of libasan>:<library>"; a
    // process without that runtime gets the library alone.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto path = line.find('/');
        if (path != std::string::npos && line.find("/libasan.so", path) != std::string::npos)
            return line.substr(path) + ":" + library;
    }
    return library;
}

// Gives bare file names, not paths, and does not descend into subfolders. A folder that does not
// exist gives an empty list, so callers can poll for files before the service has made the folder.
// The order is whatever the file system returns.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> out;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
}

// One connection for one request. A refused connection or a silent peer gives an empty string
// instead of a failure, which lets a test call this repeatedly until the service answers.
std::string Exchange(uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // The limit holds for each recv, not for the whole answer: three seconds without data end
        // the loop, and whatever came before is returned.
        timeval timeout{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[4096];
        // TCP may deliver the answer in several pieces, so reading goes on until a line feed has
        // arrived. The line feed stays in the result, which is why the expected ping answer ends
        // with it.
        while (answer.find('\n') == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

TEST(KivDaemon, PidFileSignalsAndJournal) {
    TTempFolder folder;
    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    EXPECT_EQ(ReadAll(folder.File("kivd.pid")), std::to_string(daemon.Pid()));
    daemon.Signal(SIGHUP);
    // The default action of SIGHUP ends a process. Still running after this pause means that the
    // service handles or ignores the signal, and the empty output below that it says nothing about
    // it.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(daemon.Running());
    EXPECT_EQ(daemon.Output(), "");
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(), 0);
    EXPECT_EQ(daemon.Output(), "Завершение работы...\n");
    // Read after the exit, so that the stop entry is already in the journal and can be checked as
    // the last one.
    const auto messages = Lines(daemon.JournalMessages());
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), "Служба запущена");
    EXPECT_EQ(messages.back(), "Служба остановлена");
}

// A fresh portable start makes the journal with large pages in write-ahead mode, and the service
// stops cleanly every time it is asked to.
TEST(KivDaemon, FreshJournalAndRepeatedCleanStops) {
    // The folder lives outside the loop while the process object is made anew in it, so the second
    // and third run open the journal that the first one created.
    TTempFolder folder;
    for (int run = 0; run < 3; ++run) {
        TDaemonProcess daemon(folder);
        daemon.Start();
        // This run's start entry: the journal keeps those of the runs before.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const auto lines = Lines(daemon.JournalMessages());
                // WaitStarted would be satisfied at once by an entry of an earlier run, so the
                // entries are counted: in the third run, run is 2 and three of them are needed.
                return std::count(lines.begin(), lines.end(), "Служба запущена") == run + 1;
            },
            60s))
            << daemon.Output();
        daemon.Signal(SIGTERM);
        EXPECT_EQ(daemon.WaitExit(), 0) << run;
        EXPECT_EQ(daemon.Output(), "Завершение работы...\n") << run;
    }
    // Page size and write-ahead mode are stored in the database file itself, so a separate sqlite3
    // process can read them after the service has gone.
    const std::string db = folder.Path() + "/varnoscopia/databases/journal.sqlite3";
    EXPECT_EQ(RunCommand("sqlite3 '" + db + "' 'PRAGMA page_size; PRAGMA journal_mode'"), "32768\nwal\n");
}

TEST(KivDaemon, DevicesWithoutAWindowAreAdoptedOnce) {
    TTempFolder folder;
    // Only the device files are copied and no tree file, so no window refers to the devices when
    // the service starts. It has to create a tree to hold them, and exactly one.
    fs::create_directories(folder.File("varnoscopia/devices"));
    for (const auto& entry : fs::directory_iterator(std::string(DEMO_CONFIG_PATH) + "/devices"))
        fs::copy_file(entry.path(), folder.File("varnoscopia/devices/" + entry.path().filename().string()));
    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    daemon.Signal(SIGINT);
    EXPECT_EQ(daemon.WaitExit(), 0);
    const auto trees = FilesIn(folder.File("varnoscopia/devicestrees"));
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_NE(ReadAll(folder.File("varnoscopia/devicestrees/" + trees[0])).find("Caption=Потерянные и найденные приборы"),
              std::string::npos);

    // The second start finds the devices already placed in the tree of the first. An unchanged
    // file list shows that no second tree was made for them.
    TDaemonProcess again(folder);
    again.Start();
    // Started again once the journal holds a second start entry.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto lines = Lines(again.JournalMessages());
            return std::count(lines.begin(), lines.end(), "Служба запущена") >= 2;
        },
        60s));
    again.Signal(SIGTERM);
    EXPECT_EQ(again.WaitExit(), 0);
    EXPECT_EQ(FilesIn(folder.File("varnoscopia/devicestrees")), trees);
}

TEST(KivDaemon, AnswersPingAndFailsWhenItsPortIsTaken) {
    // The service listens on the fixed port 15445. In a network namespace of its own the test does
    // not collide with another process using that port; where none can be had, the test is
    // skipped.
    if (!EnterPrivateNetwork()) GTEST_SKIP() << "no network namespace";
    TTempFolder folder;
    folder.WriteFile("varnoscopia/tcpserver.ini", "[TCPServer]\nActive=1\nFullAccess=1\n");
    {
        TDaemonProcess daemon(folder);
        daemon.Start();
        ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
        std::string answer;
        // The start entry is not taken as proof that the port is listening. Exchange gives an
        // empty string until it is, and the assignment inside the condition keeps the answer that
        // ended the wait.
        ASSERT_TRUE(WaitUntil([&] { return !(answer = Exchange(15445, "{\"request\":\"ping\"}\n")).empty(); }, 30s));
        EXPECT_EQ(answer, "{\"success\":true,\"data\":{\"kivVersion\":\"6.4.1.\"}}\r\n");
        daemon.Signal(SIGTERM);
        EXPECT_EQ(daemon.WaitExit(), 0);
    }
    // Someone else holds the port: the start fails with "<Class>: <message>" and exit code 1.
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    // Connections of the service just stopped may linger in TIME_WAIT on this port; without
    // SO_REUSEADDR they could make the bind below fail.
    int yes = 1;
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(15445);
    // Taking the port on all local addresses makes the service collide with it whichever address
    // it binds to.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening matters: Linux lets two sockets that both set SO_REUSEADDR bind the same port as
    // long as neither of them listens.
    ASSERT_EQ(::listen(blocker, 1), 0);
    TDaemonProcess daemon(folder);
    daemon.Start();
    EXPECT_EQ(daemon.WaitExit(), 1);
    ::close(blocker);
    const auto lines = Lines(daemon.Output());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(": "), std::string::npos) << lines.back();
    // rfind with position 0 tests for a prefix: the last line has to begin with the exception
    // class, whose name starts with E.
    EXPECT_EQ(lines.back().rfind("E", 0), 0u) << lines.back();
}

// A thread of the process other than its main one that does not block the signal, or 0.
pid_t ThreadTaking(pid_t pid, int signalNumber) {
    // Each thread has a folder named by its id under /proc/<pid>/task, and the main thread's id
    // equals the process id, which is how it is left out. The result is a snapshot: threads may
    // start or end right after it.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        if (tid == pid) continue;
        std::ifstream status(task.path() / "status");
        // The SigBlk line holds the mask of blocked signals in hexadecimal, with signal N in bit N
        // - 1. SIGTERM is 15, so bit 14 counts: a mask of 0000000000004000 blocks it and the
        // thread is passed over, while a mask of 0 makes it the result. The text after the seven
        // characters of "SigBlk:" starts with a tab, which stoull skips.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0 && !((std::stoull(line.substr(7), nullptr, 16) >> (signalNumber - 1)) & 1))
                return tid;
    }
    return 0;
}

// The stop signal, sent to the process, may be taken by any of its threads, not only by the main
// one that waits for it: the stop is as clean then.
TEST(KivDaemon, AStopSignalTakenByAnotherThreadStopsCleanly) {
    TTempFolder folder;
    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    pid_t other = 0;
    // A result of 0 means that no such thread exists yet, so the search is repeated while the
    // service is still starting its threads.
    ASSERT_TRUE(WaitUntil([&] { return (other = ThreadTaking(daemon.Pid(), SIGTERM)) > 0; }, 30s));
    // tgkill aims at one thread. With kill the kernel picks any thread that does not block the
    // signal, usually the main one, and the case would go untested.
    ASSERT_EQ(::syscall(SYS_tgkill, daemon.Pid(), other, SIGTERM), 0);
    EXPECT_EQ(daemon.WaitExit(), 0);
    EXPECT_EQ(daemon.Output(), "Завершение работы...\n");
}

// A user-defined instrument on a serial line that stays silent, so the device is in error; a
// command rule with the JSON argument and a sound rule watch that error. The installation's
// folder name holds a blank, and the device's name holds what a shell would act on.
TEST(KivDaemon, ASilentInstrumentRunsTheCommandAndTheSoundOnceEach) {
    TTempFolder temp;
    const std::string folder = temp.File("kiv folder");
    fs::create_directories(folder);
    TRecorderPath recorder;
    const std::string record = recorder.Install("record");
    // The pair stands in for a serial cable: the service opens port A, the simulated instrument
    // sits on port B.
    TSocatPair pair(temp.Path());
    ASSERT_TRUE(pair.Ok()) << "socat did not make the pty pair";
    TVarnoSerialSimulator instrument(pair.PortB());
    // Set before the simulator starts, so that not even the first request gets an answer and the
    // device goes straight into error.
    instrument.SetFault(TSerialFault::Silence);
    ASSERT_TRUE(instrument.Start());
    // If the name ever reached a shell unquoted or in double quotes, $(touch pwned) would create a
    // file of that name, which is looked for at the end. The double quote also has to be escaped
    // in the JSON argument.
    const std::string name = "Bo\"iler $(touch pwned)";
    {
        // The configuration is written by the program's own classes inside the test process. The
        // path override and the portable mode must be in force before anything is saved, because
        // they decide which folder the files go to.
        InitializeProgramUnits();
        TPaths::SetExecutableFolderOverride(folder + "/");
        TPaths::SetPortable(true);
        auto device = TDevice::Create<TDeviceVarnoProtocol>();
        device->Name = name;
        device->TechNumber = "10000001";
        device->PollPeriod = 1000;
        device->Autostart = true;
        auto terminal = std::make_shared<TCommunicationTerminalVarnoCOM>();
        terminal->Port = pair.PortA();
        device->CommunicationTerminal = terminal;
        device->Channels.push_back(std::make_unique<TChannel>(device.get()));
        auto parameter = std::make_unique<TVarnoDoubleParameter>(device->Channels[0].get());
        parameter->Name = "T";
        parameter->InitializeParameter('R', 0, 4, false);
        device->Channels[0]->Parameters.push_back(std::move(parameter));
        auto command = std::make_unique<TCommandLineNotification>(device.get());
        // Both rules watch the same source, the error event of this very device, so one failed
        // poll is enough to trigger the two of them.
        command->Sources = {{device->GUID, uint8_t(TNotification::TEventType::Error)}};
        command->CommandLine = "'" + record + "'";
        command->JSONArgument = true;
        auto sound = std::make_unique<TSoundNotification>(device.get());
        sound->Sources = command->Sources;
        device->Notifications.push_back(std::move(command));
        device->Notifications.push_back(std::move(sound));
        TDevice::SaveDevice(*device);
        // The paths are process-wide state. Left as they are, they would lead later tests of this
        // process into this test's folder.
        TPaths::SetPortable(false);
        TPaths::SetExecutableFolderOverride({});
    }

    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    ASSERT_TRUE(WaitUntil([&] { return !recorder.Calls("record").empty(); }, 30s)) << daemon.JournalMessages();
    // Taken right after the first call was noticed, as the reference for the timestamp in the JSON
    // argument, which may differ by up to five seconds.
    const int64_t seen = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // Two more polls in error (the instrument hears them): the cool-down keeps both rules quiet.
    const size_t requests = instrument.Requests().size();
    ASSERT_TRUE(WaitUntil([&] { return instrument.Requests().size() >= requests + 2; }, 60s));
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(), 0);
    ::unlink(ExchangeLockFilePath(pair.PortA()).c_str());

    const auto calls = recorder.Calls("record");
    ASSERT_EQ(calls.size(), 1u);
    // The whole JSON text has to arrive as one argument, although the device name in it holds
    // blanks, a quote and parentheses.
    ASSERT_EQ(calls[0].size(), 1u);
    const auto argument = nlohmann::json::parse(calls[0][0]);
    EXPECT_EQ(argument["deviceName"], name);
    EXPECT_EQ(argument["techNumber"], "10000001");
    EXPECT_LE(std::abs(argument["timestamp"].get<int64_t>() - seen), 5);
    ASSERT_EQ(argument["events"].size(), 1u);
    const auto& event = argument["events"][0];
    EXPECT_TRUE(event["objectID"].is_number_unsigned());
    EXPECT_EQ(event["type"], "deviceError");
    EXPECT_EQ(event["errorString"], "Ошибка связи!");
    // Exactly the three members checked above; an additional one in the event would fail here.
    EXPECT_EQ(event.size(), 3u);

    const auto played = recorder.Calls("aplay");
    ASSERT_EQ(played.size(), 1u);
    // The folder name holds a blank, so a path split at blanks would show up as two arguments.
    EXPECT_EQ(played[0], (std::vector<std::string>{folder + "/notification.wav"}));

    EXPECT_FALSE(fs::exists(folder + "/pwned"));
    // The service runs with its own folder as the current one, where the check above looks. This
    // one covers the folder of the test process.
    EXPECT_FALSE(fs::exists("pwned"));
    const auto messages = Lines(daemon.JournalMessages());
    // The rule's description as the journal shows it: the number of watched errors, the least
    // interval between two firings, the device name and its number in braces. The test sets no
    // interval, so five minutes is the value a new rule starts with.
    const std::string rule = "\"<Ошибки: 1> [Не чаще 00:05:00]\" прибора \"" + name + "\" {10000001}";
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Сработало оповещение посредством выполнения команды " + rule),
              1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Сработало звуковое оповещение " + rule), 1);
    EXPECT_EQ(messages.back(), "Служба остановлена");
}

TEST(KivDaemon, RestoresGridViewsAndRunsOnPastABrokenOne) {
    TTempFolder folder;
    const std::string good = "{3B0F2C61-5A7E-4D21-9E3C-0A1B2C3D4E5F}";
    const std::string broken = "{7C9D1E2F-3A4B-4C5D-8E6F-708192A3B4C5}";
    folder.WriteFile("varnoscopia/gridstatistics/" + good + ".ini",
                     "[AttachableFrame]\nGUID=" + good + "\nCaption=Цех\n[Autoreport0]\nSaveAsPDF=1\n");
    // The file name is a well-formed GUID but the GUID inside is not, so the file has to be
    // recognized by its name and rejected for its content.
    folder.WriteFile("varnoscopia/gridstatistics/" + broken + ".ini", "[AttachableFrame]\nGUID=broken\n");
    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    // The start entry does not show that the views have been restored. The broken file's name in
    // the output does show that this one was tried, and only then is it meaningful that the
    // service is still running.
    ASSERT_TRUE(WaitUntil([&] { return daemon.Output().find(broken) != std::string::npos; }, 30s)) << daemon.Output();
    EXPECT_TRUE(daemon.Running());
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(), 0);
    const auto output = Lines(daemon.Output());
    // Exactly two lines: the complaint about the broken file and the farewell at the stop. A
    // complaint about the good view would add a third.
    ASSERT_EQ(output.size(), 2u) << daemon.Output();
    EXPECT_NE(output[0].find("gridstatistics/" + broken + ".ini"), std::string::npos);
    EXPECT_EQ(output[1], "Завершение работы...");
    EXPECT_NE(daemon.JournalMessages().find(broken), std::string::npos);
    // Restoring writes nothing back.
    EXPECT_EQ(ReadAll(folder.File("varnoscopia/gridstatistics/" + good + ".ini")),
              "[AttachableFrame]\nGUID=" + good + "\nCaption=Цех\n[Autoreport0]\nSaveAsPDF=1\n");
}

TEST(KivDaemon, RestoresChartViewsAndRunsOnPastABrokenOne) {
    TTempFolder folder;
    const std::string first = "{5D2E8A10-6B3C-4F7E-9A1D-2C3B4A5F6E70}";
    const std::string second = "{6E3F9B21-7C4D-4A8F-8B2E-3D4C5B6A7F81}";
    const std::string broken = "{8DAE2F30-4B5C-4D6E-9F70-8192A3B4C5D6}";
    // One template serves for writing and for checking: Format puts each view's GUID in place of
    // %s, and the same call at the end yields the text that the untouched file must still hold.
    const std::string text = "[AttachableFrame]\nGUID=%s\nCaption=График цеха\n[ChartStatisticFrame]\nExportWidth=640\n"
                             "[Series0]\nGUID={00000000-1111-2222-3333-444444444444}\n[Autoreport0]\nSaveAsPNG=1\n";
    folder.WriteFile("varnoscopia/chartstatistics/" + first + ".ini", Format(text, first));
    folder.WriteFile("varnoscopia/chartstatistics/" + second + ".ini", Format(text, second));
    folder.WriteFile("varnoscopia/chartstatistics/" + broken + ".ini", "[AttachableFrame]\nGUID=broken\n");
    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    ASSERT_TRUE(WaitUntil([&] { return daemon.Output().find(broken) != std::string::npos; }, 30s)) << daemon.Output();
    EXPECT_TRUE(daemon.Running());
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(), 0);
    const auto output = Lines(daemon.Output());
    // Two good views and a broken one still give only two lines, so neither of the good ones may
    // report anything.
    ASSERT_EQ(output.size(), 2u) << daemon.Output();
    EXPECT_NE(output[0].find("chartstatistics/" + broken + ".ini"), std::string::npos);
    EXPECT_EQ(output[1], "Завершение работы...");
    // The good views load without complaint and nothing is written back.
    for (const std::string& good : {first, second})
        EXPECT_EQ(ReadAll(folder.File("varnoscopia/chartstatistics/" + good + ".ini")), Format(text, good));
}

TEST(KivDaemon, RestoresMimicPanelsAndJournalsAMissingBackground) {
    TTempFolder folder;
    const std::string good = "{5A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}";
    const std::string broken = "{6B2C3D4E-5F60-4172-8384-A5B6C7D8E9F0}";
    // The path lies in the test's own folder and nothing creates it, so the image is certain to be
    // absent.
    const std::string missing = folder.File("nowhere.png");
    const std::string content = "[AttachableFrame]\nGUID=" + good + "\nCaption=Щит\n[MonitoringFrame]\n"
                                "BackgroundImageVisible=1\nBackgroundImagePath=" + missing + "\n";
    folder.WriteFile("varnoscopia/monitorings/" + good + ".ini", content);
    folder.WriteFile("varnoscopia/monitorings/" + broken + ".ini", "[AttachableFrame]\nGUID=broken\n");
    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    // The missing image is awaited in the journal, whose entry must contain the full path. The
    // view itself is valid, so this is an error of a restored panel and not of its file.
    ASSERT_TRUE(WaitUntil([&] { return daemon.JournalMessages().find(missing) != std::string::npos; }, 30s))
        << daemon.JournalMessages();
    EXPECT_TRUE(daemon.Running());
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(), 0);
    const std::string messages = daemon.JournalMessages();
    EXPECT_NE(messages.find("Ошибка окна \"Щит\": Файл фонового изображения \"" + missing + "\" не доступен!"),
              std::string::npos) << messages;
    // The panel that could not be read has to be journaled as well, next to the one that only
    // lacks its image.
    EXPECT_NE(messages.find(broken), std::string::npos);
    EXPECT_EQ(ReadAll(folder.File("varnoscopia/monitorings/" + good + ".ini")), content);
}

// "Котёл" {00012345} on a silent instrument with an e-mail rule on its device error, and the
// e-mail client of the service set up by Configure.
// A polled boiler on the serial port, autostarted, with one parameter.
std::unique_ptr<TDeviceVarnoProtocol> NewBoiler(const std::string& port) {
    auto device = TDevice::Create<TDeviceVarnoProtocol>();
    device->Name = "Котёл";
    device->TechNumber = "00012345";
    device->PollPeriod = 1000;
    device->Autostart = true;
    auto terminal = std::make_shared<TCommunicationTerminalVarnoCOM>();
    terminal->Port = port;
    device->CommunicationTerminal = terminal;
    // Channel and parameter are given the raw address of their owner. Returning the device moves
    // only the unique_ptr, not the object, so these addresses remain valid for the caller.
    device->Channels.push_back(std::make_unique<TChannel>(device.get()));
    auto parameter = std::make_unique<TVarnoDoubleParameter>(device->Channels[0].get());
    parameter->Name = "T";
    parameter->InitializeParameter('R', 0, 4, false);
    device->Channels[0]->Parameters.push_back(std::move(parameter));
    return device;
}

void WriteBoilerWithEmailRule(const std::string& folder, const std::string& port,
                              const std::function<void(TSMTPClient&)>& configure) {
    InitializeProgramUnits();
    // Everything saved from here to the reset at the end goes into the folder the service will run
    // in. Device and mail client have to be saved within this stretch.
    TPaths::SetExecutableFolderOverride(folder + "/");
    TPaths::SetPortable(true);
    auto device = NewBoiler(port);
    TSMTPClient client;
    client.Email = "kiv@plant.test";
    client.EmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
    client.EmailRecipientsLists[0]->Emails = {"duty@plant.test"};
    // Runs before the client is saved, so server, port, encryption and login set by the test reach
    // the file that the service reads. Anything it sets overrides the values above.
    configure(client);
    client.SaveSMTPClient();
    auto email = std::make_unique<TEmailNotification>(device.get());
    email->Sources = {{device->GUID, uint8_t(TNotification::TEventType::Error)}};
    // The rule names its recipients by the GUID of a list kept in the client's file, not by
    // address. Both files must therefore come from the same client object; a newly made list would
    // not match.
    email->NotificationRecipientsLists = {client.EmailRecipientsLists[0]->GUID()};
    device->Notifications.push_back(std::move(email));
    TDevice::SaveDevice(*device);
    TPaths::SetPortable(false);
    TPaths::SetExecutableFolderOverride({});
}

// The default rule on one error source, as journal entries name it; shared by the plain and the
// TLS mail tests.
const std::string kEmailRule = "\"<Ошибки: 1> [Не чаще 00:05:00]\" прибора \"Котёл\" {00012345}";

TEST(KivDaemon, ASilentInstrumentMailsItsErrorOnce) {
    TTempFolder temp;
    const std::string folder = temp.File("kiv");
    fs::create_directories(folder);
    TTempFolder peerFolder;
    TSMTPServerProcess server(peerFolder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    TSocatPair pair(temp.Path());
    ASSERT_TRUE(pair.Ok()) << "socat did not make the pty pair";
    TVarnoSerialSimulator instrument(pair.PortB());
    instrument.SetFault(TSerialFault::Silence);
    ASSERT_TRUE(instrument.Start());
    WriteBoilerWithEmailRule(folder, pair.PortA(), [&](TSMTPClient& client) {
        client.Server = "127.0.0.1";
        client.Port = server.Port();
        // The plain peer is used without encryption, so this test covers the content and number of
        // mails, and certificates play no part in it.
        client.IdUseTLS = TIdUseTLS::utNoTLSSupport;
    });

    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    ASSERT_TRUE(WaitUntil([&] { return server.MailCount() >= 1; }, 30s)) << daemon.JournalMessages();
    // Two more polls in error: the cool-down holds the rule back.
    const size_t requests = instrument.Requests().size();
    // The count of requests seen by the instrument proves that polling went on after the mail.
    // Without that, a single mail could just mean that the service had stopped polling.
    ASSERT_TRUE(WaitUntil([&] { return instrument.Requests().size() >= requests + 2; }, 60s));
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(), 0);
    ::unlink(ExchangeLockFilePath(pair.PortA()).c_str());

    const auto mail = nlohmann::json::parse(server.MailJSON());
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0]["subject"], "Оповещение от Varno Scopia");
    EXPECT_EQ(mail[0]["content_type"], "text/plain; charset=utf-8");
    std::string body;
    // Two hexadecimal digits make one byte, and the length of the body so far gives the read
    // position. For "4b6f" the first pass takes "4b" at 0, the second "6f" at 2, and with two
    // bytes decoded 2 * 2 < 4 ends the loop.
    for (const std::string hex = mail[0]["parts"][0]["payload_hex"]; body.size() * 2 < hex.size();)
        body += char(std::stoi(hex.substr(body.size() * 2, 2), nullptr, 16));
    // The whole body has to match: the device with its number, the time of the poll, a divider and
    // one line for the error. Only the time is left open as a digit pattern. Braces and
    // parentheses are escaped because they are operators in a regular expression; the line ends
    // are CR LF, with none after the last line.
    EXPECT_TRUE(std::regex_match(body, std::regex("Котёл \\{00012345\\}\r\nОпрос прибора от "
                                                  "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\r\n---\r\n"
                                                  "Котёл: Ошибка! \\(Ошибка связи!\\)")))
        << body;
    const auto messages = Lines(daemon.JournalMessages());
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Сработало оповещение по электронной почте " + kEmailRule),
              1);
}

// WithCAFile decides more than the setup: with it the test expects a delivered mail, without it an
// error entry and an untouched server.
struct TDaemonTLSCase {
    const char* Name;
    TSMTPPeerKind Peer;
    TIdUseTLS Mode;
    bool WithCAFile;
};

void PrintTo(const TDaemonTLSCase& c, std::ostream* os) {
    *os << c.Name;
}

class KivDaemonTLS : public ::testing::TestWithParam<TDaemonTLSCase> {};

TEST_P(KivDaemonTLS, MailsOnlyToAVerifiedServerAndKeepsThePasswordToItself) {
    const auto& c = GetParam();
    // The process id makes the text unlikely to occur in a file by chance, so finding it later
    // means that it was written there. The Cyrillic letters also have to survive the login
    // unchanged.
    const std::string password = "Pa55-секрет-" + std::to_string(::getpid());
    TTempFolder temp;
    const std::string folder = temp.File("kiv");
    fs::create_directories(folder);
    TTempFolder peerFolder;
    // The server is given the same name and password as the client below, so it can tell a correct
    // login from a wrong one.
    TSMTPServerProcess server(peerFolder.Path(), c.Peer, "kiv", password);
    ASSERT_TRUE(server.Ok());
    TSocatPair pair(temp.Path());
    ASSERT_TRUE(pair.Ok()) << "socat did not make the pty pair";
    TVarnoSerialSimulator instrument(pair.PortB());
    instrument.SetFault(TSerialFault::Silence);
    ASSERT_TRUE(instrument.Start());
    WriteBoilerWithEmailRule(folder, pair.PortA(), [&](TSMTPClient& client) {
        client.Server = "127.0.0.1";
        client.Port = server.Port();
        client.IdUseTLS = c.Mode;
        client.Authentication = true;
        client.Username = "kiv";
        client.Password = password;
        if (c.WithCAFile) client.CAFile = TTestCertificate::Get().CertFile;
    });

    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    // Stops at the opening quote of the error text, since the wording after it comes from the
    // failed connection and is not fixed here.
    const std::string error = "Во время срабатывания оповещения " + kEmailRule + " произошла ошибка: \"";
    if (c.WithCAFile) {
        ASSERT_TRUE(WaitUntil([&] { return server.MailCount() >= 1; }, 30s)) << daemon.JournalMessages();
        ASSERT_FALSE(server.Logins().empty());
        // Only the part from the first blank on is compared. The first word of the login record
        // may be anything; user and result must be "kiv" and "ok".
        EXPECT_EQ(server.Logins().back().substr(server.Logins().back().find(' ')), " kiv ok");
    } else {
        ASSERT_TRUE(WaitUntil([&] { return daemon.JournalMessages().find(error) != std::string::npos; }, 30s))
            << daemon.JournalMessages();
        // An error entry alone is not enough: the connection must have been given up before the
        // login, so that the server never saw the password.
        EXPECT_EQ(server.MailCount(), 0u);
        EXPECT_TRUE(server.Logins().empty());
        // The service echoes error entries to standard output.
        // The journal's row can be there a moment before the main thread prints the entry.
        EXPECT_TRUE(WaitUntil([&] { return daemon.Output().find(error) != std::string::npos; }, 30s)) << daemon.Output();
    }
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(), 0);
    ::unlink(ExchangeLockFilePath(pair.PortA()).c_str());

    // The raw bytes of the database are searched, which also covers tables and columns that the
    // query for the message texts does not read. The check for an empty file keeps a failed read
    // from passing as a search without a hit.
    const std::string journal = ReadAll(folder + "/varnoscopia/databases/journal.sqlite3");
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.find(password), std::string::npos);
    EXPECT_EQ(daemon.JournalMessages().find(password), std::string::npos);
    EXPECT_EQ(daemon.Output().find(password), std::string::npos);
    struct stat info{};
    ASSERT_EQ(::stat((folder + "/varnoscopia/smtpclient.ini").c_str(), &info), 0);
    // The mask drops the file type bits. What remains must be exactly read and write for owner and
    // group and nothing for others, because the file holds the login data.
    EXPECT_EQ(info.st_mode & 0777, 0660u);
}

// The third case repeats the first without the CA file, so a different outcome can only come from
// the check of the server's certificate. The names become part of the test names and therefore
// have to be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Modes, KivDaemonTLS,
    ::testing::Values(TDaemonTLSCase{"StartTLSWithTheCAFile", TSMTPPeerKind::StartTLS, TIdUseTLS::utUseRequireTLS, true},
                      TDaemonTLSCase{"ImplicitTLSWithTheCAFile", TSMTPPeerKind::ImplicitTLS, TIdUseTLS::utUseImplicitTLS, true},
                      TDaemonTLSCase{"StartTLSWithoutTheCAFile", TSMTPPeerKind::StartTLS, TIdUseTLS::utUseRequireTLS, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A boiler with a Telegram rule and a Viber rule, and both clients' files.
void WriteBoilerWithMessengerRules(const std::string& folder, const std::string& port, const std::string& apiURL,
                                   const std::string& token, bool withCAFile) {
    InitializeProgramUnits();
    TPaths::SetExecutableFolderOverride(folder + "/");
    TPaths::SetPortable(true);
    auto device = NewBoiler(port);
    TTelegramClient telegram;
    // Both clients get the same address, token and CA file. A Viber message, if one were sent,
    // would reach the same capture server as the Telegram one and be noticed there.
    telegram.APIURL = apiURL;
    telegram.SetToken(token);
    if (withCAFile) telegram.CAFile = THTTPSCapture::CertFile();
    telegram.TelegramRecipientsLists.push_back(std::make_unique<TTelegramRecipients>());
    // The first value of the pair is the one expected back as chat_id in the captured request.
    telegram.TelegramRecipientsLists[0]->Chats = {{"-1001", "duty"}};
    telegram.SaveTelegramClient();
    TViberClient viber;
    viber.APIURL = apiURL;
    viber.SetAuthToken(token);
    viber.CAFile = telegram.CAFile;
    viber.ViberRecipientsLists.push_back(std::make_unique<TViberRecipients>());
    viber.ViberRecipientsLists[0]->Chats = {{"receiver", "duty"}};
    viber.SaveViberClient();
    auto telegramRule = std::make_unique<TTelegramNotification>(device.get());
    telegramRule->Sources = {{device->GUID, uint8_t(TNotification::TEventType::Error)}};
    // As with mail, each rule refers to its recipients by the GUID of a list in its own client's
    // file, so the rules are built from the very clients saved above.
    telegramRule->NotificationRecipientsLists = {telegram.TelegramRecipientsLists[0]->GUID()};
    device->Notifications.push_back(std::move(telegramRule));
    auto viberRule = std::make_unique<TViberNotification>(device.get());
    viberRule->Sources = {{device->GUID, uint8_t(TNotification::TEventType::Error)}};
    viberRule->NotificationRecipientsLists = {viber.ViberRecipientsLists[0]->GUID()};
    device->Notifications.push_back(std::move(viberRule));
    TDevice::SaveDevice(*device);
    TPaths::SetPortable(false);
    TPaths::SetExecutableFolderOverride({});
}

class KivDaemonTelegram : public ::testing::TestWithParam<bool> {};

TEST_P(KivDaemonTelegram, SendsOnlyToAVerifiedServerAndNoViberMessage) {
    const bool withCAFile = GetParam();
    // The fixed middle part is what the leak checks at the end search for, so they also find a
    // token that was cut short on either side.
    const std::string token = "4242:tele-secret-" + std::to_string(::getpid());
    TTempFolder temp;
    const std::string folder = temp.File("kiv");
    fs::create_directories(folder);
    TTempFolder peerFolder;
    // The capture answers with status 200 and a body that reports success, so a request that gets
    // through counts as a delivered message for the service.
    THTTPSCapture capture(peerFolder.Path(), {{200, R"({"ok":true})"}});
    ASSERT_TRUE(capture.Ok());
    TSocatPair pair(temp.Path());
    ASSERT_TRUE(pair.Ok()) << "socat did not make the pty pair";
    TVarnoSerialSimulator instrument(pair.PortB());
    instrument.SetFault(TSerialFault::Silence);
    ASSERT_TRUE(instrument.Start());
    WriteBoilerWithMessengerRules(folder, pair.PortA(), capture.BaseURL(), token, withCAFile);

    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    // Journal text for a rule whose recipients list cannot be found. It is the expected fate of
    // the Viber rule in both cases, with and without the CA file.
    const std::string viberMissing = "Один или несколько списков получателей оповещения";
    const std::string error = "Во время срабатывания оповещения ";
    if (withCAFile) {
        ASSERT_TRUE(WaitUntil([&] { return capture.Requests().size() >= 1; }, 30s)) << daemon.JournalMessages();
        const auto request = capture.Requests()[0];
        // The Bot API takes the token as part of the path. An error text quoting the URL would
        // reveal it, which is why the output is also searched for "/bot" below.
        EXPECT_EQ(request.Path, "/bot" + token + "/sendMessage");
        EXPECT_EQ(request.Parameter("chat_id"), "-1001");
        // The same content as in the mail, but with bare line feeds and one more at the end. The
        // time of the poll is matched loosely as a run of digits, dots, colons and blanks.
        EXPECT_TRUE(std::regex_match(request.Parameter("text"),
                                     std::regex("Котёл \\{00012345\\}\nОпрос прибора от [0-9.: ]+\n---\n"
                                                "Котёл: Ошибка! \\(Ошибка связи!\\)\n")))
            << request.Parameter("text");
        // The request is captured before the service has read the answer and made its entry, so
        // the success entry needs a wait of its own before the stop.
        ASSERT_TRUE(WaitUntil([&] { return daemon.JournalMessages().find("Сработало Телеграм-оповещение") !=
                                           std::string::npos; }, 60s));
    } else {
        ASSERT_TRUE(WaitUntil([&] { return daemon.JournalMessages().find(error) != std::string::npos; }, 30s))
            << daemon.JournalMessages();
        // The journal's row can be there a moment before the main thread prints the entry.
        EXPECT_TRUE(WaitUntil([&] { return daemon.Output().find(error) != std::string::npos; }, 30s)) << daemon.Output();
    }
    // Awaited before the stop so that both rules have had their turn; otherwise the check that no
    // Viber request arrived could pass merely because the rule had not fired yet.
    ASSERT_TRUE(WaitUntil([&] { return daemon.JournalMessages().find(viberMissing) != std::string::npos; }, 60s))
        << daemon.JournalMessages();
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(), 0);
    ::unlink(ExchangeLockFilePath(pair.PortA()).c_str());

    // The service has no Viber client: only the Telegram message reached the capture.
    for (const auto& request : capture.Requests()) EXPECT_EQ(request.Method, "GET");
    // Without the CA file not a single request may have been recorded: the token is in the path,
    // so even a rejected one would have given it away.
    if (!withCAFile) EXPECT_TRUE(capture.Requests().empty());
    const std::string journal = ReadAll(folder + "/varnoscopia/databases/journal.sqlite3");
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.find("tele-secret"), std::string::npos);
    EXPECT_EQ(daemon.JournalMessages().find("tele-secret"), std::string::npos);
    EXPECT_EQ(daemon.Output().find("tele-secret"), std::string::npos);
    EXPECT_EQ(daemon.Output().find("/bot"), std::string::npos);
    struct stat info{};
    ASSERT_EQ(::stat((folder + "/varnoscopia/telegramclient.ini").c_str(), &info), 0);
    // Owner and group may read and write, others nothing, as for the mail client's file: this one
    // holds the token.
    EXPECT_EQ(info.st_mode & 0777, 0660u);
}

INSTANTIATE_TEST_SUITE_P(CAFile, KivDaemonTelegram, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithTheCAFile" : "WithoutTheCAFile"; });

// Calculator devices of 20 parameters polled every second with every poll stored, as a
// configuration at scale would hold them.
void WriteCalculatorDevices(const std::string& folder, int count) {
    // Written as plain text instead of through the model classes, so the section and key names
    // here have to match what the service reads.
    fs::create_directories(folder + "/varnoscopia/devices");
    for (int i = 0; i < count; ++i) {
        // Identifiers are derived from the index and so are unique and repeatable: device 10
        // becomes {0000000A-0000-4000-8000-00000000000A}, while its number below is decimal,
        // 00000010. The clients of the load test build the same decimal numbers for their
        // requests.
        std::ofstream out(folder + "/varnoscopia/devices/" + Format("{%08X-0000-4000-8000-%012X}", i, i) + ".ini");
        out << "[Device]\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\nName=Bench " << i
            << "\nTechNumber=" << Format("%08d", i)
            << "\nPollPeriod=1000\nWriteStatistic=1\nWriteStatisticPattern=0\nAutostart=1\nActive=1\n\n"
            << Format("[Channel0]\nGUID={%08X-0001-4000-8000-000000000000}\nName=C\nActive=1\n\n", i);
        // The second group of the GUID tells a channel (0001) from a parameter (0002), the first
        // one names the device and the last one the parameter. That keeps the identifiers apart
        // across all devices.
        for (int p = 0; p < 20; ++p)
            out << Format("[Channel0_Parameter%d]\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\n", p)
                << Format("GUID={%08X-0002-4000-8000-%012X}\nName=P%d\nSymbol=P%d\nActive=1\nFormula=SWVP(%d)\n"
                          "Decimal=2\n\n",
                          i, p, p, p, p);
    }
}

TEST(KivDaemon, AStopWhilePollingAndServingJournalsTheStopLastAndClosesEveryDatabase) {
    constexpr int CDevices = 40, CClients = 4;
    if (!EnterPrivateNetwork()) GTEST_SKIP() << "no network namespace";
    TTempFolder folder;
    folder.WriteFile("varnoscopia/tcpserver.ini", "[TCPServer]\nActive=1\nFullAccess=1\n");
    WriteCalculatorDevices(folder.Path(), CDevices);
    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    // The clients below connect only once and give up if that fails, so the port has to be
    // answering before they start.
    ASSERT_TRUE(WaitUntil([&] { return !Exchange(15445, "{\"request\":\"ping\"}\n").empty(); }, 10s));

    // Clients that ask for full documents without a pause until the service goes away.
    std::atomic<int> answers{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < CClients; ++c)
        clients.emplace_back([&answers, c] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(15445);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Bounds each recv, so a client waiting for an answer that never comes ends after ten
            // seconds and can be joined.
            timeval timeout{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                return;
            }
            char buffer[65536];
            // The time and the number of requests are both limited, so the threads end and the
            // join returns even if the service never closes the connections.
            const auto end = std::chrono::steady_clock::now() + 30s;
            for (int i = 0; i < 100000 && std::chrono::steady_clock::now() < end; ++i) {
                // Since 7 and 40 have no common factor, each client visits all 40 devices in 40
                // requests before repeating. Client 0 asks for 0, 7, 14 and so on, client 1 for 1,
                // 8, 15, so the clients start on different devices.
                const std::string request =
                    Format("{\"request\":\"data\",\"device\":\"%08d\",\"type\":\"full\"}\n", (i * 7 + c) % CDevices);
                // MSG_NOSIGNAL turns writing to a connection closed by the service into an error
                // return. Without it SIGPIPE would end the whole test process, and the service
                // closing first is what this test provokes.
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) break;
                std::string answer;
                ssize_t n = 0;
                // A full document may exceed the buffer, so the pieces are joined until the line
                // feed. Afterwards n tells how the loop ended: 0 or less means a closed connection
                // or a timeout, and such an incomplete answer is not counted.
                while (answer.find('\n') == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                    answer.append(buffer, size_t(n));
                if (n <= 0) break;
                ++answers;
            }
            ::close(fd);
        });
    // Every device has stored rows and the clients are being answered.
    const std::string databases = folder.File("varnoscopia/databases");
    ASSERT_TRUE(WaitUntil([&] { return answers >= 100 && FilesIn(databases).size() >= size_t(CDevices); }, 20s));
    // Longer than the poll period of one second, so the devices are polled and stored again while
    // the clients keep asking, and the stop falls into running work.
    std::this_thread::sleep_for(1500ms);

    const auto stop = std::chrono::steady_clock::now();
    daemon.Signal(SIGTERM);
    // The wait allows far more than the five seconds demanded below, so a slow stop is reported
    // with its measured time and not just as a missing exit.
    EXPECT_EQ(daemon.WaitExit(60s), 0);
    const auto took = std::chrono::steady_clock::now() - stop;
    // The threads use the counter of this function by reference and must be finished before it
    // returns. The exit of the service closes their connections, which ends their loops.
    for (auto& client : clients) client.join();
    EXPECT_LT(took, 5s);

    EXPECT_EQ(Lines(daemon.JournalMessages()).back(), "Служба остановлена");
    // Closed cleanly: no write-ahead log left to recover, and every file whole.
    int checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder.File("varnoscopia"))) {
        const std::string path = entry.path().string();
        // SQLite removes the write-ahead log when the last connection to a database closes
        // properly. A file left over means that some connection was still open at the exit.
        EXPECT_FALSE(path.ends_with("-wal")) << path;
        if (!path.ends_with(".sqlite3")) continue;
        ++checked;
        EXPECT_EQ(RunCommand("sqlite3 -readonly '" + path + "' 'PRAGMA integrity_check'"), "ok\n") << path;
    }
    // One database for each of the 40 devices and the journal make at least 41. Without this bound
    // the loop would also pass if it had found no database at all.
    EXPECT_GE(checked, CDevices + 1);
}

TEST(KivDaemon, RestoresJournalViewsLastAndRunsOnPastABrokenOne) {
    TTempFolder folder;
    const std::string good = "{4B0F2C61-5A7E-4D21-9E3C-0A1B2C3D4E5F}";
    const std::string broken = "{8C9D1E2F-3A4B-4C5D-8E6F-708192A3B4C5}";
    // Kept as one string to be compared with the file after the stop: a view restored by the
    // service must not be saved again, not even with the same settings in another order.
    const std::string content = "[AttachableFrame]\nGUID=" + good +
                                "\nCaption=Журнал цеха\n[JournalFrame]\nTextFilter=насос\n[Autoreport0]\nSaveAsCSV=1\n";
    folder.WriteFile("varnoscopia/journals/" + good + ".ini", content);
    folder.WriteFile("varnoscopia/journals/" + broken + ".ini", "[AttachableFrame]\nGUID=broken\n");
    TDaemonProcess daemon(folder);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    ASSERT_TRUE(WaitUntil([&] { return daemon.Output().find(broken) != std::string::npos; }, 30s)) << daemon.Output();
    EXPECT_TRUE(daemon.Running());
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(), 0);
    const auto output = Lines(daemon.Output());
    // The good view, with its filter and report, must load silently: one line for the broken file
    // and one for the stop are all that is allowed.
    ASSERT_EQ(output.size(), 2u) << daemon.Output();
    EXPECT_NE(output[0].find("journals/" + broken + ".ini"), std::string::npos);
    EXPECT_EQ(output[1], "Завершение работы...");
    EXPECT_EQ(ReadAll(folder.File("varnoscopia/journals/" + good + ".ini")), content);
}

}  // namespace
}  // namespace varno::test

namespace varno::test {
namespace {

// A journal view whose minutely report mails the loopback server and writes into a folder.
TEST(KivDaemon, AMinutelyJournalReportIsMailedAndWrittenByTheService) {
    TTempFolder temp;
    const std::string folder = temp.File("kiv");
    // Only the path is chosen here. The folder does not exist yet, so the service has to create it
    // when it writes the first report.
    const std::string reports = temp.File("reports");
    fs::create_directories(folder);
    TTempFolder peerFolder;
    TSMTPServerProcess server(peerFolder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    {
        InitializeProgramUnits();
        // As for the device tests, the paths lead into the service's folder only while the files
        // are written and are reset at the end of the block, before the service starts.
        TPaths::SetExecutableFolderOverride(folder + "/");
        TPaths::SetPortable(true);
        TSMTPClient client;
        client.Server = "127.0.0.1";
        client.Port = server.Port();
        client.Email = "kiv@plant.test";
        client.EmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
        client.EmailRecipientsLists[0]->Emails = {"duty@plant.test"};
        client.SaveSMTPClient();
        TAutoreportJournal report;
        report.Active = true;
        report.Schedules.push_back(std::make_unique<TSchedule>());
        report.Schedules[0]->Active = true;
        report.Schedules[0]->Periodicity = TSchedulePeriodicity::Minutely;
        report.SendViaEmail = true;
        // The report refers to the recipients by the GUID of the list just saved with the client,
        // which is how the service finds the address.
        report.EmailRecipients = {client.EmailRecipientsLists[0]->GUID()};
        report.SaveToFolder = true;
        report.SaveFolder = reports;
        report.SaveAsTXT = report.SaveAsCSV = true;
        fs::create_directories(folder + "/varnoscopia/journals");
        TMemIniFile ini(folder + "/varnoscopia/journals/{5D1E2F30-4B5C-4D6E-8F70-8192A3B4C5D6}.ini");
        ini.WriteString("AttachableFrame", "GUID", "{5D1E2F30-4B5C-4D6E-8F70-8192A3B4C5D6}");
        // The slash cannot be part of a file name, so the report files have to show another
        // character in its place, while the journal keeps the caption as it is.
        ini.WriteString("AttachableFrame", "Caption", "Журнал/цеха");
        report.SaveAutoreport(ini, "Autoreport0");
        // Comes after the frame's keys and the report's section are both in the object, so the
        // file receives them together.
        ini.UpdateFile();
        TPaths::SetPortable(false);
        TPaths::SetExecutableFolderOverride({});
    }

    // The service's wall clock starts five seconds before a whole minute, so the minutely schedule
    // comes due soon after the start instead of up to a minute later.
    const char* fakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    if (!fs::exists(fakeTime)) GTEST_SKIP() << "libfaketime is not installed";
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    ::localtime_r(&now, &local);
    // Seconds to add so that the service starts at second 55. At second 20 this is 35; at second
    // 58 it is (55 - 58 + 60) % 60 = 57, which leads to second 55 of the next minute. Adding 60
    // keeps the value from going negative.
    const int shift = (55 - local.tm_sec + 60) % 60;
    TDaemonProcess daemon(folder);
    // The variables are set in the child only, so the test's own clock stays true. The leading
    // plus makes the value an offset and lets the time run on from there; the monotonic clock is
    // left alone, so that waits measured by it keep their real length.
    daemon.Start({{"LD_PRELOAD", PreloadAfterSanitizerRuntime(fakeTime)}, {"FAKETIME", "+" + std::to_string(shift)}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}});
    ASSERT_TRUE(daemon.WaitStarted()) << daemon.Output();
    // A slow start misses that minute and takes the next.
    ASSERT_TRUE(WaitUntil([&] { return server.MailCount() >= 1 && fs::exists(reports) &&
                                       std::distance(fs::directory_iterator(reports), fs::directory_iterator()) >= 2; },
                          75s))
        << daemon.JournalMessages();
    // Stopped as soon as mail and files are there: the next whole minute would bring another
    // report, and the exact counts below would no longer hold.
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitExit(), 0);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(reports)) names.push_back(entry.path().filename().string());
    // Directory order is not defined. After sorting, the csv file comes before the txt file of the
    // same name.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    // The caption in brackets, with its slash turned into an underscore, is followed by the two
    // ends of the reported period, each as eight digits of date and four of time.
    EXPECT_TRUE(std::regex_match(names[0], std::regex("\\[Журнал_цеха\\]_\\d{8}-\\d{4}_\\d{8}-\\d{4}\\.csv"))) << names[0];
    // Cutting the last three letters and adding the other ending proves that both files carry the
    // same period, so they belong to one run of the report.
    EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 3) + "txt");
    const auto mail = nlohmann::json::parse(server.MailJSON());
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0]["subject"], "Автоматический отчёт Varno Scopia");
    ASSERT_EQ(mail[0]["parts"].size(), 3u);
    // Attachments are numbered from 1 here, and the text file comes first although it sorts second
    // among the names on disk.
    EXPECT_EQ(mail[0]["parts"][1]["filename"], names[1]);
    const auto messages = Lines(daemon.JournalMessages());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Автоматический отчёт окна \"Журнал/цеха\" успешно сформирован"),
              messages.end());
    // The OPC server's file is the desktop's alone.
    EXPECT_FALSE(fs::exists(folder + "/varnoscopia/opcserver.ini"));
}

}  // namespace
}  // namespace varno::test
