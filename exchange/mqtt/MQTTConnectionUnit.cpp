/*
 * Keeps one client socket to a broker and moves bytes over it, through OpenSSL when TLS is asked
 * for. Connect resolves the host, tries its addresses in turn, runs the handshake and only then
 * sets Connected, the status that Write and ReadAvailable require. The socket is non-blocking, so
 * an operation that cannot proceed waits in WaitSocket, which also ends on the deadline or on
 * Interrupt. A failed read or write raises without closing the socket or changing the status;
 * Disconnect does both. Interrupt touches just the event descriptor, while the other operations
 * share FSocket and FSSL without a lock.
 */
#include "exchange/mqtt/MQTTConnectionUnit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"

namespace varno {

namespace {

// Deadlines are built on the steady clock, so setting the system time neither shortens nor
// stretches a wait.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// This is the GNU strerror_r: the text it returns may lie outside buffer, so the returned pointer
// is used, not the array.
std::string ErrnoText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

// Accepts bare numeric addresses only; an IPv6 address in brackets counts as a name. Handshake
// picks the kind of certificate check by this.
bool IsIPAddress(const std::string& host) {
    in6_addr address6;
    in_addr address4;
    return inet_pton(AF_INET, host.c_str(), &address4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &address6) == 1;
}

// The newest OpenSSL error as text, or empty.
std::string OpenSSLErrorText() {
    const unsigned long error = ERR_get_error();
    // The queue belongs to the thread, so what is left in it would otherwise turn up in the report
    // of a later, unrelated failure.
    ERR_clear_error();
    if (error == 0) return {};
    char buffer[256];
    ERR_error_string_n(error, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

TMQTTConnection::TMQTTConnection(std::string host, uint16_t port, bool useTLS)
    : FHost(std::move(host)), FPort(port), FUseTLS(useTLS) {
    // If this fails the descriptor stays negative: the connection still works, but Interrupt does
    // nothing and WaitSocket polls the socket alone.
    FInterruptFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TMQTTConnection::~TMQTTConnection() {
    // Closes without SetStatus, so the status handler is not called during destruction.
    CloseSocket();
    if (FInterruptFd >= 0) close(FInterruptFd);
}

// The status is stored before the handler runs, so a handler that asks Status() sees the new
// value.
void TMQTTConnection::SetStatus(TMQTTTCPStatus status) {
    FStatus.store(status);
    if (FStatusHandler) FStatusHandler(status);
}

// Nothing reads the event counter back, so the descriptor stays readable and later waits abort
// too. An interrupted object therefore cannot be reused for waiting. Work that completes without a
// wait is not affected.
void TMQTTConnection::Interrupt() {
    if (FInterruptFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(FInterruptFd, &one, sizeof one);
}

// Recomputes the time left on each pass, so signals do not extend the deadline. A deadline already
// past still gets one poll with zero time-out, which reports a socket that is ready now. True can
// also mean an error or hang-up on the socket; the caller learns which from its next call.
bool TMQTTConnection::WaitSocket(short events, int64_t deadline) {
    for (;;) {
        const int64_t left = deadline - SteadyMs();
        pollfd fds[2] = {{FSocket, events, 0}, {FInterruptFd, POLLIN, 0}};
        const int r = poll(fds, FInterruptFd >= 0 ? 2 : 1, int(std::max<int64_t>(left, 0)));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw Exception(Format("poll failed: %s", ErrnoText(errno)));
        }
        // Checked before the socket's result, so an interrupt wins even when data is ready at the
        // same moment.
        if (FInterruptFd >= 0 && (fds[1].revents & POLLIN)) throw EAbort();
        if (r > 0) return true;
        if (left <= 0) return false;
    }
}

// Safe to repeat, since each handle is reset after release. SSL_free does not close the descriptor
// given through SSL_set_fd, so the socket is closed separately, after the session that uses it.
void TMQTTConnection::CloseSocket() {
    if (FSSL) {
        SSL_free(FSSL);
        FSSL = nullptr;
    }
    if (FContext) {
        SSL_CTX_free(FContext);
        FContext = nullptr;
    }
    if (FSocket >= 0) {
        close(FSocket);
        FSocket = -1;
    }
}

void TMQTTConnection::Connect(int timeoutMs, const std::string& caFile) {
    if (Connected()) return;
    CloseSocket();
    // One deadline is shared by the connection attempts and the handshake. An address that uses it
    // up leaves the following ones a zero wait.
    const int64_t deadline = SteadyMs() + timeoutMs;

    SetStatus(TMQTTTCPStatus::Resolving);
    addrinfo hints{};
    hints.ai_family = 0;  // IPv4 or IPv6, whichever the name has
    // Without a socket type getaddrinfo would list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(FPort);
    const int gai = getaddrinfo(FHost.c_str(), service.c_str(), &hints, &addresses);
    if (gai != 0) throw Exception(Format(_RSMQTTCannotResolveHost(), FHost, gai_strerror(gai)));

    SetStatus(TMQTTTCPStatus::Connecting);
    int lastError = ETIMEDOUT;
    try {
        for (addrinfo* a = addresses; a && FSocket < 0; a = a->ai_next) {
            FSocket = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (FSocket < 0) {
                lastError = errno;
                continue;
            }
            int error = 0;
            // A non-blocking connect normally reports EINPROGRESS. The socket turns writable when
            // the attempt ends, well or badly, and SO_ERROR then tells which: it overwrites error
            // with 0 on success.
            if (connect(FSocket, a->ai_addr, a->ai_addrlen) != 0) {
                error = errno;
                if (error == EINPROGRESS) {
                    if (WaitSocket(POLLOUT, deadline)) {
                        socklen_t length = sizeof error;
                        if (getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
                    } else {
                        error = ETIMEDOUT;
                    }
                }
            }
            if (error != 0) {
                lastError = error;
                // Also resets FSocket to -1, which is what lets the loop go on to the next
                // address.
                CloseSocket();
            }
        }
    } catch (...) {
        freeaddrinfo(addresses);
        CloseSocket();
        throw;
    }
    freeaddrinfo(addresses);
    if (FSocket < 0)
        throw Exception(Format(_RSMQTTCannotConnect(), FHost, int(FPort), ErrnoText(lastError)));

    // Packets go out whole in one write each; waiting to coalesce only delays acknowledgements.
    const int one = 1;
    setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (FUseTLS) {
        try {
            Handshake(deadline, caFile);
        } catch (...) {
            // The status is still Connecting here, so Connected() stays false and Connect may be
            // called again; Disconnect would report Disconnected.
            CloseSocket();
            throw;
        }
    }
    SetStatus(TMQTTTCPStatus::Connected);
}

void TMQTTConnection::Handshake(int64_t deadline, const std::string& caFile) {
    ERR_clear_error();
    FContext = SSL_CTX_new(TLS_client_method());
    if (!FContext) throw Exception("TLS: cannot create a context: " + OpenSSLErrorText());
    // The broker's password travels inside: a peer that cannot prove who it is gets nothing.
    SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(FContext);
    if (!caFile.empty() && SSL_CTX_load_verify_locations(FContext, caFile.c_str(), nullptr) != 1)
        throw Exception(Format("TLS: cannot load the CA file \"%s\": %s", caFile, OpenSSLErrorText()));
    // Lets SSL_write return after part of the data has gone out, which Write handles by advancing
    // sent.
    SSL_CTX_set_mode(FContext, SSL_MODE_ENABLE_PARTIAL_WRITE);
    FSSL = SSL_new(FContext);
    if (!FSSL) throw Exception("TLS: cannot create a session: " + OpenSSLErrorText());
    SSL_set_fd(FSSL, FSocket);
    // A numeric host is matched against the IP addresses in the certificate. A name is matched
    // against its host names and is also sent as SNI, which carries names only.
    if (IsIPAddress(FHost)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSSL), FHost.c_str());
    } else {
        SSL_set_tlsext_host_name(FSSL, FHost.c_str());
        SSL_set1_host(FSSL, FHost.c_str());
    }
    for (;;) {
        // SSL_get_error looks at the thread's error queue as well as at the result; a stale entry
        // would make a plain "want read" look like a failure.
        ERR_clear_error();
        const int r = SSL_connect(FSSL);
        if (r == 1) return;
        const int error = SSL_get_error(FSSL, r);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else {
            const long verify = SSL_get_verify_result(FSSL);
            if (verify != X509_V_OK)
                throw Exception(Format("TLS: the certificate of %s:%d is not trusted: %s", FHost, int(FPort),
                                       X509_verify_cert_error_string(verify)));
            RaiseTLSError("handshake", r);
        }
        if (!WaitSocket(events, deadline))
            throw Exception(Format("TLS: handshake with %s:%d timed out", FHost, int(FPort)));
    }
}

// The result must come from the last call on FSSL. SSL_get_error runs first because
// OpenSSLErrorText empties the queue it examines. An empty queue falls back to errno, then to a
// closed connection, then to the bare error code.
void TMQTTConnection::RaiseTLSError(const char* action, int result) {
    const int error = SSL_get_error(FSSL, result);
    std::string reason = OpenSSLErrorText();
    if (error == SSL_ERROR_SYSCALL && reason.empty())
        reason = errno != 0 && result < 0 ? ErrnoText(errno) : "connection closed by the peer";
    if (error == SSL_ERROR_ZERO_RETURN) reason = "connection closed by the peer";
    if (reason.empty()) reason = Format("error %d", error);
    throw Exception(Format("TLS %s with %s:%d failed: %s", action, FHost, int(FPort), reason));
}

void TMQTTConnection::Disconnect() {
    // The old status is kept because SetStatus changes FStatus below, and the TLS goodbye is meant
    // only for a session whose handshake was completed. After a failed Connect the socket is
    // already closed, yet Disconnected is still reported.
    const TMQTTTCPStatus status = FStatus.load();
    if (status == TMQTTTCPStatus::Disconnected && FSocket < 0) return;
    if (status == TMQTTTCPStatus::Connected) SetStatus(TMQTTTCPStatus::Disconnecting);
    if (FSSL && status == TMQTTTCPStatus::Connected) {
        ERR_clear_error();
        SSL_shutdown(FSSL);  // best effort, non-blocking: the socket closes anyway
        ERR_clear_error();
    }
    CloseSocket();
    SetStatus(TMQTTTCPStatus::Disconnected);
}

void TMQTTConnection::Write(const uint8_t* data, size_t size, int timeoutMs) {
    if (!Connected()) throw Exception("Not connected");
    // The deadline is set once for the whole buffer; partial progress does not renew it.
    const int64_t deadline = SteadyMs() + timeoutMs;
    size_t sent = 0;
    while (sent < size) {
        short waitFor = POLLOUT;
        if (FSSL) {
            ERR_clear_error();
            // The length is an int in OpenSSL, hence the cap. After a wait the call is repeated
            // with the same pointer and length, as OpenSSL requires, because sent moves only on
            // success.
            const int r = SSL_write(FSSL, data + sent, int(std::min<size_t>(size - sent, 1 << 30)));
            if (r > 0) {
                sent += size_t(r);
                continue;
            }
            const int error = SSL_get_error(FSSL, r);
            if (error == SSL_ERROR_WANT_READ)
                waitFor = POLLIN;
            else if (error != SSL_ERROR_WANT_WRITE)
                RaiseTLSError("write", r);
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE
            // would by default end the process.
            const ssize_t r = send(FSocket, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r > 0) {
                sent += size_t(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                throw Exception(Format(_RSMQTTWriteFailed(), FHost, int(FPort), ErrnoText(errno)));
        }
        if (!WaitSocket(waitFor, deadline))
            throw Exception(Format(_RSMQTTWriteTimedOut(), FHost, int(FPort)));
    }
}

// Zero means "nothing yet", never end of stream: a close by the peer raises. With TLS, zero can
// also mean that only part of a record has arrived.
size_t TMQTTConnection::ReadAvailable(uint8_t* buffer, size_t capacity) {
    if (!Connected()) throw Exception("Not connected");
    if (capacity == 0) return 0;
    if (FSSL) {
        ERR_clear_error();
        // RaiseTLSError may quote errno, so an old value must not pass for the cause of this
        // failure.
        errno = 0;
        const int r = SSL_read(FSSL, buffer, int(std::min<size_t>(capacity, 1 << 30)));
        if (r > 0) return size_t(r);
        const int error = SSL_get_error(FSSL, r);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
        if (error == SSL_ERROR_ZERO_RETURN)
            throw Exception(Format(_RSMQTTClosedByBroker(), FHost, int(FPort)));
        RaiseTLSError("read", r);
    }
    for (;;) {
        const ssize_t r = recv(FSocket, buffer, capacity, MSG_DONTWAIT);
        if (r > 0) return size_t(r);
        if (r == 0) throw Exception(Format(_RSMQTTClosedByBroker(), FHost, int(FPort)));
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        throw Exception(Format(_RSMQTTReadFailed(), FHost, int(FPort), ErrnoText(errno)));
    }
}

// Reads first and waits afterwards, so bytes already there are returned even with a zero time-out.
// On time-out the short count is returned and those bytes are consumed: asked for 4 with 3
// arrived, it returns 3 and the caller must keep them.
size_t TMQTTConnection::ReadExact(uint8_t* buffer, size_t count, int timeoutMs) {
    const int64_t deadline = SteadyMs() + timeoutMs;
    size_t got = 0;
    while (got < count) {
        got += ReadAvailable(buffer + got, count - got);
        if (got == count) break;
        // Bytes already decrypted sit inside OpenSSL where poll cannot see them; waiting here
        // could time out with data at hand.
        if (FSSL && SSL_pending(FSSL) > 0) continue;
        if (!WaitSocket(POLLIN, deadline)) break;
    }
    return got;
}

}  // namespace varno
