// What the web tests share as a browser's side: a free loopback port and an HTTP answer read
// back from the headers and body files that curl wrote.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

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

}  // namespace varno::test
