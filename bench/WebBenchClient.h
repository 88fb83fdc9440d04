// One keep-alive HTTP connection for the web benchmarks: sends a GET or a POST and reads the
// whole answer, sized by Content-Length or chunked.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace varno::bench {

// Sends one request at a time over a loopback socket and blocks until the answer is complete. Get
// and Post build the text, Ask sends it and cuts head and body out of FBuffer, and Fill adds
// received bytes to that buffer. Bytes beyond the current answer stay there for the next call. The
// object owns its socket, hence no copies.
class TWebBenchClient {
public:
    explicit TWebBenchClient(uint16_t port) : FPort(port) { Connect(); }
    ~TWebBenchClient() { ::close(FFd); }
    TWebBenchClient(const TWebBenchClient&) = delete;
    TWebBenchClient& operator=(const TWebBenchClient&) = delete;

    // The answer's header block, empty when the connection failed; Body gets the body.
    std::string Get(const std::string& target, const std::string& extraHeaders, std::string& body) {
        // The blank line follows extraHeaders directly, so each extra header must bring its own
        // line end.
        return Ask("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n", body);
    }
    // The same for a POST of Content.
    std::string Post(const std::string& target, const std::string& extraHeaders, const std::string& content,
                     std::string& body) {
        return Ask("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
                       std::to_string(content.size()) + "\r\n" + extraHeaders + "\r\n" + content,
                   body);
    }

private:
    void Connect() {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Turns off Nagle's algorithm, so that small requests are not held back and do not distort
        // the timings.
        const int on = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(FPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect ends the program; the empty result is left for failures while sending
        // or receiving.
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    }
    // A server that ends the connection after an answer (its keep-alive maximum) is called anew.
    std::string Reconnecting(std::string head) {
        if (head.find("Connection: close") != std::string::npos) {
            ::close(FFd);
            // Leftovers of the closed connection must not be read as the start of the next answer.
            FBuffer.clear();
            Connect();
        }
        return head;
    }

    std::string Ask(const std::string& request, std::string& body) {
        // A partial send counts as failure. MSG_NOSIGNAL turns a closed peer into an error instead
        // of SIGPIPE.
        if (::send(FFd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return {};
        size_t end;
        while ((end = FBuffer.find("\r\n\r\n")) == std::string::npos)
            if (!Fill()) return {};
        std::string head = FBuffer.substr(0, end + 4);
        FBuffer.erase(0, end + 4);
        body.clear();
        if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
            for (;;) {
                size_t line;
                while ((line = FBuffer.find("\r\n")) == std::string::npos)
                    if (!Fill()) return {};
                // The size is hexadecimal and parsing stops at the line end. For "1a" size is 26
                // and line is 2, so 2 + 2 + 26 + 2 = 32 bytes are needed, counting both line ends.
                const size_t size = std::strtoul(FBuffer.c_str(), nullptr, 16);
                while (FBuffer.size() < line + 2 + size + 2)
                    if (!Fill()) return {};
                body.append(FBuffer, line + 2, size);
                FBuffer.erase(0, line + 2 + size + 2);
                if (size == 0) return Reconnecting(std::move(head));
            }
        }
        // An answer without Content-Length yields an empty body.
        size_t length = 0;
        if (const size_t at = head.find("Content-Length: "); at != std::string::npos)
            length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
        while (FBuffer.size() < length)
            if (!Fill()) return {};
        body = FBuffer.substr(0, length);
        FBuffer.erase(0, length);
        return Reconnecting(std::move(head));
    }

    bool Fill() {
        char chunk[65536];
        const ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
        // Zero means the server closed the connection and a negative count is an error; callers
        // give up on both.
        if (n <= 0) return false;
        FBuffer.append(chunk, size_t(n));
        return true;
    }
    const uint16_t FPort;
    int FFd = -1;
    std::string FBuffer;
};

}  // namespace varno::bench
