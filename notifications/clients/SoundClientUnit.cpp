#include "notifications/clients/SoundClientUnit.h"

#include "core/PathsUnit.h"
#include "notifications/clients/ChildProcessUnit.h"
#include "notifications/clients/InProcessSignalUnit.h"

namespace varno {

std::function<void(bool)> TSoundClient::FNotificationInProcessCallback;
std::unique_ptr<TSoundClient> GSoundClient;

std::string TSoundClient::WAVFile() {
    const std::string folder =
        TPaths::Portable() ? TPaths::ExecutableFolder() : std::string("/usr/share/sounds/varnoscopia/");
    return IncludeTrailingPathDelimiter(folder) + "notification.wav";
}

void TSoundClient::PlaySound() {
    const TInProcessSignal inProcess(FNotificationInProcessCallback);
    try {
        // The path is one argument of its own, whatever blanks or quotes it holds.
        RunChildProcess({"aplay", WAVFile()}, PlayerTimeoutMs, &FAborted);
    } catch (...) {
        // Not even started (no process or descriptor left): as silent as a failed player.
    }
}

}  // namespace varno
