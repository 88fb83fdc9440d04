// A pair of linked pseudo-terminals made by socat: what is written to one end is read on the
// other, like two serial ports joined by a null-modem cable.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include <string>

namespace varno::test {

class TSocatPair {
public:
    // Starts socat with the links <folder>/<name>A and <folder>/<name>B and waits (at most a few
    // seconds) until both exist. Ok() tells whether that worked.
    TSocatPair(const std::string& folder, const std::string& name = "tty");
    ~TSocatPair();
    TSocatPair(const TSocatPair&) = delete;
    TSocatPair& operator=(const TSocatPair&) = delete;

    bool Ok() const { return FOk; }
    // The end the program under test opens, and the end the simulator serves.
    const std::string& PortA() const { return FPortA; }
    const std::string& PortB() const { return FPortB; }
    void Stop();

private:
    std::string FPortA, FPortB;
    pid_t FPid = -1;
    int FKeeper = -1;  // keeps end A open between the program's own opens
    bool FOk = false;
};

// Sends the file's bytes as one UDP datagram to 127.0.0.1:Port through socat, as an instrument
// pushes its record; true when socat did so.
bool SendDatagram(const std::string& file, uint16_t port);

}  // namespace varno::test
