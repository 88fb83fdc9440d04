// The web tests' raw HTTP client: one connection on loopback, every wait bounded, and the whole
// answers of a request sequence read back as they are framed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace varno::test {

class TPeer {
public:
    // From Source, an address of the loopback network, when given.
    explicit TPeer(uint16_t port, int receiveBuffer = 0, const char* source = nullptr) {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer) ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            ::bind(FFd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FConnected = ::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TPeer() { ::close(FFd); }
    TPeer(const TPeer&) = delete;
    TPeer& operator=(const TPeer&) = delete;

    bool Connected() const { return FConnected; }
    bool Send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            pollfd p{FFd, POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
            const ssize_t n = ::send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += size_t(n);
        }
        return true;
    }
    // Sends as much of Bytes from Sent on as the socket takes at once, Sent counting it.
    void SendWhileTaken(const std::string& bytes, size_t& sent) {
        while (sent < bytes.size()) {
            const ssize_t n = ::send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            sent += size_t(n);
        }
    }
    // Reads until Done holds for what came, the peer closes, or Limit passes.
    std::string ReadUntil(const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done(FReceived)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) break;
            char chunk[65536];
            const ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                FClosed = true;
                break;
            }
            FReceived.append(chunk, size_t(n));
        }
        return FReceived;
    }
    // Reads with a pause before each read, taking at most Bytes each time (a slow reader).
    std::string ReadSlowly(size_t bytes, std::chrono::milliseconds pause, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string chunk(bytes, '\0');
        while (!FClosed && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(pause);
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) continue;
            const ssize_t n = ::recv(FFd, chunk.data(), chunk.size(), 0);
            if (n <= 0) FClosed = true;
            else FReceived.append(chunk.data(), size_t(n));
        }
        return FReceived;
    }
    // A whole answer: its head and, chunked or not, its body; taken from what came.
    std::string Answer(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        ReadUntil(
            [](const std::string& text) {
                const size_t head = text.find("\r\n\r\n");
                if (head == std::string::npos) return false;
                if (text.find("Transfer-Encoding: chunked") < head)
                    return text.find("\r\n0\r\n\r\n", head) != std::string::npos;
                const size_t at = text.find("Content-Length: ");
                return at < head && text.size() >= head + 4 + std::stoul(text.substr(at + 16));
            },
            limit);
        std::string answer;
        answer.swap(FReceived);
        return answer;
    }
    // What came so far, taken.
    std::string Forget() {
        std::string taken;
        taken.swap(FReceived);
        return taken;
    }
    // The request's end: the server sees the rest of the stream end.
    void ShutdownWrite() { ::shutdown(FFd, SHUT_WR); }
    // Leaves at once: the server gets a reset rather than an end of stream.
    void Reset() {
        linger hard{1, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(FFd);
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    // A small receive buffer, set before the connection, makes a reader that stops reading hold
    // up its answer at once.
    static std::unique_ptr<TPeer> WithSmallBuffer(uint16_t port) { return std::make_unique<TPeer>(port, 16 * 1024); }
    // True when the server closed the connection within Limit.
    bool ClosedWithin(std::chrono::milliseconds limit) {
        ReadUntil([](const std::string&) { return false; }, limit);
        return FClosed;
    }

private:
    int FFd = -1;
    bool FConnected = false;
    bool FClosed = false;
    std::string FReceived;
};

// The body of a whole chunked answer, its chunks joined.
inline std::string ChunkedBody(const std::string& answer) {
    std::string body;
    for (size_t at = answer.find("\r\n\r\n") + 4; at < answer.size();) {
        const size_t line = answer.find("\r\n", at);
        if (line == std::string::npos) break;
        const size_t length = std::stoul(answer.substr(at, line - at), nullptr, 16);
        if (length == 0) break;
        body.append(answer, line + 2, length);
        at = line + 2 + length + 2;
    }
    return body;
}

inline std::string StatusOf(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? answer.substr(9, 3) : std::string();
}

// Sends each request on one fresh connection in turn and reads its whole answer, framed as it
// says (an interim "100 Continue" included); all that came, as it came.
inline std::string Exchange(uint16_t port, const std::vector<std::string>& requests) {
    TPeer peer(port);
    if (!peer.Connected()) return "no connection";
    std::string text;
    bool closed = false;
    size_t at = 0;
    const auto fill = [&](size_t size) {
        if (text.size() < size && !closed) {
            text = peer.ReadUntil([&](const std::string& t) { return t.size() >= size; }, std::chrono::seconds(5));
            closed = text.size() < size;
        }
        return text.size() >= size;
    };
    const auto until = [&](const std::string& mark) {
        size_t found;
        while ((found = text.find(mark, at)) == std::string::npos && fill(text.size() + 1)) {
        }
        return found;
    };
    for (size_t i = 0; i < requests.size() && !closed; ++i) {
        const std::string& request = requests[i];
        peer.Send(request);
        size_t headEnd = until("\r\n\r\n");
        if (headEnd == std::string::npos) break;
        std::string head = text.substr(at, headEnd + 4 - at);
        at = headEnd + 4;
        if (head.starts_with("HTTP/1.1 100 ")) {
            headEnd = until("\r\n\r\n");
            if (headEnd == std::string::npos) break;
            head = text.substr(at, headEnd + 4 - at);
            at = headEnd + 4;
        }
        if (request.starts_with("HEAD ")) continue;
        const size_t length = head.find("Content-Length: ");
        if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
            for (;;) {
                const size_t line = until("\r\n");
                if (line == std::string::npos) break;
                const size_t size = std::stoul(text.substr(at, line - at), nullptr, 16);
                at = line + 2 + size + 2;
                fill(at);
                if (size == 0) break;
            }
        } else if (length != std::string::npos) {
            at += std::stoul(head.substr(length + 16));
            fill(at);
        } else {
            // Delimited by the connection's end.
            while (fill(text.size() + 1)) {
            }
        }
    }
    return text;
}

}  // namespace varno::test
