// What the web tests share as a browser's side: a free loopback port and an HTTP answer read
// back from the headers and body files that curl wrote.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace varno::test {

// A port nobody listens on at the moment.
inline uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct THttpAnswer {
    int Status = 0;
    std::multimap<std::string, std::string> Headers;
    std::string Body;
    std::string Header(const std::string& name) const {
        const auto it = Headers.find(name);
        return it == Headers.end() ? std::string() : it->second;
    }
};

// The last answer in curl's header dump (-D) and its body file (-o); missing files read empty.
inline THttpAnswer ReadCurlAnswer(const std::string& headersFile, const std::string& bodyFile) {
    THttpAnswer answer;
    std::ifstream in(headersFile);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            answer.Status = std::atoi(line.substr(line.find(' ') + 1).c_str());
            answer.Headers.clear();
        } else if (const size_t colon = line.find(": "); colon != std::string::npos) {
            answer.Headers.emplace(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    std::ifstream body(bodyFile, std::ios::binary);
    std::ostringstream text;
    text << body.rdbuf();
    answer.Body = text.str();
    return answer;
}

// curl on a thread of its own, so that the test's thread can serve the main thread meanwhile;
// its headers and body go to Prefix + ".head" and ".body".
class TBackgroundCurl {
public:
    TBackgroundCurl(const std::string& prefix, uint16_t port, const std::string& target, const std::string& options = {})
        : FPrefix(prefix) {
        const std::string command = "curl -s -g --noproxy '*' --max-time 30 -D '" + prefix + ".head' -o '" + prefix +
                                    ".body' " + options + " 'http://127.0.0.1:" + std::to_string(port) + target +
                                    "' >/dev/null 2>&1";
        FThread = std::thread([this, command] {
            (void)!std::system(command.c_str());
            FDone = true;
        });
    }
    ~TBackgroundCurl() {
        if (FThread.joinable()) FThread.join();
    }
    TBackgroundCurl(const TBackgroundCurl&) = delete;
    TBackgroundCurl& operator=(const TBackgroundCurl&) = delete;

    bool Done() const { return FDone; }
    THttpAnswer Answer() {
        if (FThread.joinable()) FThread.join();
        return ReadCurlAnswer(FPrefix + ".head", FPrefix + ".body");
    }

private:
    std::string FPrefix;
    std::atomic<bool> FDone{false};
    std::thread FThread;
};

}  // namespace varno::test
