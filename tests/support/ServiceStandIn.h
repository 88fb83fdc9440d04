// Processes for the tests of whether the service runs: a stand-in that the system takes for the
// service (a program named KivDaemon that only waits), another program, and a process id that
// was live a moment ago and is gone. Each is stopped by its own id; a stand-in left behind by a
// test that crashed ends with the test process.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TempFolder.h"

namespace varno::test {

class TWaitingProcess {
public:
    // Starts Program (a copy of sleep when named KivDaemon) and, when PIDFile is given, writes its
    // id there as the service does: decimal digits without a line end.
    explicit TWaitingProcess(const std::string& program, const std::string& pidFile = {});
    ~TWaitingProcess();
    TWaitingProcess(const TWaitingProcess&) = delete;
    TWaitingProcess& operator=(const TWaitingProcess&) = delete;

    pid_t Pid() const { return FPid; }
    // Ends the process as SIGTERM would end the service; its PID file stays.
    void Kill();

private:
    TTempFolder FFolder;
    pid_t FPid = -1;
};

// A stand-in of the service that writes PIDFile.
class TServiceStandIn : public TWaitingProcess {
public:
    explicit TServiceStandIn(const std::string& pidFile) : TWaitingProcess("KivDaemon", pidFile) {}
};

// The id of a process that has ended and been reaped.
pid_t GonePID();

}  // namespace varno::test
