#include "core/KivDaemonUtilityUnit.h"

#include <sys/stat.h>

#include <atomic>

#include "core/PathsUnit.h"

namespace varno {

namespace {
std::atomic<bool> GRunningAsDaemon{false};
}

std::string DaemonPIDFile() { return IncludeTrailingPathDelimiter(TPaths::PidFolder()) + "kivd.pid"; }

bool IsDaemonRunning() {
    try {
        struct stat st {};
        // stat follows a symbolic link; a stale file left by a crashed service still counts.
        return ::stat(DaemonPIDFile().c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    } catch (...) {
        return false;
    }
}

void SetRunningAsDaemon(bool daemon) { GRunningAsDaemon = daemon; }
bool RunningAsDaemon() { return GRunningAsDaemon; }

}  // namespace varno
