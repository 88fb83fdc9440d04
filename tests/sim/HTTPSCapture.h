// The HTTPS capture (https_capture.py) run on a free loopback port with the test certificate for
// 127.0.0.1: it logs each request and answers from a script of replies.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varno::test {

struct THTTPSReply {
    int Status = 200;
    std::string Body;
    double DelaySeconds = 0;
    size_t FillerBytes = 0;
    bool Truncate = false;
    // No Content-Length: the body ends where the server closes, so a cut is not seen as one.
    bool NoLength = false;
};

struct THTTPSCapturedRequest {
    std::string Method;
    std::string Path;
    std::string Query;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    // The first header of that name (any case), or empty.
    std::string Header(const std::string& name) const;
    // The decoded query parameter, or empty.
    std::string Parameter(const std::string& name) const;
};

class THTTPSCapture {
public:
    // Starts the capture in folder and waits (at most 15 s) until it listens.
    THTTPSCapture(const std::string& folder, const std::vector<THTTPSReply>& script);
    ~THTTPSCapture();
    THTTPSCapture(const THTTPSCapture&) = delete;
    THTTPSCapture& operator=(const THTTPSCapture&) = delete;

    bool Ok() const { return FOk; }
    uint16_t Port() const { return FPort; }
    std::string BaseURL() const { return "https://127.0.0.1:" + std::to_string(FPort); }
    static const std::string& CertFile();
    std::vector<THTTPSCapturedRequest> Requests() const;
    void Stop();

private:
    std::string FLog;
    uint16_t FPort = 0;
    pid_t FPid = -1;
    bool FOk = false;
};

// "%XX" decoded; "+" stays "+".
std::string PercentDecoded(const std::string& text);

}  // namespace varno::test
