// Whether the background service runs (its PID file names its live process), and which of the
// two programs this process is: the desktop program leaves the servers and the pushed-data
// receiver to the service.
#pragma once

#include <string>

namespace varno {

// "<PID folder>kivd.pid": /run/varnoscopia/ or, with the "portable" switch, the executable's folder.
std::string DaemonPIDFile();
// True when the PID file exists, is not a folder, and names a live process of the service
// program (KivDaemon); a file left behind by a killed service, or one that holds no process id,
// counts as stopped. Never fails; a missing folder gives false.
bool IsDaemonRunning();
inline bool IsDaemonStopped() { return !IsDaemonRunning(); }

// The service program's main block sets this first; the desktop program leaves it clear.
void SetRunningAsDaemon(bool daemon);
bool RunningAsDaemon();
// True in the desktop program while the service runs: the routines that the service takes over
// (servers, the pushed-data receiver, scheduled runs) stand down then.
inline bool StandDownForDaemon() { return !RunningAsDaemon() && IsDaemonRunning(); }

}  // namespace varno
