// A browser's side of the service's web server for the tests: free loopback ports, curl runs
// with their headers and bodies, and the users' password digests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/daemon/DaemonProcess.h"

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

inline std::string Sha1(const std::string& text) {
    std::string digest = RunCommand("printf '%s' '" + text + "' | sha1sum | cut -d' ' -f1 | tr a-f A-F");
    while (!digest.empty() && digest.back() == '\n') digest.pop_back();
    return digest;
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

// One curl run; Arguments are passed to the shell as they are.
inline THttpAnswer Curl(const std::string& folder, const std::string& arguments) {
    const std::string headers = folder + "/curl-headers.txt", body = folder + "/curl-body.bin";
    std::filesystem::remove(headers);
    std::filesystem::remove(body);
    RunCommand("curl -s -g --noproxy '*' --max-time 10 -D '" + headers + "' -o '" + body + "' " + arguments);
    THttpAnswer answer;
    std::istringstream in(ReadAll(headers));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            answer.Status = std::atoi(line.substr(line.find(' ') + 1).c_str());
            answer.Headers.clear();
        } else if (const size_t colon = line.find(": "); colon != std::string::npos) {
            answer.Headers.emplace(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    answer.Body = ReadAll(body);
    return answer;
}

}  // namespace varno::test
