#include "services/WebWireUnit.h"

#include <boost/beast/http/basic_parser.hpp>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <set>
#include <vector>

// The request and answer types, and the compression helpers, are this release's library's: another
// version's must be checked first.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "the web server's wire unit is built on cpp-httplib 0.11.4's request and response types; "
              "check another version's before building with it");

namespace varno {

namespace {

constexpr size_t CCompressionBlock = 16384;

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}


// Calls Piece for each non-empty piece between delimiters, spaces and tabs trimmed.
template <class TPiece>
void Split(std::string_view text, char delimiter, TPiece piece) {
    const auto emit = [&](size_t begin, size_t end) {
        while (begin < end && IsSpaceOrTab(text[begin])) ++begin;
        while (end > begin && IsSpaceOrTab(text[end - 1])) --end;
        if (begin < end) piece(text.substr(begin, end - begin));
    };
    size_t begin = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == delimiter) {
            emit(begin, i);
            begin = i + 1;
        }
    if (!text.empty()) emit(begin, text.size());
}

bool HexDigits(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + digit;
    }
    return true;
}

void AppendUtf8(int code, std::string& out) {
    if (code < 0x80) {
        out += char(code & 0x7F);
    } else if (code < 0x800) {
        out += char(0xC0 | ((code >> 6) & 0x1F));
        out += char(0x80 | (code & 0x3F));
    } else if (code >= 0xD800 && code < 0xE000) {
        // A lone surrogate stands for nothing.
    } else if (code < 0x10000) {
        out += char(0xE0 | ((code >> 12) & 0xF));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

class TPlain final : public TWebCompressor {
public:
    bool Compress(const char* data, size_t length, bool, const TSink& sink) override {
        sink(data, length);
        return true;
    }
};

class TGzip final : public TWebCompressor {
public:
    TGzip() { FValid = deflateInit2(&FStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~TGzip() override { deflateEnd(&FStream); }

    bool Compress(const char* data, size_t length, bool last, const TSink& sink) override {
        if (!FValid) return false;
        do {
            constexpr size_t CMaxIn = std::numeric_limits<uInt>::max();
            FStream.avail_in = uInt(std::min(length, CMaxIn));
            FStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            length -= FStream.avail_in;
            data += FStream.avail_in;
            const int flush = last && length == 0 ? Z_FINISH : Z_NO_FLUSH;
            std::array<char, CCompressionBlock> block{};
            do {
                FStream.avail_out = uInt(block.size());
                FStream.next_out = reinterpret_cast<Bytef*>(block.data());
                if (deflate(&FStream, flush) == Z_STREAM_ERROR) return false;
                sink(block.data(), block.size() - FStream.avail_out);
            } while (FStream.avail_out == 0);
        } while (length > 0);
        return true;
    }

private:
    z_stream FStream{};
    bool FValid = false;
};

// Brotli's default quality, 11, costs fifty to seventy times gzip's time: a stream is compressed
// at the quality that costs about what gzip does (and compresses a little better), a fixed body,
// which has a size hint, one step tighter at about the same cost.
constexpr uint32_t CBrotliStreamQuality = 5;
constexpr uint32_t CBrotliFixedQuality = 6;

class TBrotli final : public TWebCompressor {
public:
    explicit TBrotli(size_t wholeLength) : FState(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
        if (!FState) return;
        BrotliEncoderSetParameter(FState, BROTLI_PARAM_QUALITY,
                                  wholeLength == CWebStreamed ? CBrotliStreamQuality : CBrotliFixedQuality);
        BrotliEncoderSetParameter(FState, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
        if (wholeLength != CWebStreamed)
            BrotliEncoderSetParameter(FState, BROTLI_PARAM_SIZE_HINT,
                                      uint32_t(std::min<size_t>(wholeLength, std::numeric_limits<uint32_t>::max())));
    }
    ~TBrotli() override { BrotliEncoderDestroyInstance(FState); }

    bool Compress(const char* data, size_t length, bool last, const TSink& sink) override {
        if (!FState) return false;
        std::array<uint8_t, CCompressionBlock> block{};
        const auto operation = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        size_t available = length;
        const auto* next = reinterpret_cast<const uint8_t*>(data);
        for (;;) {
            const bool done = last ? bool(BrotliEncoderIsFinished(FState))
                                   : available == 0 && !BrotliEncoderHasMoreOutput(FState);
            if (done) break;
            size_t room = block.size();
            uint8_t* out = block.data();
            if (!BrotliEncoderCompressStream(FState, operation, &available, &next, &room, &out, nullptr)) return false;
            if (const size_t produced = block.size() - room) sink(reinterpret_cast<const char*>(block.data()), produced);
        }
        return true;
    }

private:
    BrotliEncoderState* FState;
};

using TBodySink = std::function<bool(const char*, size_t)>;

// Hands the decoded bytes on while they stay within the limit.
class TBoundedSink {
public:
    TBoundedSink(size_t limit, const TBodySink& sink) : FLimit(limit), FSink(sink) {}
    bool Take(const char* data, size_t length) {
        if (length == 0) return true;
        if (length > FLimit - FTotal) {
            FStatus = 413;
            return false;
        }
        FTotal += length;
        if (FSink(data, length)) return true;
        FStatus = 400;
        return false;
    }
    int Status() const { return FStatus; }

private:
    const size_t FLimit;
    const TBodySink& FSink;
    size_t FTotal = 0;
    int FStatus = 0;
};

// Gzip and zlib streams both, as clients label them loosely; one whole stream and nothing after it.
int Inflate(std::string_view body, TBoundedSink& sink) {
    z_stream stream{};
    if (inflateInit2(&stream, 32 + 15) != Z_OK) return 500;
    std::array<char, CCompressionBlock> block{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = uInt(std::min<size_t>(body.size(), std::numeric_limits<uInt>::max()));
    int result = Z_OK;
    int status = 0;
    while (status == 0 && result != Z_STREAM_END) {
        stream.avail_out = uInt(block.size());
        stream.next_out = reinterpret_cast<Bytef*>(block.data());
        result = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR: no progress, the stream ends short.
        if (result != Z_OK && result != Z_STREAM_END) status = 400;
        else if (!sink.Take(block.data(), block.size() - stream.avail_out)) status = sink.Status();
    }
    if (status == 0 && stream.avail_in > 0) status = 400;
    inflateEnd(&stream);
    return status;
}

// The brotli decoder's memory, counted: its window is as large as the stream asks (16 MiB and
// more), so a small body could make it take that much before a byte comes out.
class TBrotliBudget {
public:
    explicit TBrotliBudget(size_t budget) : FLeft(budget) {}

    static void* Allocate(void* opaque, size_t size) {
        auto& budget = *static_cast<TBrotliBudget*>(opaque);
        if (size > budget.FLeft || size > std::numeric_limits<size_t>::max() - CHeader) return nullptr;
        auto* block = static_cast<unsigned char*>(std::malloc(size + CHeader));
        if (!block) return nullptr;
        budget.FLeft -= size;
        std::memcpy(block, &size, sizeof size);
        return block + CHeader;
    }
    static void Free(void* opaque, void* address) {
        if (!address) return;
        auto* block = static_cast<unsigned char*>(address) - CHeader;
        size_t size = 0;
        std::memcpy(&size, block, sizeof size);
        static_cast<TBrotliBudget*>(opaque)->FLeft += size;
        std::free(block);
    }

private:
    static constexpr size_t CHeader = alignof(std::max_align_t);
    size_t FLeft;
};

int Unbrotli(std::string_view body, TBoundedSink& sink, size_t limit) {
    // The window grows with what is decoded (and what the current block declares): a body within
    // the limit needs at most about twice the limit of it, the decoder's tables a mebibyte.
    TBrotliBudget budget(2 * limit + (1 << 20));
    BrotliDecoderState* state = BrotliDecoderCreateInstance(TBrotliBudget::Allocate, TBrotliBudget::Free, &budget);
    if (!state) return 500;
    std::array<char, CCompressionBlock> block{};
    size_t available = body.size();
    const auto* next = reinterpret_cast<const uint8_t*>(body.data());
    int status = 0;
    for (;;) {
        size_t room = block.size();
        auto* out = reinterpret_cast<uint8_t*>(block.data());
        const auto result = BrotliDecoderDecompressStream(state, &available, &next, &room, &out, nullptr);
        if (result == BROTLI_DECODER_RESULT_ERROR) {
            // Refused memory: the stream declares more than the limit lets it have.
            const int error = BrotliDecoderGetErrorCode(state);
            status = error <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES && error >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES
                         ? 413
                         : 400;
        } else if (!sink.Take(block.data(), block.size() - room)) {
            status = sink.Status();
        } else if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available > 0) status = 400;
        } else if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            // All of the body is in: the stream ends short.
            status = 400;
        } else {
            continue;
        }
        break;
    }
    BrotliDecoderDestroyInstance(state);
    return status;
}

enum class TCoding { Gzip, Deflate, Brotli };

// The codings of a Content-Encoding value in the order they were applied; false for one not known.
bool ParseCodings(std::string_view value, std::vector<TCoding>& codings) {
    bool known = true;
    Split(value, ',', [&](std::string_view token) {
        if (SameWebToken(token, "identity")) return;
        if (SameWebToken(token, "gzip") || SameWebToken(token, "x-gzip")) codings.push_back(TCoding::Gzip);
        else if (SameWebToken(token, "deflate")) codings.push_back(TCoding::Deflate);
        else if (SameWebToken(token, "br")) codings.push_back(TCoding::Brotli);
        else known = false;
    });
    return known;
}

int Decode(TCoding coding, std::string_view body, TBoundedSink& sink, size_t limit) {
    return coding == TCoding::Brotli ? Unbrotli(body, sink, limit) : Inflate(body, sink);
}

thread_local int GLastBodyRefusal = 0;

std::string MultipartBoundary() {
    static constexpr char CCharacters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::random_device seed;
    std::mt19937 engine(seed());
    std::string boundary = "--cpp-httplib-multipart-data-";
    for (int i = 0; i < 16; ++i) boundary += CCharacters[engine() % (sizeof CCharacters - 1)];
    return boundary;
}

}  // namespace

void TWebAnswer::SetChunkedProvider(const std::string& contentType,
                                    httplib::ContentProviderWithoutLength provider) {
    set_header("Content-Type", contentType);
    FChunkedProvider = std::move(provider);
}

bool SameWebToken(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

const char* WebStatusMessage(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocol";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choice";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 306: return "unused";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "Internal Server Error";
    }
}

std::string DecodeWebUrl(std::string_view text, bool plusAsSpace) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int value = 0;
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == 'u' && HexDigits(text, i + 2, 4, value)) {
                AppendUtf8(value, result);
                i += 5;
            } else if (text[i + 1] != 'u' && HexDigits(text, i + 1, 2, value)) {
                result += char(value);
                i += 2;
            } else {
                result += text[i];
            }
        } else if (plusAsSpace && text[i] == '+') {
            result += ' ';
        } else {
            result += text[i];
        }
    }
    return result;
}

