// The instrument protocol's operations over the transports of the 8-byte request head (UDP
// datagrams, a kept Wi-Fi connection), written once: memory blocks, whole transfers split into
// blocks, commands, identification, and the terminal-level calls by host and port. A transport
// gives a link to one instrument for one operation; the link carries a request and brings back
// its answer, and says how its blocks and command answers go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varno {

class IVarnoNetLink {
public:
    virtual ~IVarnoNetLink() = default;
    virtual uint16_t BlockSize() const = 0;
    // The length of a full command answer.
    virtual size_t CommandAnswerLength() const = 0;
    virtual bool ParseCommandAnswer(const uint8_t* answer, size_t size, uint8_t* data, size_t capacity,
                                    uint16_t& length) const = 0;
    // Sends Request, whose length field is Count, and collects its answer, of which AnswerLength
    // bytes make a full one; false when the request or its answer failed on the way.
    virtual bool Transact(const std::vector<uint8_t>& request, uint16_t count, size_t answerLength,
                          std::vector<uint8_t>& answer) = 0;
    // A block failed: true when the link is ready to try it once more.
    virtual bool Recover() { return false; }
    // After each block of a transfer, and after a whole transfer that succeeded.
    virtual void BlockDone(uint16_t) {}
    virtual void TransferDone() {}
};

class IVarnoNetTransport {
public:
    virtual ~IVarnoNetTransport() = default;
    // Runs Operation on a link to the instrument at Host and Port, under the lock of that
    // channel; false when no link can be had or the operation failed.
    virtual bool WithLink(const std::string& host, uint16_t port,
                          const std::function<bool(IVarnoNetLink&)>& operation) const = 0;
};

// One block; AreaCode is the code of the area letter.
bool ReadVarnoNetBlock(IVarnoNetLink& link, uint8_t areaCode, uint32_t memoryAddress, uint8_t* data, uint16_t count);
bool WriteVarnoNetBlock(IVarnoNetLink& link, uint8_t areaCode, uint32_t memoryAddress, const uint8_t* data,
                        uint16_t count);
// Sends Length bytes of Data with Command; on success Length is the answer's data length and at
// most Capacity answer bytes are in Data (when given).
bool CommandVarnoNet(IVarnoNetLink& link, uint16_t command, uint8_t* data, size_t capacity, uint16_t& length);
// Count bytes in blocks of the link's size, in order; the first block that fails (after the
// link's second chance) ends the transfer.
bool ReadVarnoNetBlocks(IVarnoNetLink& link, uint8_t areaCode, uint32_t memoryAddress, uint8_t* buffer,
                        uint16_t count);
bool WriteVarnoNetBlocks(IVarnoNetLink& link, uint8_t areaCode, uint32_t memoryAddress, const uint8_t* buffer,
                         uint16_t count);

// --- Terminal level --------------------------------------------------------------------------
// Only the areas F, I and R: any other letter fails before the transport is asked for a link.
bool ReadVarnoNet(const IVarnoNetTransport& transport, const std::string& host, uint16_t port, char area,
                  uint32_t memoryAddress, uint8_t* buffer, uint16_t count);
bool WriteVarnoNet(const IVarnoNetTransport& transport, const std::string& host, uint16_t port, char area,
                   uint32_t memoryAddress, const uint8_t* buffer, uint16_t count);
// One command on a link of its own under the channel lock, as CommandVarnoNet on a link.
bool CommandVarnoNet(const IVarnoNetTransport& transport, const std::string& host, uint16_t port, uint16_t command,
                     uint8_t* data, size_t capacity, uint16_t& length);
// Clears Id first; the identification text is in the system's character set.
bool IDReadVarnoNet(const IVarnoNetTransport& transport, const std::string& host, uint16_t port, std::string& id);

}  // namespace varno
