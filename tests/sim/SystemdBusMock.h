// A private system bus for one test: its own dbus-daemon, with DBUS_SYSTEM_BUS_ADDRESS pointing
// at it, and on it the scripted systemd manager of tests/sim/systemd1_kivd.py.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace varno::test {

class TSystemdBusMock {
public:
    // Starts the bus in Folder (a fresh folder of the test).
    explicit TSystemdBusMock(const std::string& folder);
    ~TSystemdBusMock();
    TSystemdBusMock(const TSystemdBusMock&) = delete;
    TSystemdBusMock& operator=(const TSystemdBusMock&) = delete;

    bool BusUp() const { return FBusUp; }
    // Starts the manager: Mode "ok", "deny" or "nopid"; State the UnitFileState text, or
    // NumericState >= 0 for a state that is no string. True once it owns its name.
    bool StartSystemd(const std::string& pidFile, const std::string& mode = "ok", const std::string& state = "enabled",
                      int numericState = -1);
    // Freezes the manager: calls reach the bus but are never answered.
    void Stall();
    // The manager calls logged so far, one line each.
    std::vector<std::string> Calls() const;

private:
    static void Stop(pid_t& pid);
    std::string FFolder;
    std::string FLog;
    pid_t FBus = -1;
    pid_t FSystemd = -1;
    bool FBusUp = false;
};

}  // namespace varno::test