void ParseWebQuery(std::string_view text, httplib::Params& params) {
    std::set<std::string_view> seen;
    Split(text, '&', [&](std::string_view pair) {
        if (!seen.insert(pair).second) return;
        std::string_view key;
        std::string_view value;
        Split(pair, '=', [&](std::string_view part) { (key.empty() ? key : value) = part; });
        if (!key.empty()) params.emplace(DecodeWebUrl(key, true), DecodeWebUrl(value, true));
    });
}

namespace {

namespace http = boost::beast::http;
using TBeastView = boost::beast::string_view;

bool AllDigits(TBeastView text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The head's fields go straight into the library's request; what frames the message is
// counted on the way, for the checks the parser leaves to its user.
class THeadReader final : public http::basic_parser<true> {
public:
    explicit THeadReader(httplib::Request& request) : FRequest(request) {
        // The front has bounded the head already; the body is framed by the caller.
        header_limit(std::numeric_limits<std::uint32_t>::max());
        body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    int Hosts = 0;
    int Lengths = 0;
    bool MalformedLength = false;
    bool TransferEncoding = false;
    bool ExpectContinue = false;

private:
    void on_request_impl(http::verb, TBeastView method, TBeastView target, int version,
                         boost::beast::error_code&) override {
        FRequest.method.assign(method.data(), method.size());
        FRequest.target.assign(target.data(), target.size());
        FRequest.version = version == 11 ? "HTTP/1.1" : "HTTP/1.0";
    }
    void on_response_impl(int, TBeastView, int, boost::beast::error_code&) override {}
    void on_field_impl(http::field field, TBeastView name, TBeastView value,
                       boost::beast::error_code&) override {
        switch (field) {
            case http::field::host:
                ++Hosts;
                break;
            // The parser takes a list of equal lengths; a sender that means one length sends one.
            case http::field::content_length:
                ++Lengths;
                MalformedLength = MalformedLength || !AllDigits(value);
                break;
            case http::field::transfer_encoding:
                TransferEncoding = true;
                break;
            case http::field::expect:
                ExpectContinue =
                    ExpectContinue || SameWebToken({value.data(), value.size()}, "100-continue");
                break;
            default:
                break;
        }
        FRequest.headers.emplace(std::string(name.data(), name.size()),
                                 std::string(value.data(), value.size()));
    }
    void on_header_impl(boost::beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
    size_t on_body_impl(TBeastView, boost::beast::error_code&) override { return 0; }
    void on_chunk_header_impl(std::uint64_t, TBeastView, boost::beast::error_code&) override {}
    size_t on_chunk_body_impl(std::uint64_t, TBeastView, boost::beast::error_code&) override { return 0; }
    void on_finish_impl(boost::beast::error_code&) override {}

    httplib::Request& FRequest;
};

// A request line that is well-formed but for its version, which is some other "HTTP/x.y".
bool OtherVersion(std::string_view head) {
    const size_t end = head.find("\r\n");
    if (end == std::string_view::npos || end < 9) return false;
    const std::string_view version = head.substr(end - 9, 9);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return version.starts_with(" HTTP/") && digit(version[6]) && version[7] == '.' && digit(version[8]);
}

// Lines that begin with a blank: a folded field line (obs-fold), or whitespace between the
// request line and the first field, which a recipient may read as a field of its own.
bool HasLineStartingWithBlank(std::string_view head) {
    for (size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();
         at = head.find('\n', at + 1))
        if (IsSpaceOrTab(head[at + 1])) return true;
    return false;
}

bool ImplementedMethod(std::string_view method) {
    static constexpr std::string_view CMethods[] = {"GET",   "HEAD",   "POST",   "PUT",
                                                    "PATCH", "DELETE", "OPTIONS"};
    return std::find(std::begin(CMethods), std::end(CMethods), method) != std::end(CMethods);
}

// The path and query of the request target: origin-form, absolute-form (which a server must
// accept) or "*" for OPTIONS.
bool ParseWebTarget(const std::string& method, std::string_view target, httplib::Request& request) {
    if (target == "*") {
        request.path = "*";
        return method == "OPTIONS";
    }
    const size_t scheme = target.find("://");
    if (scheme != std::string_view::npos && (SameWebToken(target.substr(0, scheme), "http") ||
                                             SameWebToken(target.substr(0, scheme), "https"))) {
        const std::string_view rest = target.substr(scheme + 3);
        const size_t at = rest.find_first_of("/?");
        if (at == 0) return false;
        target = at == std::string_view::npos ? std::string_view("/") : rest.substr(at);
        if (target.front() == '?') {
            request.path = "/";
            ParseWebQuery(target.substr(1), request.params);
            return true;
        }
    }
    if (target.empty() || target.front() != '/') return false;
    const size_t question = target.find('?');
    request.path = DecodeWebUrl(target.substr(0, question), false);
    if (question != std::string_view::npos) ParseWebQuery(target.substr(question + 1), request.params);
    return true;
}

}  // namespace

int ParseWebHead(std::string_view head, httplib::Request& request, TWebHeadFraming& framing) {
    // At least one empty line before a request line is passed over (RFC 9112 section 2.2).
    while (head.starts_with("\r\n")) head.remove_prefix(2);
    if (HasLineStartingWithBlank(head)) return 400;
    THeadReader reader(request);
    boost::beast::error_code error;
    const size_t used = reader.put(boost::asio::const_buffer(head.data(), head.size()), error);
    if (error == http::error::bad_version && OtherVersion(head)) return 505;
    // The parser refuses a Transfer-Encoding beside a Content-Length, in either order.
    if (error == http::error::bad_transfer_encoding ||
        (error == http::error::bad_content_length && reader.TransferEncoding))
        return 411;
    if (error || !reader.is_header_done() || used != head.size()) return 400;
    // A message whose length two fields give, or a list gives, is refused: a peer in front may
    // have taken another of them (RFC 9112 section 6.3).
    if (reader.Lengths > 1 || reader.MalformedLength) return 400;
    const bool http11 = request.version == "HTTP/1.1";
    if (http11 ? reader.Hosts != 1 : reader.Hosts > 1) return 400;
    if (!ImplementedMethod(request.method)) return 501;
    // A body coded for transfer is never read; the client is told to send its length.
    if (reader.TransferEncoding) return 411;
    if (!ParseWebTarget(request.method, request.target, request)) return 400;
    framing.HasLength = reader.Lengths == 1;
    framing.ContentLength = framing.HasLength ? *reader.content_length() : 0;
    framing.KeepAlive = reader.keep_alive();
    // An HTTP/1.0 client never waits for an interim answer (RFC 9110 section 10.1.1).
    framing.ExpectContinue = http11 && reader.ExpectContinue;
    return 0;
}

bool ParseWebHeaders(std::string_view lines, httplib::Headers& headers) {
    while (!lines.empty()) {
        const size_t newline = lines.find('\n');
        const std::string_view line = lines.substr(0, newline == std::string_view::npos ? lines.size() : newline + 1);
        lines.remove_prefix(line.size());
        if (!line.ends_with("\r\n")) continue;
        if (line.size() == 2) break;
        if (line.size() > CWebLineLimit) return false;
        std::string_view text = line.substr(0, line.size() - 2);
        while (!text.empty() && IsSpaceOrTab(text.back())) text.remove_suffix(1);
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) continue;
        size_t value = colon + 1;
        while (value < text.size() && IsSpaceOrTab(text[value])) ++value;
        if (value < text.size())
            headers.emplace(std::string(text.substr(0, colon)), DecodeWebUrl(text.substr(value), false));
    }
    return true;
}

namespace {

// Digits to a number; false for none, another character or a number past ssize_t.
bool Digits(std::string_view text, ssize_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// A qvalue (RFC 9110 12.4.2) in thousandths; false when malformed.
bool QValue(std::string_view text, int& weight) {
    if (text.empty() || (text[0] != '0' && text[0] != '1')) return false;
    weight = (text[0] - '0') * 1000;
    if (text.size() == 1) return true;
    if (text[1] != '.' || text.size() > 5) return false;
    int scale = 100;
    for (const char c : text.substr(2)) {
        if (c < '0' || c > '9') return false;
        weight += (c - '0') * scale;
        scale /= 10;
    }
    return weight <= 1000;
}

// The weights an Accept-Encoding value gives its codings, -1 for one it does not name.
struct TAcceptedCodings {
    int Brotli = -1;
    int Gzip = -1;
    int Identity = -1;
    int Any = -1;
};

TAcceptedCodings ParseAcceptEncoding(std::string_view value) {
    TAcceptedCodings accepted;
    Split(value, ',', [&](std::string_view element) {
        const size_t semicolon = element.find(';');
        std::string_view coding = element.substr(0, semicolon);
        while (!coding.empty() && IsSpaceOrTab(coding.back())) coding.remove_suffix(1);
        int weight = 1000;
        bool valid = true;
        if (semicolon != std::string_view::npos)
            Split(element.substr(semicolon + 1), ';', [&](std::string_view parameter) {
                const size_t equals = parameter.find('=');
                std::string_view name = parameter.substr(0, equals);
                while (!name.empty() && IsSpaceOrTab(name.back())) name.remove_suffix(1);
                if (!SameWebToken(name, "q")) return;
                std::string_view number = equals == std::string_view::npos ? std::string_view() : parameter.substr(equals + 1);
                while (!number.empty() && IsSpaceOrTab(number.front())) number.remove_prefix(1);
                valid = valid && QValue(number, weight);
            });
        if (!valid) return;
        // The first mention of a coding counts.
        const auto take = [&](int& slot) {
            if (slot < 0) slot = weight;
        };
        if (SameWebToken(coding, "br")) take(accepted.Brotli);
        else if (SameWebToken(coding, "gzip") || SameWebToken(coding, "x-gzip")) take(accepted.Gzip);
        else if (SameWebToken(coding, "identity")) take(accepted.Identity);
        else if (coding == "*") take(accepted.Any);
    });
    return accepted;
}

// What a multipart/byteranges part adds besides its bytes, about.
size_t PartOverhead(const std::string& contentType, size_t whole) {
    constexpr size_t CBoundaryAndNames = 96;
    return CBoundaryAndNames + contentType.size() + std::to_string(whole).size() * 3;
}

// The spans of a body that ranges name, sorted, with those that overlap or nearly touch joined;
// none when no range is satisfiable, or when together they ask for more than the whole body
// (RFC 9110 14.2: overlapping ranges are a sign of abuse), in which case Whole is set.
std::vector<std::pair<size_t, size_t>> Spans(const httplib::Ranges& ranges, size_t whole, size_t joinGap,
                                             bool& asWhole) {
    std::vector<std::pair<size_t, size_t>> spans;
    size_t asked = 0;
    asWhole = false;
    for (const httplib::Range& range : ranges) {
        const auto span = WebRangeSpan(range, whole);
        if (span.second == 0) continue;
        asked += span.second;
        spans.push_back(span);
    }
    if (asked > whole) {
        asWhole = true;
        return {};
    }
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<size_t, size_t>> joined;
    for (const auto& [offset, length] : spans) {
        if (!joined.empty() && offset <= joined.back().first + joined.back().second + joinGap) {
            auto& last = joined.back();
            last.second = std::max(last.first + last.second, offset + length) - last.first;
        } else {
            joined.emplace_back(offset, length);
        }
    }
    return joined;
}

// Cuts a fixed body to the ranges asked for: 206 with one part or a multipart/byteranges answer,
// 416 when none is satisfiable; the whole body stays, 200, where that is no larger.
void ServeRanges(const httplib::Ranges& ranges, httplib::Response& response, std::string& contentType,
                 std::string& boundary) {
    const size_t whole = response.body.size();
    const std::string type = response.get_header_value("Content-Type");
    bool asWhole = false;
    const auto spans = Spans(ranges, whole, PartOverhead(type, whole), asWhole);
    if (asWhole) return;
    if (spans.empty()) {
        response.status = 416;
        response.body.clear();
        response.headers.erase("Content-Encoding");
        response.set_header("Content-Range", "bytes */" + std::to_string(whole));
        return;
    }
    if (spans.size() == 1) {
        const auto [offset, length] = spans.front();
        if (length == whole) return;
        response.status = 206;
        response.set_header("Content-Range", WebContentRange(offset, length, whole));
        response.body = response.body.substr(offset, length);
        return;
    }
    // The parts of a compressed body would each need the coding named apart: it goes whole.
    if (response.has_header("Content-Encoding")) return;
    const std::string candidate = MultipartBoundary();
    std::string parts;
    for (const auto& [offset, length] : spans) {
        parts += "--" + candidate + "\r\n";
        if (!type.empty()) parts += "Content-Type: " + type + "\r\n";
        parts += "Content-Range: " + WebContentRange(offset, length, whole) + "\r\n\r\n";
        parts.append(response.body, offset, length);
        parts += "\r\n";
    }
    parts += "--" + candidate + "--\r\n";
    if (parts.size() >= whole) return;
    boundary = candidate;
    contentType = type;
    response.status = 206;
    response.body.swap(parts);
    response.headers.erase("Content-Type");
    response.headers.emplace("Content-Type", "multipart/byteranges; boundary=" + boundary);
}

}  // namespace

bool ParseWebRanges(std::string_view value, httplib::Ranges& ranges) {
    ranges.clear();
    // A sane header names a few ranges; a longer one is not read through.
    constexpr size_t CMaxLength = 512;
    constexpr std::string_view CUnit = "bytes=";
    if (value.size() > CMaxLength || value.size() < CUnit.size() || !SameWebToken(value.substr(0, 5), "bytes") ||
        value[5] != '=')
        return false;
    bool valid = true;
    Split(value.substr(CUnit.size()), ',', [&](std::string_view item) {
        if (!valid) return;
        const size_t dash = item.find('-');
        ssize_t first = -1;
        ssize_t last = -1;
        if (dash == std::string_view::npos || ranges.size() == CWebMaxRanges ||
            (dash > 0 && !Digits(item.substr(0, dash), first)) ||
            (dash + 1 < item.size() && !Digits(item.substr(dash + 1), last)) || (first == -1 && last == -1) ||
            (first != -1 && last != -1 && first > last)) {
            valid = false;
            return;
        }
        ranges.emplace_back(first, last);
    });
    if (!valid || ranges.empty()) {
        ranges.clear();
        return false;
    }
    return true;
}

std::pair<size_t, size_t> WebRangeSpan(const httplib::Range& range, size_t contentLength) {
    const auto [first, last] = range;
    if (first < 0) {
        // The last bytes: a suffix longer than the content is all of it.
        const size_t length = std::min(size_t(std::max<ssize_t>(last, 0)), contentLength);
        return {contentLength - length, length};
    }
    if (size_t(first) >= contentLength) return {contentLength, 0};
    const size_t end = last < 0 ? contentLength : std::min(size_t(last) + 1, contentLength);
    return {size_t(first), end - size_t(first)};
}

std::string WebContentRange(size_t offset, size_t length, size_t contentLength) {
    return "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) + "/" +
           std::to_string(contentLength);
}

TWebEncoding WebAnswerEncoding(const httplib::Request& request, const httplib::Response& response) {
    const std::string type = response.get_header_value("Content-Type");
    const bool text = (type.starts_with("text/") && type != "text/event-stream") || type == "image/svg+xml" ||
                      type == "application/javascript" || type == "application/json" ||
                      type == "application/xml" || type == "application/xhtml+xml";
    if (!text || !request.has_header("Accept-Encoding")) return TWebEncoding::None;
    std::string value;
    const auto [from, to] = request.headers.equal_range("Accept-Encoding");
    for (auto it = from; it != to; ++it) value += it->second + ",";
    const TAcceptedCodings accepted = ParseAcceptEncoding(value);
    // A coding not named takes the weight of "*"; none, not acceptable.
    const int brotli = accepted.Brotli >= 0 ? accepted.Brotli : std::max(accepted.Any, 0);
    const int gzip = accepted.Gzip >= 0 ? accepted.Gzip : std::max(accepted.Any, 0);
    const int best = std::max(brotli, gzip);
    // q=0 refuses; identity named with a higher weight is what the client prefers.
    if (best == 0 || accepted.Identity > best) return TWebEncoding::None;
    return brotli == best ? TWebEncoding::Brotli : TWebEncoding::Gzip;
}

std::unique_ptr<TWebCompressor> MakeWebCompressor(TWebEncoding encoding, size_t wholeLength) {
    switch (encoding) {
        case TWebEncoding::Gzip: return std::make_unique<TGzip>();
        case TWebEncoding::Brotli: return std::make_unique<TBrotli>(wholeLength);
        default: return std::make_unique<TPlain>();
    }
}

int DecodeWebBody(std::string_view encoding, std::string_view body, size_t limit, const TBodySink& sink) {
    std::vector<TCoding> codings;
    if (!ParseCodings(encoding, codings)) return 415;
    // Layers beyond two are no client's doing.
    if (codings.size() > 2) return 415;
    TBoundedSink out(limit, sink);
    if (body.empty()) return 0;
    if (codings.empty()) return out.Take(body.data(), body.size()) ? 0 : out.Status();
    // The coding applied last is undone first; what lies between is bound by the limit as well.
    std::string inner;
    if (codings.size() == 2) {
        const TBodySink keep = [&](const char* data, size_t length) {
            inner.append(data, length);
            return true;
        };
        TBoundedSink middle(limit, keep);
        if (const int status = Decode(codings[1], body, middle, limit)) return status;
        body = inner;
    }
    return Decode(codings[0], body, out, limit);
}

bool ReadWebMultipart(const std::string& contentType, std::string_view body,
                      const httplib::MultipartContentHeader& header, const httplib::ContentReceiver& receiver) {
    const size_t at = contentType.find("boundary=");
    if (at == std::string::npos) return false;
    std::string boundary = contentType.substr(at + 9);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    if (boundary.empty()) return false;
    const std::string delimiter = "--" + boundary;
    size_t part = body.find(delimiter);
    if (part == std::string_view::npos) return false;
    for (;;) {
        part += delimiter.size();
        if (body.substr(part, 2) == "--") return true;
        if (body.substr(part, 2) != "\r\n") return false;
        part += 2;
        const size_t headEnd = body.find("\r\n\r\n", part);
        const size_t next = body.find("\r\n" + delimiter, part);
        if (headEnd == std::string_view::npos || next == std::string_view::npos || headEnd > next) return false;
        httplib::MultipartFormData file;
        httplib::Headers fields;
        ParseWebHeaders(body.substr(part, headEnd + 4 - part), fields);
        const auto field = [&](const std::string& name) {
            const auto it = fields.find(name);
            return it == fields.end() ? std::string() : it->second;
        };
        file.content_type = field("Content-Type");
        const std::string disposition = field("Content-Disposition");
        static const std::regex CName(R"re(\bname="([^"]*)")re");
        static const std::regex CFilename(R"re(\bfilename="([^"]*)")re");
        std::smatch match;
        if (std::regex_search(disposition, match, CName)) file.name = match[1];
        if (std::regex_search(disposition, match, CFilename)) file.filename = match[1];
        if (!header(file)) return false;
        const size_t content = headEnd + 4;
        if (next > content && !receiver(body.data() + content, next - content)) return false;
        part = next + 2;
    }
}

bool ReadWebBody(std::string_view body, const httplib::Request& request, httplib::Response& response, size_t limit,
                 const httplib::ContentReceiver& receiver, const httplib::MultipartContentHeader& header,
                 const httplib::ContentReceiver& partReceiver) {
    GLastBodyRefusal = 0;
    const auto refuse = [&](int status) {
        GLastBodyRefusal = response.status = status;
        return false;
    };
    const bool multipart = request.is_multipart_form_data();
    const std::string type = request.get_header_value("Content-Type");
    if (multipart && type.find("boundary=") == std::string::npos) return refuse(400);
    if (request.method == "DELETE" && !request.has_header("Content-Length")) return true;
    // Each Content-Encoding line adds to the list.
    std::string encoding;
    const auto [from, to] = request.headers.equal_range("Content-Encoding");
    for (auto it = from; it != to; ++it) encoding += it->second + ",";
    std::string decoded;
    const int status = DecodeWebBody(encoding, body, limit, [&](const char* data, size_t length) {
        if (!multipart) return receiver(data, length);
        decoded.append(data, length);
        return true;
    });
    if (status) return refuse(status);
    if (multipart && !ReadWebMultipart(type, decoded, header, partReceiver)) return refuse(400);
    return true;
}

int LastWebBodyRefusal() {
    return GLastBodyRefusal;
}

bool ReadWholeWebBody(std::string_view body, httplib::Request& request, httplib::Response& response, size_t limit) {
    auto file = request.files.end();
    const bool read = ReadWebBody(
        body, request, response, limit,
        [&](const char* data, size_t length) {
            request.body.append(data, length);
            return true;
        },
        [&](const httplib::MultipartFormData& part) {
            file = request.files.emplace(part.name, part);
            return true;
        },
        [&](const char* data, size_t length) {
            if (file != request.files.end()) file->second.content.append(data, length);
            return true;
        });
    if (!read) return false;
    if (request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
        constexpr size_t CFormLimit = 8192;
        if (request.body.size() > CFormLimit) {
            response.status = 413;
            return false;
        }
        ParseWebQuery(request.body, request.params);
    }
    return true;
}

void ApplyWebRanges(const httplib::Request& request, httplib::Response& response, bool streamed,
                    std::string& contentType, std::string& boundary) {
    const TWebEncoding encoding = WebAnswerEncoding(request, response);
    const char* encodingName = encoding == TWebEncoding::Gzip ? "gzip" : "br";
    if (response.body.empty()) {
        if (streamed) {
            response.set_header("Transfer-Encoding", "chunked");
            if (encoding != TWebEncoding::None) response.set_header("Content-Encoding", encodingName);
        }
        return;
    }
    // The body is compressed whole: a range names bytes of what is sent, its coding included.
    if (encoding != TWebEncoding::None) {
        std::string compressed;
        if (MakeWebCompressor(encoding, response.body.size())
                ->Compress(response.body.data(), response.body.size(), true,
                           [&](const char* data, size_t length) { compressed.append(data, length); })) {
            response.body.swap(compressed);
            response.set_header("Content-Encoding", encodingName);
        }
    }
    // A range of the answer is served only of a GET or HEAD answered 200 in whole; there are no
    // validators, so an If-Range can never hold (RFC 9110 13.1.5); an answer may refuse ranges.
    const bool ranged = !request.ranges.empty() && (request.method == "GET" || request.method == "HEAD") &&
                        response.status == 200 && !request.has_header("If-Range") &&
                        !SameWebToken(response.get_header_value("Accept-Ranges"), "none");
    if (ranged) ServeRanges(request.ranges, response, contentType, boundary);
    response.set_header("Content-Length", std::to_string(response.body.size()));
}

}  // namespace varno
