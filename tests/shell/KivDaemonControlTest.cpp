// Control of the service unit against a private system bus with a scripted systemd, and the
// systemctl fallback against a recorder first on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/KivDaemonUtilityUnit.h"
#include "core/StringsUnit.h"
#include "shell/KivDaemonControlUnit.h"
#include "tests/sim/Recorder.h"
#include "tests/sim/SystemdBusMock.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

// Exercises the start, stop, enable and disable commands and the enabled query along two routes:
// calls to a mock systemd on a private bus, and a systemctl process looked up on PATH. SetUp puts
// a recorder named systemctl first on PATH, so a fallback leaves a record that Systemctl() reads
// back, while calls over the bus are read from the mock. The tests without a bus point its address
// at a socket path where nobody listens. These settings are environment variables of the whole
// process, so TearDown has to put them back before the next test.
class KivDaemonControlTest : public testing::Test {
protected:
    void SetUp() override {
        // Copied into a string at once, because the later setenv may invalidate the pointer getenv
        // returned. The null check matters too: a std::string cannot be built from a null pointer.
        FOldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        InstallRecorder(FFolder.File("bin"), "systemctl");
        ::setenv("PATH", (FFolder.File("bin") + ":" + FOldPath).c_str(), 1);
        ::setenv("VARNO_RECORDER_DIR", FFolder.Path().c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", FOldPath.c_str(), 1);
        ::unsetenv("VARNO_RECORDER_DIR");
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    std::vector<std::vector<std::string>> Systemctl() const { return RecordedCalls(FFolder.File("systemctl.rec")); }
    std::string PidFile() const { return FFolder.File("kivd.pid"); }
    bool Exists(const std::string& file) const { return ::access(file.c_str(), F_OK) == 0; }

    TTempFolder FFolder;
    std::string FOldPath;
};

TEST_F(KivDaemonControlTest, WithoutABusTheUnitReadsAsEnabledAndEveryCommandFallsBackToSystemctl) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + FFolder.File("nobody-listens")).c_str(), 1);
    // Starts non-empty to show that a failed read clears the output instead of leaving the old
    // value.
    std::string state = "x";
    EXPECT_FALSE(SystemdGetUnitProperty("UnitFileState", state));
    EXPECT_EQ(state, "");
    EXPECT_TRUE(IsDaemonEnabled());
    // The plain bus call reports its own failure. StartDaemon below succeeds in the same situation
    // because it goes on to systemctl.
    EXPECT_FALSE(SystemdStartUnit());
    EXPECT_TRUE(StartDaemon());
    EXPECT_TRUE(StopDaemon());
    EXPECT_TRUE(EnableDaemon());
    EXPECT_TRUE(DisableDaemon());
    // The fallback runs detached: its records come a moment later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Systemctl().size() < 4 && std::chrono::steady_clock::now() < deadline) ::usleep(20000);
    const std::vector<std::vector<std::string>> expected = {
        {"start", "kivd"}, {"stop", "kivd"}, {"enable", "kivd"}, {"disable", "kivd"}};
    auto calls = Systemctl();
    // Four detached processes may write their records in any order, so both lists are sorted
    // before they are compared.
    std::sort(calls.begin(), calls.end());
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(calls, sorted);
}

TEST_F(KivDaemonControlTest, AFallbackThatCannotBeStartedFails) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + FFolder.File("nobody-listens")).c_str(), 1);
    ::setenv("PATH", FFolder.File("empty").c_str(), 1);
    // PATH is replaced as a whole here, so the recorder in bin is out of reach as well. A
    // systemctl that cannot be found is reported by the return value itself, with no need to watch
    // a process.
    EXPECT_FALSE(RunSystemctl("start"));
    EXPECT_FALSE(StartDaemon());
    EXPECT_FALSE(EnableDaemon());
}

// The watched fallback: how systemctl ended and what it said last, without waiting for it.
TEST_F(KivDaemonControlTest, AWatchedFallbackTellsHowSystemctlEnded) {
    // The expected reasons are English literals, so the strings must be registered and the
    // language fixed first.
    RegisterKivDaemonControlStrings();
    TLanguageManager::GetInstance().SetEnglishLanguage();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + FFolder.File("nobody-listens")).c_str(), 1);
    // The last line on stderr is preferred to the exit code, which is used when the script said
    // nothing. A successful run gives no error even if it wrote to stderr. The killed shell gives
    // 137, which is 128 plus signal 9.
    const struct {
        const char* Script;
        bool Fails;
        std::string Error;
    } cases[] = {
        {"echo 'Job for kivd.service failed.' >&2\necho 'Unit kivd.service not found.' >&2\nexit 5\n", true,
         "Unit kivd.service not found."},
        {"exit 3\n", true, "systemctl exited with code 3"},
        {"echo 'fine' >&2\nexit 0\n", false, ""},
        {"kill -9 $$\n", true, "systemctl exited with code 137"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Script);
        // PATH will hold this directory alone, so the scripts keep to what the shell has built in:
        // echo, exit and kill. The shell itself is found by its absolute path.
        FFolder.WriteFile("fake/systemctl", std::string("#!/bin/sh\n") + c.Script);
        ::chmod(FFolder.File("fake/systemctl").c_str(), 0755);
        ::setenv("PATH", FFolder.File("fake").c_str(), 1);
        std::string reason;
        std::shared_ptr<TSystemctlRun> run;
        // True even for the scripts that fail: the result says only that systemctl was started.
        // The reason tells why the bus was not used, and the run object tells later how the
        // process ended.
        ASSERT_TRUE(StartDaemon(&reason, &run));
        EXPECT_EQ(reason, "No connection to the system bus");
        ASSERT_NE(run, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!run->Ended() && std::chrono::steady_clock::now() < deadline) ::usleep(20000);
        ASSERT_TRUE(run->Ended());
        std::string error;
        EXPECT_EQ(run->Failed(error), c.Fails);
        EXPECT_EQ(error, c.Error);
    }
    // No systemctl on PATH: nothing to watch, and the start fails.
    ::setenv("PATH", FFolder.File("empty").c_str(), 1);
    // The reason pointer may be null when the caller does not want the text.
    std::shared_ptr<TSystemctlRun> run;
    EXPECT_FALSE(StartDaemon(nullptr, &run));
    EXPECT_EQ(run, nullptr);
}

