// A GSM modem on a serial line: answers the AT commands of the SMS client, logs every line and
// the bytes of each message body, and misbehaves on demand. As a real one, it takes ESC inside a
// body as the end of the message without sending it, and CR as the end of a command.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varno::test {

enum class TModemBehaviour {
    Answer,   // the normal reply
    Silent,   // no reply at all
    Error,    // "ERROR"
    Trickle,  // the normal reply, one byte every TrickleMs
    Flood,    // bytes without end, never a complete reply
    Cancel,   // "OK" without "+CMGS": the message was dropped, as after an ESC
};

class TGSMModemSimulator {
public:
    explicit TGSMModemSimulator(std::string portPath);
    ~TGSMModemSimulator();
    TGSMModemSimulator(const TGSMModemSimulator&) = delete;
    TGSMModemSimulator& operator=(const TGSMModemSimulator&) = delete;

    bool Start();
    void Stop();

    // Behaviour for lines starting with the prefix ("ATE0", "AT+CMGF=0", "AT+CMGS", "AT+CSQ"...);
    // "BODY" names the message bodies ended by Ctrl-Z. The longest matching prefix wins.
    void SetBehaviour(const std::string& prefix, TModemBehaviour behaviour);
    void SetSignal(int rssi) { FRssi = rssi; }
    void SetRegistration(int status) { FStatus = status; }
    void SetTrickleMs(int ms) { FTrickleMs = ms; }
    // Holds the reply to a body back this long (a modem waiting for the network).
    void SetBodyDelayMs(int ms) { FBodyDelayMs = ms; }

    std::vector<std::string> Lines() const;   // every command line, without CR LF
    std::vector<std::string> Bodies() const;  // the bytes before each Ctrl-Z
    int Cancelled() const;                    // bodies ended by ESC, as text mode does

private:
    void Run();
    void Reply(const std::string& key, const std::string& text);
    void WriteAll(const std::string& text);
    TModemBehaviour BehaviourOf(const std::string& line) const;

    std::string FPortPath;
    int FFd = -1;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<int> FRssi{20}, FStatus{1}, FTrickleMs{30}, FBodyDelayMs{0};
    mutable std::mutex FLock;
    std::map<std::string, TModemBehaviour> FBehaviours;
    std::vector<std::string> FLines, FBodies;
    int FSent = 0;
    int FCancelled = 0;
    bool FInBody = false;
};

}  // namespace varno::test
