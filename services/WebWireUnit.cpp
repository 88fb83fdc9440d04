#include "services/WebWireUnit.h"

#include <boost/beast/http/basic_parser.hpp>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <random>
#include <limits>
#include <regex>
#include <set>

// The answers are written as this release's server wrote them, its status texts and range
// boundaries included: another version's must be compared first.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "the web server's wire unit writes answers as cpp-httplib 0.11.4's server did; compare "
              "another version's answers before building with it");

namespace varno {

namespace {

constexpr size_t CCompressionBlock = 16384;

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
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

class TBrotli final : public TWebCompressor {
public:
    TBrotli() : FState(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {}
    ~TBrotli() override { BrotliEncoderDestroyInstance(FState); }

    bool Compress(const char* data, size_t length, bool last, const TSink& sink) override {
        if (!FState) return false;
        std::array<uint8_t, CCompressionBlock> block{};
        const auto operation = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        size_t available = length;
        const auto* next = reinterpret_cast<const uint8_t*>(data);
        for (;;) {
            if (last ? bool(BrotliEncoderIsFinished(FState)) : available == 0) break;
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

bool Inflate(std::string_view body, const std::function<bool(const char*, size_t)>& sink) {
    z_stream stream{};
    // Gzip and zlib headers both.
    if (inflateInit2(&stream, 32 + 15) != Z_OK) return false;
    std::array<char, CCompressionBlock> block{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = uInt(body.size());
    int result = Z_OK;
    bool ok = true;
    while (ok && stream.avail_in > 0) {
        stream.avail_out = uInt(block.size());
        stream.next_out = reinterpret_cast<Bytef*>(block.data());
        const uInt before = stream.avail_in;
        result = inflate(&stream, Z_NO_FLUSH);
        if (before == stream.avail_in || result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR)
            ok = false;
        else
            ok = sink(block.data(), block.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    return ok && (result == Z_OK || result == Z_STREAM_END);
}

bool Unbrotli(std::string_view body, const std::function<bool(const char*, size_t)>& sink) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return false;
    std::array<char, CCompressionBlock> block{};
    size_t available = body.size();
    const auto* next = reinterpret_cast<const uint8_t*>(body.data());
    bool ok = true;
    auto result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (ok && (available > 0 || result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)) {
        size_t room = block.size();
        auto* out = reinterpret_cast<uint8_t*>(block.data());
        result = BrotliDecoderDecompressStream(state, &available, &next, &room, &out, nullptr);
        if (result == BROTLI_DECODER_RESULT_ERROR) ok = false;
        else if (block.size() > room) ok = sink(block.data(), block.size() - room);
        if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break;
    }
    BrotliDecoderDestroyInstance(state);
    return ok;
}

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

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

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
                    ExpectContinue || SameTextIgnoringCase({value.data(), value.size()}, "100-continue");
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
    if (scheme != std::string_view::npos && (SameTextIgnoringCase(target.substr(0, scheme), "http") ||
                                             SameTextIgnoringCase(target.substr(0, scheme), "https"))) {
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

bool ParseWebRanges(const std::string& value, httplib::Ranges& ranges) try {
    static const std::regex CAll(R"(bytes=(\d*-\d*(?:,\s*\d*-\d*)*))");
    static const std::regex COne(R"(\s*(\d*)-(\d*))");
    std::smatch all;
    if (!std::regex_match(value, all, CAll)) return false;
    bool valid = true;
    Split(std::string_view(value).substr(size_t(all.position(1)), size_t(all.length(1))), ',', [&](std::string_view part) {
        std::cmatch one;
        if (!valid || !std::regex_match(part.data(), part.data() + part.size(), one, COne)) return;
        const ssize_t first = one.length(1) ? ssize_t(std::stoll(one.str(1))) : -1;
        const ssize_t last = one.length(2) ? ssize_t(std::stoll(one.str(2))) : -1;
        if (first != -1 && last != -1 && first > last) {
            valid = false;
            return;
        }
        ranges.emplace_back(first, last);
    });
    return valid;
} catch (...) {
    return false;
}

std::pair<size_t, size_t> WebRangeSpan(const httplib::Range& range, size_t contentLength) {
    if (range.first == -1 && range.second == -1) return {0, contentLength};
    const auto length = ssize_t(contentLength);
    ssize_t first = range.first;
    ssize_t last = range.second;
    if (first == -1) {
        first = std::max<ssize_t>(0, length - last);
        last = length - 1;
    }
    if (last == -1) last = length - 1;
    return {size_t(first), size_t(last - first) + 1};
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
    if (!text) return TWebEncoding::None;
    const std::string accepted = request.get_header_value("Accept-Encoding");
    if (accepted.find("br") != std::string::npos) return TWebEncoding::Brotli;
    if (accepted.find("gzip") != std::string::npos) return TWebEncoding::Gzip;
    return TWebEncoding::None;
}

std::unique_ptr<TWebCompressor> MakeWebCompressor(TWebEncoding encoding) {
    switch (encoding) {
        case TWebEncoding::Gzip: return std::make_unique<TGzip>();
        case TWebEncoding::Brotli: return std::make_unique<TBrotli>();
        default: return std::make_unique<TPlain>();
    }
}

bool DecodeWebBody(const std::string& encoding, std::string_view body,
                   const std::function<bool(const char*, size_t)>& sink) {
    if (body.empty()) return true;
    if (encoding == "gzip" || encoding == "deflate") return Inflate(body, sink);
    if (encoding.find("br") != std::string::npos) return Unbrotli(body, sink);
    return sink(body.data(), body.size());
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

bool ReadWebBody(std::string_view body, const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReceiver& receiver, const httplib::MultipartContentHeader& header,
                 const httplib::ContentReceiver& partReceiver) {
    const bool multipart = request.is_multipart_form_data();
    const std::string type = request.get_header_value("Content-Type");
    if (multipart && type.find("boundary=") == std::string::npos) {
        response.status = 400;
        return false;
    }
    if (request.method == "DELETE" && !request.has_header("Content-Length")) return true;
    std::string decoded;
    const bool read = DecodeWebBody(request.get_header_value("Content-Encoding"), body,
                                    [&](const char* data, size_t length) {
                                        if (!multipart) return receiver(data, length);
                                        decoded.append(data, length);
                                        return true;
                                    });
    if (read && (!multipart || ReadWebMultipart(type, decoded, header, partReceiver))) return true;
    response.status = 400;
    return false;
}

bool ReadWholeWebBody(std::string_view body, httplib::Request& request, httplib::Response& response) {
    auto file = request.files.end();
    const bool read = ReadWebBody(
        body, request, response,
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
    if (request.ranges.size() > 1) {
        boundary = MultipartBoundary();
        const auto it = response.headers.find("Content-Type");
        if (it != response.headers.end()) {
            contentType = it->second;
            response.headers.erase(it);
        }
        response.headers.emplace("Content-Type", "multipart/byteranges; boundary=" + boundary);
    }
    const TWebEncoding encoding = WebAnswerEncoding(request, response);
    const char* encodingName = encoding == TWebEncoding::Gzip ? "gzip" : "br";
    if (response.body.empty()) {
        if (streamed) {
            response.set_header("Transfer-Encoding", "chunked");
            if (encoding != TWebEncoding::None) response.set_header("Content-Encoding", encodingName);
        }
        return;
    }
    const size_t whole = response.body.size();
    if (request.ranges.size() == 1) {
        const auto [offset, length] = WebRangeSpan(request.ranges[0], whole);
        response.set_header("Content-Range", WebContentRange(offset, length, whole));
        if (offset < whole) {
            response.body = response.body.substr(offset, length);
        } else {
            response.body.clear();
            response.status = 416;
        }
    } else if (request.ranges.size() > 1) {
        std::string parts;
        bool inside = true;
        for (const httplib::Range& range : request.ranges) {
            const auto [offset, length] = WebRangeSpan(range, whole);
            parts += "--" + boundary + "\r\n";
            if (!contentType.empty()) parts += "Content-Type: " + contentType + "\r\n";
            parts += "Content-Range: " + WebContentRange(offset, length, whole) + "\r\n\r\n";
            if (offset >= whole) {
                inside = false;
                break;
            }
            parts += response.body.substr(offset, length) + "\r\n";
        }
        parts += "--" + boundary + "--\r\n";
        if (inside) {
            response.body.swap(parts);
        } else {
            response.body.clear();
            response.status = 416;
        }
    }
    if (encoding != TWebEncoding::None) {
        std::string compressed;
        if (MakeWebCompressor(encoding)->Compress(response.body.data(), response.body.size(), true,
                                                  [&](const char* data, size_t length) {
                                                      compressed.append(data, length);
                                                  })) {
            response.body.swap(compressed);
            response.set_header("Content-Encoding", encodingName);
        }
    }
    response.set_header("Content-Length", std::to_string(response.body.size()));
}

}  // namespace varno