TEST_F(KivDaemonControlTest, ManagerCallsCarryTheUnitTheJobModeAndTheFlags) {
    TSystemdBusMock bus(FFolder.Path());
    ASSERT_TRUE(bus.BusUp());
    // The mock manager lives on the private bus, so the bus has to be up first. The pid file is
    // the visible effect of its start and stop calls.
    ASSERT_TRUE(bus.StartSystemd(PidFile()));
    EXPECT_TRUE(StartDaemon());
    EXPECT_TRUE(Exists(PidFile()));
    EXPECT_TRUE(StopDaemon());
    EXPECT_FALSE(Exists(PidFile()));
    EXPECT_TRUE(EnableDaemon());
    EXPECT_TRUE(DisableDaemon());
    // The manager is given the full unit name, while systemctl gets plain kivd. In both file calls
    // the first false is systemd's runtime flag, so the change is permanent. The true after it in
    // EnableUnitFiles is force, which replaces conflicting links.
    EXPECT_EQ(bus.Calls(), (std::vector<std::string>{"StartUnit(\"kivd.service\", \"replace\")",
                                                     "StopUnit(\"kivd.service\", \"replace\")",
                                                     "EnableUnitFiles([\"kivd.service\"], false, true)",
                                                     "DisableUnitFiles([\"kivd.service\"], false)"}));
    EXPECT_TRUE(Systemctl().empty());
}

TEST_F(KivDaemonControlTest, RefusedManagerCallsRunSystemctl) {
    TSystemdBusMock bus(FFolder.Path());
    ASSERT_TRUE(bus.BusUp());
    ASSERT_TRUE(bus.StartSystemd(PidFile(), "deny"));
    EXPECT_FALSE(SystemdStartUnit());
    EXPECT_TRUE(StartDaemon());
    EXPECT_FALSE(Exists(PidFile()));
    // One call comes from SystemdStartUnit and one from StartDaemon, so the manager is asked
    // before the fallback is tried. Only StartDaemon falls back, hence the single systemctl record
    // below.
    ASSERT_EQ(bus.Calls().size(), 2u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Systemctl().empty() && std::chrono::steady_clock::now() < deadline) ::usleep(20000);
    EXPECT_EQ(Systemctl(), (std::vector<std::vector<std::string>>{{"start", "kivd"}}));
}

// One answer of the mock for UnitFileState and the expected reading of it. Numeric is -1 wherever
// State holds the text to return; the NotAString case gives 7 instead.
struct TStateCase {
    const char* Name;
    const char* State;
    int Numeric;
    bool Enabled;
};
// GoogleTest finds this overload by the argument's namespace and prints the case name rather than
// the raw bytes of the struct.
void PrintTo(const TStateCase& c, std::ostream* out) { *out << c.Name; }

// The fixture already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class KivDaemonUnitState : public KivDaemonControlTest, public testing::WithParamInterface<TStateCase> {};

TEST_P(KivDaemonUnitState, OnlyExactlyEnabledCountsAsEnabledAndAnUnreadableStateDoesToo) {
    TSystemdBusMock bus(FFolder.Path());
    ASSERT_TRUE(bus.BusUp());
    ASSERT_TRUE(bus.StartSystemd(PidFile(), "ok", GetParam().State, GetParam().Numeric));
    EXPECT_EQ(IsDaemonEnabled(), GetParam().Enabled);
}

// The comparison is exact and case-sensitive: both enabled-runtime and Enabled count as not
// enabled. A value of the wrong type is treated like a failed read and gives true.
INSTANTIATE_TEST_SUITE_P(States, KivDaemonUnitState,
                         testing::Values(TStateCase{"Enabled", "enabled", -1, true},
                                         TStateCase{"Disabled", "disabled", -1, false},
                                         TStateCase{"Static", "static", -1, false},
                                         TStateCase{"EnabledRuntime", "enabled-runtime", -1, false},
                                         TStateCase{"Masked", "masked", -1, false},
                                         TStateCase{"UpperCase", "Enabled", -1, false},
                                         TStateCase{"NotAString", "", 7, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(KivDaemonControlTest, AStalledManagerIsReadAsEnabledWithinTheTimeOut) {
    TSystemdBusMock bus(FFolder.Path());
    ASSERT_TRUE(bus.BusUp());
    // The state is static, which reads as not enabled. A true after the stall can therefore come
    // only from the failed read, not from the manager's answer.
    ASSERT_TRUE(bus.StartSystemd(PidFile(), "ok", "static"));
    EXPECT_FALSE(IsDaemonEnabled());
    bus.Stall();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(IsDaemonEnabled());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(KivDaemonControlTest, TheBusWithoutSystemdReadsAsEnabled) {
    TSystemdBusMock bus(FFolder.Path());
    // The bus accepts the connection but no manager is started on it, so this failure comes later
    // than the refused connection of the first test.
    ASSERT_TRUE(bus.BusUp());
    EXPECT_TRUE(IsDaemonEnabled());
    EXPECT_FALSE(SystemdStopUnit());
}

}  // namespace
}  // namespace varno::test
