// ThreadSanitizer builds only: what the sanitizer needs to tell the program's races from what it
// cannot see.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

// Qt is not built with the sanitizer: the threads its painter draws on and their hand-offs are
// invisible to it, and everything they share would read as a race.
// An exception that exception_ptrs of several threads hold is freed by the last to let go, after
// the others read it; the count they share, and a runtime_error's copy-on-write message, are
// counted by atomics inside libstdc++, which the sanitizer does not see.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Gui.so\n"
           "race:libQt6Core.so\n"
           "race:std::__exception_ptr::exception_ptr::_M_release\n"
           "race:std::runtime_error::~runtime_error\n";
}

// Clang 14's runtime sees pthread_mutex_timedlock but not pthread_mutex_clocklock, which libstdc++
// 12's timed mutexes call for try_lock_for (the device lock among them): a lock taken through it
// goes unseen, and everything it guards reads as a race. Here it is the timed lock, with the
// deadline moved to the real-time clock.
extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* deadline) noexcept {
    if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, deadline);
    if (clock != CLOCK_MONOTONIC) return EINVAL;
    constexpr int64_t CSecond = 1000000000;
    timespec monotonic{}, real{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    clock_gettime(CLOCK_REALTIME, &real);
    int64_t left = (int64_t(deadline->tv_sec) - monotonic.tv_sec) * CSecond + deadline->tv_nsec - monotonic.tv_nsec;
    if (left < 0) left = 0;
    const int64_t at = int64_t(real.tv_nsec) + left % CSecond;
    real.tv_sec += time_t(left / CSecond + at / CSecond);
    real.tv_nsec = long(at % CSecond);
    return pthread_mutex_timedlock(mutex, &real);
}
