/*
 * Runs the protocol's request and answer cycle on an abstract link: build a frame, have the link
 * transact it, hand the bytes that came back to a parser. Long transfers go through one template
 * that walks the blocks and may give a failed one a second try. The host-and-port functions do the
 * same work inside the callback of WithLink, so they use the link only within that call.
 */
#include "exchange/udp/VarnoNetLinkUnit.h"

#include <algorithm>

#include "exchange/serial/VarnoSerialProtocolUnit.h"
#include "exchange/udp/VarnoNetProtocolUnit.h"

namespace varno {

// The read flag is added to the area code: 'F' is 1, so its read command is 0x81. Four bytes
// precede the data in an answer, so a read of 100 bytes needs 104 back.
bool ReadVarnoNetBlock(IVarnoNetLink& link, uint8_t areaCode, uint32_t memoryAddress, uint8_t* data, uint16_t count) {
    std::vector<uint8_t> answer;
    return link.Transact(VarnoNetRequest(memoryAddress, count, uint16_t(areaCode + VarnoNetReadFlag)), count,
                         size_t(count) + 4, answer) &&
           ParseVarnoNetReadAnswer(answer.data(), answer.size(), data, count);
}

bool WriteVarnoNetBlock(IVarnoNetLink& link, uint8_t areaCode, uint32_t memoryAddress, const uint8_t* data,
                        uint16_t count) {
    std::vector<uint8_t> answer;
    return link.Transact(VarnoNetRequest(memoryAddress, count, areaCode, data, count), count, 4, answer) &&
           ParseVarnoNetWriteAnswer(answer.data(), answer.size());
}

bool CommandVarnoNet(IVarnoNetLink& link, uint16_t command, uint8_t* data, size_t capacity, uint16_t& length) {
    // With null data the head still carries length, but no bytes follow it. The answer is later
    // parsed into the same buffer, over what was sent.
    const size_t sent = data ? std::min<size_t>(length, capacity) : 0;
    std::vector<uint8_t> answer;
    return link.Transact(VarnoNetRequest(0, length, command, data, sent), length, link.CommandAnswerLength(),
                         answer) &&
           link.ParseCommandAnswer(answer.data(), answer.size(), data, capacity, length);
}

namespace {

template <typename TTransfer>
bool TransferBlocks(IVarnoNetLink& link, uint32_t memoryAddress, uint16_t count, TTransfer transfer) {
    const auto blocks = SplitSerialBlocks(memoryAddress, count, link.BlockSize());
    // A split without blocks is a failure, and TransferDone is not called for it.
    if (blocks.empty()) return false;
    for (const TSerialBlock& b : blocks) {
        // The second try runs only when Recover agrees. If that fails too, the blocks before this
        // one stay read or written.
        if (!transfer(b) && !(link.Recover() && transfer(b))) return false;
        link.BlockDone(b.Count);
    }
    link.TransferDone();
    return true;
}

}  // namespace

bool ReadVarnoNetBlocks(IVarnoNetLink& link, uint8_t areaCode, uint32_t memoryAddress, uint8_t* buffer,
                        uint16_t count) {
    return TransferBlocks(link, memoryAddress, count, [&](const TSerialBlock& b) {
        return ReadVarnoNetBlock(link, areaCode, b.MemoryAddress, buffer + b.Offset, b.Count);
    });
}

bool WriteVarnoNetBlocks(IVarnoNetLink& link, uint8_t areaCode, uint32_t memoryAddress, const uint8_t* buffer,
                         uint16_t count) {
    return TransferBlocks(link, memoryAddress, count, [&](const TSerialBlock& b) {
        return WriteVarnoNetBlock(link, areaCode, b.MemoryAddress, buffer + b.Offset, b.Count);
    });
}

bool ReadVarnoNet(const IVarnoNetTransport& transport, const std::string& host, uint16_t port, char area,
                  uint32_t memoryAddress, uint8_t* buffer, uint16_t count) {
    // Kept as int until checked, since -1 cast to uint8_t would pass as area 255.
    const int code = VarnoNetAreaCode(area);
    if (code < 0) return false;
    return transport.WithLink(host, port, [&](IVarnoNetLink& link) {
        return ReadVarnoNetBlocks(link, uint8_t(code), memoryAddress, buffer, count);
    });
}

bool WriteVarnoNet(const IVarnoNetTransport& transport, const std::string& host, uint16_t port, char area,
                   uint32_t memoryAddress, const uint8_t* buffer, uint16_t count) {
    const int code = VarnoNetAreaCode(area);
    if (code < 0) return false;
    return transport.WithLink(host, port, [&](IVarnoNetLink& link) {
        return WriteVarnoNetBlocks(link, uint8_t(code), memoryAddress, buffer, count);
    });
}

bool CommandVarnoNet(const IVarnoNetTransport& transport, const std::string& host, uint16_t port, uint16_t command,
                     uint8_t* data, size_t capacity, uint16_t& length) {
    return transport.WithLink(
        host, port, [&](IVarnoNetLink& link) { return CommandVarnoNet(link, command, data, capacity, length); });
}

bool IDReadVarnoNet(const IVarnoNetTransport& transport, const std::string& host, uint16_t port, std::string& id) {
    id.clear();
    uint8_t buffer[VarnoNetIdentificationBuffer] = {};
    uint16_t length = 0;
    // The length goes in as 0, so the request is a bare head. It can come back larger than the
    // buffer: at 300, 256 bytes are copied and the text function takes 255 of them.
    if (!CommandVarnoNet(transport, host, port, VarnoNetIdentificationCommand, buffer, sizeof buffer, length))
        return false;
    id = VarnoNetIdentificationText(buffer, length);
    return true;
}

}  // namespace varno
