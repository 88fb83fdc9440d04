/*
 * Serialises exchanges on a named channel in two layers: threads of this process queue on a mutex
 * from a shared map, then the winner takes a lockf lock on a file derived from the channel name.
 * Both are needed because such record locks belong to the process and do not hold back its own
 * threads. The object from AcquireExchangeLock must go to ReleaseExchangeLock on the same thread,
 * since a mutex is unlocked by its owner. The rest formats trace lines and appends them to files
 * in a debug folder beside the executable, which happens only when the build constants are true.
 */
#include "exchange/ExchangeLockUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>

#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/UtilsUnit.h"

namespace varno {

// Acquired locks hold raw pointers into Items, so erasing an entry could leave a holder with a
// dangling mutex.
TExchangeMutexes GExchangeMutexes;

std::string ExchangeLockFilePath(std::string_view channelName) {
    std::string name;
    name.reserve(channelName.size());
    for (char c : channelName) {
        // "%" is escaped too, otherwise the channels "a/b" and "a%2Fb" would share one file.
        // "/dev/ttyUSB0" becomes "/tmp/VARNO_%2Fdev%2FttyUSB0".
        if (c == '%')
            name += "%25";
        else if (c == '/')
            name += "%2F";
        else
            name += c;
    }
    return "/tmp/VARNO_" + name;
}

namespace {

// The name is predictable and /tmp is shared: never follow a link, never truncate, never block
// on a FIFO someone put there, and use only a regular file.
int OpenLockFile(const std::string& path) {
    // O_EXCL makes success mean that this call created the file, so the mode is set only on a new
    // one in this branch.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0777);
    if (fd >= 0) {
        // The other program may run as another user: the umask must not narrow the mode.
        ::fchmod(fd, 0777);
    } else {
        // Write access is required by lockf. With O_NONBLOCK, a FIFO that has no reader fails at
        // once with ENXIO.
        fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return -errno;
    }
    struct stat st {};
    // The check uses the descriptor, not the path, so it describes the very file that was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    // A file of ours left by an earlier run gets its mode back too; a file with more than one
    // link may be another file of this account that a hard link planted here names.
    if (st.st_uid == ::geteuid() && st.st_nlink == 1 && (st.st_mode & 07777) != 0777) ::fchmod(fd, 0777);
    return fd;
}

}  // namespace

TSynchronizationObject AcquireExchangeLock(const std::string& channelName) {
    TSynchronizationObject result;
    const std::string path = ExchangeLockFilePath(channelName);
    {
        // Monitor covers only the lookup, so two threads cannot create two mutexes for one path.
        std::lock_guard<std::mutex> monitor(GExchangeMutexes.Monitor);
        auto& slot = GExchangeMutexes.Items[path];
        if (!slot) slot = std::make_unique<std::mutex>();
        result.LocalMutex = slot.get();
    }
    // Waits outside Monitor, so a busy channel does not hold up threads that want another. The
    // mutex is not recursive: a thread must not acquire a channel it already holds.
    result.LocalMutex->lock();
    result.SharedFile = OpenLockFile(path);
    if (result.SharedFile >= 0) {
        int rc;
        do {
            // Length 0 locks from the start to any future end, so an empty file works. A signal
            // can interrupt the wait, hence the repeat; other errors are recorded and the mutex
            // alone remains held.
            rc = ::lockf(result.SharedFile, F_LOCK, 0);
        } while (rc != 0 && errno == EINTR);
        result.SharedLock = rc == 0 ? 0 : -errno;
    }
    return result;
}

void ReleaseExchangeLock(TSynchronizationObject& lock) {
    // The file goes first. Closing any descriptor of a file drops all record locks this process
    // has on it, so with the mutex freed earlier, another thread could take the lock and lose it
    // through this close.
    if (lock.SharedFile >= 0) {
        ::lockf(lock.SharedFile, F_ULOCK, 0);
        ::close(lock.SharedFile);
        // Resetting both members makes a second release of the same object do nothing.
        lock.SharedFile = -1;
    }
    if (lock.LocalMutex) {
        lock.LocalMutex->unlock();
        lock.LocalMutex = nullptr;
    }
}

// --- Trace -----------------------------------------------------------------------------------

namespace {

std::mutex& TraceLock() {
    static std::mutex lock;
    return lock;
}

std::string TimeOfDay() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    tm local{};
    ::localtime_r(&tv.tv_sec, &local);
    return Format("%.2d:%.2d:%.2d.%.3d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
}

std::string TraceFile(const char* suffix) {
    const std::string exe = TApplicationHelper::GetExecutable();
    std::string name = ExtractFileName(exe);
    const size_t dot = name.rfind('.');
    // Only the last extension is cut, and a name that merely begins with a dot stays whole:
    // "tool.bin" gives "tool", ".tool" is kept.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return JoinPath(JoinPath(ExtractFilePath(exe), "debug"), name + suffix);
}

[[maybe_unused]] void LogExchangeNet(const char* suffix, const std::string& host, int port, const std::string& marker,
                    const uint8_t* bytes, size_t count) {
    AppendLogLine(TraceFile(suffix), FormatExchangeNetLine(TimeOfDay(), host, port, marker, bytes, count));
}

}  // namespace

std::string FormatExchangeCOMLine(const std::string& time, const std::string& direction, std::string_view text) {
    return Format("[%s]: %s %s", time, direction, std::string(text));
}

std::string FormatExchangeNetLine(const std::string& time, const std::string& host, int port,
                                  const std::string& marker, const uint8_t* bytes, size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string line = Format("[%s] %s:%d: %s ", time, host, port, marker);
    for (size_t i = 0; i < count; ++i) {
        // High half first, without separators: the bytes 0x3F 0x0A give "3F0A".
        line += kHex[bytes[i] >> 4];
        line += kHex[bytes[i] & 15];
    }
    return line;
}

void LogExchangeCOM(const std::string& direction, std::string_view text) {
    // While the constant is false the branch is discarded, so neither the time nor the file path
    // is worked out.
    if constexpr (GTraceExchangeCOM)
        AppendLogLine(TraceFile("_exchange_com.txt"), FormatExchangeCOMLine(TimeOfDay(), direction, text));
}

void LogExchangeTCP(const std::string& host, int port, const std::string& marker, const uint8_t* bytes,
                    size_t count) {
    if constexpr (GTraceExchangeTCP) LogExchangeNet("_exchange_tcp.txt", host, port, marker, bytes, count);
}

void LogExchangeUDP(const std::string& host, int port, const std::string& marker, const uint8_t* bytes,
                    size_t count) {
    if constexpr (GTraceExchangeUDP) LogExchangeNet("_exchange_udp.txt", host, port, marker, bytes, count);
}

void AppendLogLine(const std::string& filePath, const std::string& line) {
    std::lock_guard<std::mutex> guard(TraceLock());
    ForceDirectories(ExtractFilePath(filePath));
    // Opened and closed for each line, so the text has left the stream's buffer on return. If the
    // open fails, the write does nothing and no error is reported.
    std::ofstream out(filePath, std::ios::app | std::ios::binary);
    out << line << '\n';
}

}  // namespace varno
