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
#include "tests/support/HttpAnswer.h"

namespace varno::test {

inline std::string Sha1(const std::string& text) {
    std::string digest = RunCommand("printf '%s' '" + text + "' | sha1sum | cut -d' ' -f1 | tr a-f A-F");
    while (!digest.empty() && digest.back() == '\n') digest.pop_back();
    return digest;
}

// One curl run; Arguments are passed to the shell as they are.
inline THttpAnswer Curl(const std::string& folder, const std::string& arguments) {
    const std::string headers = folder + "/curl-headers.txt", body = folder + "/curl-body.bin";
    std::filesystem::remove(headers);
    std::filesystem::remove(body);
    RunCommand("curl -s -g --noproxy '*' --max-time 10 -D '" + headers + "' -o '" + body + "' " + arguments);
    return ReadCurlAnswer(headers, body);
}

}  // namespace varno::test
