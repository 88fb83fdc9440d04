/*
 * Runs a Python HTTPS server as a child process and reads back what it saw. The constructor writes
 * the replies as JSON, starts the child and waits for its ready file; Requests turns the log, one
 * JSON object a line, into structures that a test queries by header or parameter. Files in the
 * given folder link the two processes, so the folder must exist, and the log can still be read
 * after Stop.
 */
#include "tests/sim/HTTPSCapture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/sim/SMTPPeers.h"

namespace varno::test {

namespace {

using namespace std::chrono_literals;

// Makes one shell word: an inner quote closes the string, is escaped and opens it again, so it's
// becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must be there, so stoi cannot fail: a%20b becomes "a b", while a
        // trailing %4 is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(uint8_t(text[i + 1])) &&
            std::isxdigit(uint8_t(text[i + 2]))) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string THTTPSCapturedRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : Headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
}

std::string THTTPSCapturedRequest::Parameter(const std::string& name) const {
    size_t start = 0;
    while (start <= Query.size()) {
        size_t end = Query.find('&', start);
        if (end == std::string::npos) end = Query.size();
        // The split comes before the decoding, so an encoded & stays in its value: in a=1&b=x%26y
        // the value of b is x&y.
        const std::string pair = Query.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos && PercentDecoded(pair.substr(0, equals)) == name)
            return PercentDecoded(pair.substr(equals + 1));
        start = end + 1;
    }
    return {};
}

const std::string& THTTPSCapture::CertFile() {
    return TTestCertificate::Get().CertFile;
}

THTTPSCapture::THTTPSCapture(const std::string& folder, const std::vector<THTTPSReply>& script) {
    FLog = folder + "/requests.jsonl";
    const std::string scriptFile = folder + "/script.json";
    // Leftovers of an earlier run are removed first: an old ready file would end the wait too
    // soon, and an old log could add its requests.
    const std::string ready = folder + "/ready";
    ::unlink(FLog.c_str());
    ::unlink(ready.c_str());
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& reply : script)
        entries.push_back({{"status", reply.Status}, {"body", reply.Body}, {"delay", reply.DelaySeconds},
                           {"size", reply.FillerBytes}, {"truncate", reply.Truncate}, {"nolength", reply.NoLength}});
    // The temporary stream closes at the end of the statement, so the script is complete before
    // the child starts.
    std::ofstream(scriptFile) << entries.dump();
    FPort = FreeLoopbackPort();
    const auto& certificate = TTestCertificate::Get();
    // exec puts Python in the shell's place, so FPid is the server itself and Stop's signal
    // reaches it. command -p searches the system's default path, whatever PATH a test has set.
    const std::string command = "exec \"$(command -p -v python3)\" " + Quoted(VARNO_HTTPS_CAPTURE_SCRIPT) +
                                " --port " + std::to_string(FPort) + " --cert " + Quoted(certificate.CertFile) +
                                " --key " + Quoted(certificate.KeyFile) + " --log " + Quoted(FLog) +
                                " --script " + Quoted(scriptFile) + " --ready " + Quoted(ready) + " >" +
                                Quoted(folder + "/capture.log") + " 2>&1";
    FPid = ::fork();
    if (FPid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(FPid, nullptr, WNOHANG) == FPid) {
            // The child has ended and been reaped; -1 keeps Stop from signalling a pid that may by
            // now belong to another process. FOk stays false, as it does on a timeout.
            FPid = -1;
            return;
        }
        if (::access(ready.c_str(), F_OK) == 0) {
            FOk = true;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

THTTPSCapture::~THTTPSCapture() {
    Stop();
}

void THTTPSCapture::Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (::waitpid(FPid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    FPid = -1;
}

std::vector<THTTPSCapturedRequest> THTTPSCapture::Requests() const {
    std::vector<THTTPSCapturedRequest> requests;
    std::ifstream in(FLog);
    for (std::string line; std::getline(in, line);) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        // A line still being written does not parse and is left out; a later call reads the whole
        // log again.
        if (json.is_discarded()) continue;
        THTTPSCapturedRequest request;
        request.Method = json.value("method", "");
        request.Path = json.value("path", "");
        request.Query = json.value("query", "");
        request.Body = json.value("body", "");
        for (const auto& header : json["headers"])
            request.Headers.emplace_back(header[0].get<std::string>(), header[1].get<std::string>());
        requests.push_back(std::move(request));
    }
    return requests;
}

}  // namespace varno::test
