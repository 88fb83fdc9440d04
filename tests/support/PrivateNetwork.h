// A network namespace of the test's own, so that a port the program fixes (the TCP server's
// 15445) is the test's alone however many test programs run at once.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace varno::test {

// Brings up the loopback of the calling thread's network namespace.
inline bool LoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

// Moves the calling thread, and the threads and processes it starts later, into a new network
// namespace with its loopback up. False when the system does not allow it.
inline bool EnterPrivateNetwork() { return ::unshare(CLONE_NEWNET) == 0 && LoopbackUp(); }

}  // namespace varno::test
