// Channel locks that keep two threads, two devices or the desktop program and the service from
// interleaving frames on one channel: an in-process mutex per channel plus a record lock on a
// file in /tmp. Also the exchange trace, which is built in but switched off.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace varno {

struct TSynchronizationObject {
    static constexpr int32_t NoFileLock = INT32_MIN;  // $80000000: no file lock was attempted

    std::mutex* LocalMutex = nullptr;
    int32_t SharedFile = -1;  // descriptor, or minus the error number
    int32_t SharedLock = NoFileLock;  // 0 held, or minus the error number
};

// Lock-file path to in-process mutex; a mutex stays until program end.
struct TExchangeMutexes {
    std::mutex Monitor;
    std::map<std::string, std::unique_ptr<std::mutex>> Items;
};
extern TExchangeMutexes GExchangeMutexes;

// The lock file of a channel: "/tmp/VARNO_%s". A device path such as /dev/ttyUSB0 would name a
// file below folders missing from /tmp, so "%" and "/" are escaped ("%25", "%2F") to keep
// the name flat; both programs derive the same file from the same channel name.
std::string ExchangeLockFilePath(std::string_view channelName);

// Blocks until the channel is free in this program and in the other one. Never fails: when
// the lock file cannot be used, only the threads of this program are kept apart.
TSynchronizationObject AcquireExchangeLock(const std::string& channelName);
void ReleaseExchangeLock(TSynchronizationObject& lock);

// Holds a channel lock for a scope.
class TExchangeLockGuard {
public:
    explicit TExchangeLockGuard(const std::string& channelName) : FLock(AcquireExchangeLock(channelName)) {}
    ~TExchangeLockGuard() { ReleaseExchangeLock(FLock); }
    TExchangeLockGuard(const TExchangeLockGuard&) = delete;
    TExchangeLockGuard& operator=(const TExchangeLockGuard&) = delete;
    const TSynchronizationObject& Lock() const { return FLock; }

private:
    TSynchronizationObject FLock;
};

// --- Exchange trace --------------------------------------------------------------------------
// Fixed by the build; off in both programs.
inline constexpr bool GTraceExchangeCOM = false;
inline constexpr bool GTraceExchangeTCP = false;
inline constexpr bool GTraceExchangeUDP = false;

// Lines as the trace writes them ("hh:nn:ss.zzz" time of day given by the caller).
std::string FormatExchangeCOMLine(const std::string& time, const std::string& direction, std::string_view text);
std::string FormatExchangeNetLine(const std::string& time, const std::string& host, int port,
                                  const std::string& marker, const uint8_t* bytes, size_t count);

void LogExchangeCOM(const std::string& direction, std::string_view text);
void LogExchangeTCP(const std::string& host, int port, const std::string& marker, const uint8_t* bytes,
                    size_t count);
void LogExchangeUDP(const std::string& host, int port, const std::string& marker, const uint8_t* bytes,
                    size_t count);
// Appends one line to a file, creating its folder and the file when missing.
void AppendLogLine(const std::string& filePath, const std::string& line);

}  // namespace varno
