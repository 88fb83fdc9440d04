/*
 * Exercises the lock that lets one user at a time talk over a channel, and the trace lines written
 * about exchanges. Acquiring takes two layers: a mutex that separates threads of this process and
 * a locked file in /tmp that separates processes; releasing gives up both and resets the handle.
 * The tests first cover how a channel name becomes a file name, then what happens when something
 * unexpected already sits at that path, and finally real contention between threads, forked
 * processes and users.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/GUIDUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "tests/support/TempFolder.h"

namespace varno {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A channel name of its own for each test, so runs never meet old lock files.
std::string UniqueChannel(const std::string& prefix) { return prefix + TGUID::Create().ToString(); }

// Remembers the channels a test asks for, so their lock files can be removed afterwards; releasing
// a lock leaves its file in /tmp.
class ExchangeLockTest : public testing::Test {
protected:
    void TearDown() override {
        // unlink removes the directory entry itself, so it also clears a symlink or FIFO that a
        // test put there without touching a link's target. A path already gone is no problem, as
        // the result is ignored.
        for (const auto& c : FChannels) ::unlink(ExchangeLockFilePath(c).c_str());
    }
    std::string Channel(const std::string& prefix) {
        FChannels.push_back(UniqueChannel(prefix));
        return FChannels.back();
    }
    std::vector<std::string> FChannels;
};

TEST(ExchangeLockFile, SerialPathsBecomeOneFlatFileInTmp) {
    EXPECT_EQ(ExchangeLockFilePath("/dev/ttyUSB0"), "/tmp/VARNO_%2Fdev%2FttyUSB0");
    EXPECT_EQ(ExchangeLockFilePath("UDP_192.168.0.5:1337"), "/tmp/VARNO_UDP_192.168.0.5:1337");
    EXPECT_EQ(ExchangeLockFilePath("USB_001:7"), "/tmp/VARNO_USB_001:7");
    // Escaping keeps distinct paths apart.
    EXPECT_NE(ExchangeLockFilePath("/dev/a%2Fb"), ExchangeLockFilePath("/dev/a/b"));
    // Position 5 is the first character after "/tmp/". Finding no further slash from there means
    // that ".." parts in a channel name can't climb out of the folder.
    EXPECT_EQ(ExchangeLockFilePath("../../etc/x").find('/', 5), std::string::npos);
}

TEST_F(ExchangeLockTest, HoldsBothLayersAndCreatesAWorldWritableFile) {
    const std::string channel = Channel("UDP_10.0.0.1:");
    TSynchronizationObject lock = AcquireExchangeLock(channel);
    EXPECT_NE(lock.LocalMutex, nullptr);
    EXPECT_GE(lock.SharedFile, 0);
    // Zero is the result of a successful file lock. When no file could be opened the field holds
    // NoFileLock instead, as the link test below shows.
    EXPECT_EQ(lock.SharedLock, 0);
    struct stat st {};
    ASSERT_EQ(::stat(ExchangeLockFilePath(channel).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mode passed when a file is created is cut by the process umask: with the common 022,
    // 0777 becomes 0755. Getting exactly 0777 under such a umask takes a separate mode change
    // after creation.
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    ReleaseExchangeLock(lock);
    EXPECT_EQ(lock.SharedFile, -1);
    EXPECT_EQ(lock.LocalMutex, nullptr);
}

TEST_F(ExchangeLockTest, ExistingFileIsNeitherTruncatedNorFollowedAsALink) {
    test::TTempFolder folder;
    const std::string channel = Channel("WiFi_10.0.0.2:");
    const std::string path = ExchangeLockFilePath(channel);
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the lock opens it.
        std::ofstream(path) << "content";
    }
    TSynchronizationObject lock = AcquireExchangeLock(channel);
    EXPECT_GE(lock.SharedFile, 0);
    ReleaseExchangeLock(lock);
    std::ifstream in(path);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "content");

    // A link planted at the lock path must not lead to its target.
    ::unlink(path.c_str());
    const std::string target = folder.File("victim");
    folder.WriteFile("victim", "precious");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    lock = AcquireExchangeLock(channel);
    // The file layer is refused but the call still returns a usable handle. Callers that depend on
    // keeping other processes out must look at SharedLock, not just at the mutex.
    EXPECT_LT(lock.SharedFile, 0);
    EXPECT_EQ(lock.SharedLock, TSynchronizationObject::NoFileLock);
    EXPECT_NE(lock.LocalMutex, nullptr);  // threads of this program are still kept apart
    ReleaseExchangeLock(lock);
    EXPECT_EQ(folder.ReadFile("victim"), "precious");
}

// A hard link planted at the lock path must not pass the lock's mode on to the linked file.
TEST_F(ExchangeLockTest, AHardLinkAtTheLockPathKeepsItsTargetsMode) {
    const std::string channel = Channel("UDP_10.0.0.3:");
    const std::string path = ExchangeLockFilePath(channel);
    const std::string victim = "/tmp/VARNO_victim" + TGUID::Create().ToString();
    {
        std::ofstream(victim) << "secret";
    }
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    // The victim now has two names for one inode. A mode change through the lock path would
    // therefore show up on the victim as well, and no path check could tell, since a hard link
    // looks like a regular file.
    ASSERT_EQ(::link(victim.c_str(), path.c_str()), 0);
    TSynchronizationObject lock = AcquireExchangeLock(channel);
    ReleaseExchangeLock(lock);
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    // The mask 07777 takes in the setuid, setgid and sticky bits besides the nine permission bits,
    // so a change to those would be noticed too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::unlink(victim.c_str());

    // A single-link file of ours left by an earlier run gets the lock's mode back.
    ::unlink(path.c_str());
    {
        std::ofstream(path) << "";
    }
    // This file has a single name, so changing its mode affects nothing else. That is the
    // difference from the hard link case, where the mode had to stay 0600.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    lock = AcquireExchangeLock(channel);
    ReleaseExchangeLock(lock);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
}

TEST_F(ExchangeLockTest, AFifoAtTheLockPathDoesNotBlock) {
    const std::string channel = Channel("TCP_10.0.0.3:");
    // Opening one end of a FIFO normally waits until somebody opens the other. Nobody does here,
    // so a plain blocking open would hang.
    ASSERT_EQ(::mkfifo(ExchangeLockFilePath(channel).c_str(), 0666), 0);
    const auto start = TClock::now();
    TSynchronizationObject lock = AcquireExchangeLock(channel);
    EXPECT_LT(lock.SharedFile, 0);
    ReleaseExchangeLock(lock);
    EXPECT_LT(TClock::now() - start, 1s);
}

TEST_F(ExchangeLockTest, TwoThreadsOnOneChannelRunOneAfterTheOther) {
    const std::string channel = Channel("UDP_10.0.0.4:");
    std::atomic<int> inside{0}, maxInside{0};
    auto worker = [&] {
        for (int i = 0; i < 50; ++i) {
            TExchangeLockGuard guard(channel);
            // The counter includes the current thread, so a value of 2 would mean both threads are
            // inside the guarded part together.
            const int now = ++inside;
            int seen = maxInside.load();
            // Raises the recorded maximum without a lock. When the exchange fails, seen is
            // reloaded with the current value, and the loop ends once that is at least as large as
            // now.
            while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
            }
            // Staying inside for a moment widens the window in which a broken lock would let the
            // second thread overlap.
            std::this_thread::sleep_for(100us);
            // The guard is destroyed at the end of the loop body, after this line, so the count
            // drops while the channel is still held.
            --inside;
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(maxInside.load(), 1);
}

TEST_F(ExchangeLockTest, DifferentChannelsDoNotBlockEachOther) {
    const std::string first = Channel("UDP_10.0.0.5:"), second = Channel("UDP_10.0.0.6:");
    // Held until the test returns, so the other thread must get its own channel while this one is
    // taken.
    TExchangeLockGuard held(first);
    std::atomic<bool> done{false};
    std::thread other([&] {
        TExchangeLockGuard guard(second);
        done = true;
    });
    const auto deadline = TClock::now() + 2s;
    while (!done && TClock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(done.load());
    other.join();
}

TEST_F(ExchangeLockTest, AnotherProcessWaitsForTheFileLock) {
    const std::string channel = Channel("UDP_192.168.0.5:");
    int ready[2];
    // The pipe has to exist before the fork so that both processes share it.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child stops itself after ten seconds if it gets stuck, which keeps the parent from
    // waiting forever. It leaves through _exit so that it doesn't carry on running the parent's
    // remaining tests.
    if (child == 0) {
        ::alarm(10);
        TSynchronizationObject lock = AcquireExchangeLock(channel);
        // The byte is sent after the lock attempt and tells its outcome, so the parent starts
        // competing when the child already holds the channel.
        const char c = lock.SharedLock == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        std::this_thread::sleep_for(300ms);
        ReleaseExchangeLock(lock);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    const auto start = TClock::now();
    TSynchronizationObject lock = AcquireExchangeLock(channel);
    const auto waited = TClock::now() - start;
    ReleaseExchangeLock(lock);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The child sleeps 300 ms after sending its byte and the clock starts once the byte is read,
    // so the wait comes close to 300 ms. The limit of 200 ms leaves room for scheduling delays.
    EXPECT_GE(waited, 200ms);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ExchangeLockTest, AFileLeftByAnotherUserIsOpenedAndLocked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    const std::string channel = Channel("UDP_10.0.0.7:");
    TSynchronizationObject lock = AcquireExchangeLock(channel);
    ASSERT_GE(lock.SharedFile, 0);
    ReleaseExchangeLock(lock);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);
        // The group must go first: once the user id is no longer root, the process may not change
        // its group. Exit code 2 marks a failed switch, 1 a failed lock and 0 success, so the
        // parent's last check tells them apart.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        TSynchronizationObject other = AcquireExchangeLock(channel);
        const bool ok = other.SharedFile >= 0 && other.SharedLock == 0;
        ReleaseExchangeLock(other);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ExchangeTrace, LinesAndSwitches) {
    EXPECT_FALSE(GTraceExchangeCOM);
    EXPECT_FALSE(GTraceExchangeTCP);
    EXPECT_FALSE(GTraceExchangeUDP);
    // The carriage return of the request is kept as it is in the trace line.
    EXPECT_EQ(FormatExchangeCOMLine("12:00:01.002", ">>", "$0001IR80\r"), "[12:00:01.002]: >> $0001IR80\r");
    const uint8_t bytes[] = {0x01, 0xAB, 0xFF};
    EXPECT_EQ(FormatExchangeNetLine("12:00:01.002", "10.0.0.1", 502, "<<", bytes, 3),
              "[12:00:01.002] 10.0.0.1:502: << 01ABFF");
    // With no data the pointer may be null, and the space before the hex bytes remains at the end
    // of the line.
    EXPECT_EQ(FormatExchangeNetLine("12:00:01.002", "h", 1, "<connected>", nullptr, 0), "[12:00:01.002] h:1: <connected> ");
    test::TTempFolder folder;
    // The test makes no debug folder beforehand, so the first append has to cope with a missing
    // folder as well as a missing file.
    const std::string file = folder.Path() + "/debug/x_exchange_com.txt";
    AppendLogLine(file, "one");
    AppendLogLine(file, "two");
    EXPECT_EQ(folder.ReadFile("debug/x_exchange_com.txt"), "one\ntwo\n");
}

}  // namespace
}  // namespace varno
