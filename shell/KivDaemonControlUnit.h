// The desktop program's control of the service unit "kivd.service": its enabled state, start,
// stop, enable and disable over the system bus, with the systemctl command as the fallback.
// Nothing here raises; every routine answers whether it worked.
#pragma once

#include <memory>
#include <string>

#include "core/LanguageManagerUnit.h"

namespace varno {

// Why a start failed, where the program itself finds it out (the bus and the service manager
// give their own reasons).
RESOURCESTRING(_RSNoSystemBus, "Нет соединения с системной шиной");
RESOURCESTRING(_RSCannotMakeSystemdRequest, "Не удалось составить запрос к systemd");
RESOURCESTRING(_RSSystemctlNotRun, "%s; не удалось запустить systemctl");
RESOURCESTRING(_RSSystemctlExitCode, "systemctl завершился с кодом %d");

// Registers the English texts above; from the main thread, before a start can run.
void RegisterKivDaemonControlStrings();

inline constexpr const char* CDaemonUnitName = "kivd.service";
inline constexpr const char* CDaemonUnitObjectPath = "/org/freedesktop/systemd1/unit/kivd_2eservice";
inline constexpr const char* CSystemdDestination = "org.freedesktop.systemd1";
inline constexpr const char* CSystemdManagerPath = "/org/freedesktop/systemd1";
inline constexpr const char* CSystemdManagerInterface = "org.freedesktop.systemd1.Manager";
inline constexpr const char* CSystemdUnitInterface = "org.freedesktop.systemd1.Unit";
inline constexpr const char* CDaemonJobMode = "replace";

// Reads a string property of the unit; false when the bus, the unit or the answer fails, also
// when no answer comes within the property time-out (a stalled bus must not freeze a window).
bool SystemdGetUnitProperty(const std::string& name, std::string& value);
bool SystemdStartUnit();
bool SystemdStopUnit();
bool SystemdEnableUnitFile();
bool SystemdDisableUnitFile();

// "UnitFileState" reads exactly "enabled"; true also while the state cannot be read.
bool IsDaemonEnabled();

// "systemctl <verb> kivd" started in the background and watched: whether it has ended and, when it
// failed, what it said. A run dropped before it ends is reaped in the background.
class TSystemctlRun {
public:
    // Nullptr when systemctl cannot be started.
    static std::shared_ptr<TSystemctlRun> Start(const std::string& verb);
    ~TSystemctlRun();
    TSystemctlRun(const TSystemctlRun&) = delete;
    TSystemctlRun& operator=(const TSystemctlRun&) = delete;
    // Whether it has ended. Never blocks.
    bool Ended();
    // True once it has ended with an error; Error then holds the last line it wrote to its error
    // output, or its exit code. Never blocks.
    bool Failed(std::string& error);

private:
    TSystemctlRun(int pid, int errorOutput) : FPid(pid), FErrorOutput(errorOutput) {}
    void ReadErrorOutput();
    int FPid;
    int FErrorOutput;
    bool FEnded = false;
    int FStatus = 0;
    std::string FText;
};

// The manager call, else "systemctl start kivd" started in the background. Error gets why the
// manager call failed, also when the fallback was started. With Fallback given, the fallback's
// systemctl is handed back there to be watched (left empty when the manager call worked);
// otherwise it runs detached and its own failure is not seen.
bool StartDaemon(std::string* error = nullptr, std::shared_ptr<TSystemctlRun>* fallback = nullptr);
bool StopDaemon();
bool EnableDaemon();
bool DisableDaemon();

// Starts "systemctl <Verb> kivd" detached, without a shell; false only when it cannot be started.
bool RunSystemctl(const std::string& verb);

// How long a property read waits for its answer (ms); the manager calls wait the bus's default,
// since the system may ask the user to authenticate.
void SetSystemdPropertyTimeout(int ms);

}  // namespace varno
