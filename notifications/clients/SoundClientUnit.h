// The sound client: plays the one notification sound through the command-line player "aplay",
// waiting for it to end. One instance, GSoundClient, per program.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace varno {

class TSoundClient {
public:
    // Told true before and false after each sound, in the playing thread; set once at start-up
    // by the desktop window (the service leaves it empty).
    static std::function<void(bool)> FNotificationInProcessCallback;

    // "/usr/share/sounds/varnoscopia/notification.wav", or "notification.wav" beside the
    // executable with the "portable" switch.
    static std::string WAVFile();

    // Plays WAVFile and returns when the player has ended. A missing file, player or sound
    // device only makes the player fail, which is not reported. A player still running after
    // PlayerTimeoutMs is killed, so that a stuck sound device cannot hold a polling thread.
    void PlaySound();
    // Kills the player running and every later one at once (the program is stopping).
    void AbortPlayers() { FAborted = true; }

    int64_t PlayerTimeoutMs = 30000;

private:
    std::atomic<bool> FAborted{false};
};

extern std::unique_ptr<TSoundClient> GSoundClient;

}  // namespace varno
