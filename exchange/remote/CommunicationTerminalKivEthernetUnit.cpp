/*
 * Talks to a TCP server in JSON lines: each call opens its own connection, sends one request line
 * and reads the answer, so no connection state outlives a call. Short requests share one path that
 * turns a failure into false and hands the answer line back unparsed. An archive is read as a
 * header line giving the row count, then the rows, with progress reported between short waits.
 * Both rest on a line reader that keeps unfinished bytes between reads.
 */
#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"

#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "exchange/udp/SocketUnit.h"

namespace varno {

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// How long one read of an archive answer waits before reporting progress again.
constexpr std::chrono::milliseconds CArchiveReadSlice{100};

// The text of a JSON string, quotes included; a malformed UTF-8 byte becomes U+FFFD so the
// request stays valid JSON whatever the number holds.
std::string JSONString(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Timeout is the one failure after which reading may go on: the bytes received so far stay
// buffered and the next call continues the same line.
enum class TReadResult { Line, Timeout, Closed, TooLong };

// One connection to the server: whole lines out, LF-terminated lines in.
class TLineConnection {
public:
    TLineConnection(size_t maxLineLength) : FMaxLineLength(maxLineLength) {}

    bool Open(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
        sockaddr_in peer{};
        if (!ResolveIPv4(host, port, peer)) return false;
        FSocket = ConnectTCP(peer, timeout);
        return FSocket.Valid();
    }

    // The text must hold no raw LF, or the server would see two lines; JSONString escapes line
    // breaks, so a device number cannot add one.
    bool WriteLine(const std::string& text, std::chrono::milliseconds timeout) {
        const std::string bytes = text + "\r\n";
        return SendAll(FSocket, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), timeout);
    }

    // One line without its LF and a CR before it, waiting at most Timeout for the rest of it.
    TReadResult ReadLine(std::string& line, std::chrono::milliseconds timeout) {
        const auto deadline = TClock::now() + timeout;
        for (;;) {
            // The search resumes where the last one ended. With "ab" searched and "c\r\nd"
            // arriving, the LF is found at 4, "abc" is returned and "d" stays for the next line.
            const size_t end = FBuffer.find('\n', FScanned);
            if (end != std::string::npos) {
                // The limit counts a CR before the LF; a line of exactly FMaxLineLength bytes
                // passes.
                if (end > FMaxLineLength) return TReadResult::TooLong;
                line.assign(FBuffer, 0, end);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                FBuffer.erase(0, end + 1);
                FScanned = 0;
                return TReadResult::Line;
            }
            FScanned = FBuffer.size();
            if (FBuffer.size() > FMaxLineLength) return TReadResult::TooLong;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            if (left <= 0ms) return TReadResult::Timeout;
            uint8_t chunk[65536];
            const long n = ReceiveSome(FSocket, chunk, sizeof chunk, left);
            if (n < 0) return TReadResult::Closed;
            FBuffer.append(reinterpret_cast<const char*>(chunk), size_t(n));
        }
    }

private:
    TSocket FSocket;
    std::string FBuffer;
    // Bytes of the buffer already searched for an LF.
    size_t FScanned = 0;
    size_t FMaxLineLength;
};

// Raised inside Archive when the answer outgrows its bounds; turns into a false result.
struct TArchiveTooLarge {};

}  // namespace

const TCommunicationTerminalIdentity TCommunicationTerminalKivEthernet::Identity{
    "TCommunicationTerminalKivEthernet", &_RSCommunicationTerminalNameKivEthernet,
    "TCommunicationTerminalKivEthernetSettingsFrame"};

void TCommunicationTerminalKivEthernet::Save(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminal::Save(ini, section);
    ini.WriteString(section, "Host", Host);
    ini.WriteInteger(section, "Port", Port);
    ini.WriteString(section, "TechNumber", TechNumber);
}

void TCommunicationTerminalKivEthernet::Load(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminal::Load(ini, section);
    Host = ini.ReadString(section, "Host", Host);
    Port = static_cast<uint16_t>(ini.ReadInteger(section, "Port", Port));
    TechNumber = ini.ReadString(section, "TechNumber", TechNumber);
}

std::string TCommunicationTerminalKivEthernet::DataRequest(const std::string& dataType) const {
    // JSONString supplies the quotes, so each %s stands bare: number A"1 and type full give
    // "device":"A\"1","type":"full".
    return Format("{\"request\":\"data\",\"device\":%s,\"type\":%s}", JSONString(TechNumber), JSONString(dataType));
}

std::string TCommunicationTerminalKivEthernet::ArchiveRequest(int64_t start, int64_t end) const {
    return Format("{\"request\":\"archive\",\"device\":%s,\"start\":%d,\"end\":%d}", JSONString(TechNumber), start,
                  end);
}

// The answer is cleared first and set only on success. Connecting, sending and reading have
// separate limits: with the defaults about 3 + 15 + 15 = 33 s, besides resolving the host. A line
// in which the server reports an error still gives true.
bool TCommunicationTerminalKivEthernet::Exchange(const std::string& request, std::string& answer) {
    answer.clear();
    try {
        TLineConnection connection(MaxLineLength);
        if (!connection.Open(Host, Port, ConnectTimeout)) return false;
        if (!connection.WriteLine(request, ReadTimeout)) return false;
        std::string line;
        if (connection.ReadLine(line, ReadTimeout) != TReadResult::Line) return false;
        answer = std::move(line);
        return true;
    } catch (const std::exception&) {
        // A link failure is a false result here, never an exception.
        return false;
    }
}

bool TCommunicationTerminalKivEthernet::Ping(std::string& answer) {
    return Exchange("{\"request\":\"ping\"}", answer);
}

bool TCommunicationTerminalKivEthernet::List(std::string& answer) {
    return Exchange("{\"request\":\"list\"}", answer);
}

bool TCommunicationTerminalKivEthernet::Data(std::string& answer, const std::string& dataType) {
    return Exchange(DataRequest(dataType), answer);
}

// Unlike Exchange, this lets exceptions through: one thrown by progress, or the one for a
// connection closed while reading, reaches the caller. Only outgrown bounds are turned into false.
bool TCommunicationTerminalKivEthernet::Archive(int64_t start, int64_t end, std::vector<std::string>& lines,
                                                const TProgressProcedure& progress) {
    lines.clear();
    auto report = [&](int percent) {
        if (progress) progress(percent);
    };
    report(0);
    TLineConnection connection(MaxLineLength);
    if (!connection.Open(Host, Port, ConnectTimeout)) return false;
    const std::string request = ArchiveRequest(start, end);
    report(0);
    if (!connection.WriteLine(request, ReadTimeout)) return false;

    // Short reads so that progress (and with it a cancel) comes every slice; only the time spent
    // waiting counts against the read time-out.
    auto readBounded = [&](int percent, std::string& line) {
        // Starts from zero for each line, so the time-out limits the wait for one line, not for
        // the whole archive; at 15 s it takes about 150 empty slices of 100 ms.
        TClock::duration waited{};
        for (;;) {
            report(percent);
            const auto started = TClock::now();
            const TReadResult result = connection.ReadLine(line, CArchiveReadSlice);
            waited += TClock::now() - started;
            switch (result) {
                case TReadResult::Line: return true;
                case TReadResult::Closed: throw Exception("Connection Closed Gracefully.");
                case TReadResult::TooLong: throw TArchiveTooLarge{};
                case TReadResult::Timeout: break;
            }
            if (waited > ReadTimeout) return false;
        }
    };

    std::vector<std::string> collected;
    try {
        std::string header;
        if (!readBounded(0, header)) return false;
        // With exceptions off, malformed JSON gives a discarded value, which is not an object and
        // so fails the next check.
        const nlohmann::json parsed = nlohmann::json::parse(header, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("success")) return false;
        const auto data = parsed.find("data");
        if (data == parsed.end() || !data->is_object()) return false;
        const auto rowsKey = data->find("rows");
        if (rowsKey == data->end() || !rowsKey->is_number_integer()) return false;
        const int64_t rows = rowsKey->get<int64_t>();
        // Zero rows skips the loop and returns true with no lines. A count beyond int64_t, such as
        // 2^64 - 1, turns into -1 and is refused here.
        if (rows < 0) return false;

        bool delivered = true;
        size_t held = 0;
        for (int64_t i = 0; i < rows; ++i) {
            std::string line;
            // The percentage is that of the rows already passed: three rows report 0, 33 and 67,
            // so 100 need not come.
            delivered = readBounded(int(std::nearbyint(double(i) / double(rows) * 100.0)), line);
            if (!delivered) continue;
            held += line.size();
            if (held > MaxArchiveBytes) throw TArchiveTooLarge{};
            collected.push_back(std::move(line));
        }
        // Handed over in one move, so the earlier false returns and the exceptions leave the
        // caller's vector empty.
        lines = std::move(collected);
        return delivered;
    } catch (const TArchiveTooLarge&) {
        return false;
    }
}

void RegisterCommunicationTerminalKivEthernetClasses() {
    // Later calls return at once; if a registration throws, the flag stays unset and the next call
    // tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterCommunicationTerminalStrings();
        RegisterCommunicationTerminalClass(TCommunicationTerminalKivEthernet::Class());
    });
}

}  // namespace varno
