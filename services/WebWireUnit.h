// The web server's HTTP/1.1 wire form: a request head read into the library's request type, and
// the parts of an answer (status texts, ranges, compression) made from its response type, as the
// server's peers have always seen them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <httplib.h>

namespace varno {

// The longest request line and header line, line end included; a longer request line is
// answered 414, a longer header line 431.
constexpr size_t CWebLineLimit = 8192;

const char* WebStatusMessage(int status);

// Header names and tokens compare without regard to case (RFC 9110 5.6.2); ASCII only.
bool SameWebToken(std::string_view a, std::string_view b);

// A handler's answer: the library's response type, and the provider of an answer that streams,
// held here so that the writer reads it and it goes with every copy of the answer.
class TWebAnswer : public httplib::Response {
public:
    // The body comes from Provider block by block, Offset counting the bytes it gave so far, and
    // goes out in chunks; Provider ends it with the sink's done().
    void SetChunkedProvider(const std::string& contentType, httplib::ContentProviderWithoutLength provider);
    // Null when the answer has a fixed body.
    const httplib::ContentProviderWithoutLength& ChunkedProvider() const { return FChunkedProvider; }

    // The library's setters keep their provider where the writer cannot see it.
    template <class... TArgs>
    void set_chunked_content_provider(TArgs&&...) = delete;
    template <class... TArgs>
    void set_content_provider(TArgs&&...) = delete;

private:
    httplib::ContentProviderWithoutLength FChunkedProvider;
};

// %XX and %uXXXX escapes decoded; with plusAsSpace also '+'.
std::string DecodeWebUrl(std::string_view text, bool plusAsSpace);

// Name=value pairs split at '&', each decoded; a pair given twice counts once.
void ParseWebQuery(std::string_view text, httplib::Params& params);

// What a request's head says of its body and its connection.
struct TWebHeadFraming {
    bool HasLength = false;
    uint64_t ContentLength = 0;
    // By the Connection tokens and the version: HTTP/1.1 unless "close", HTTP/1.0 only with
    // "keep-alive".
    bool KeepAlive = false;
    // An HTTP/1.1 request that waits for "100 Continue" before it sends its body.
    bool ExpectContinue = false;
};

// A request's head, from its request line to its blank line, parsed per RFC 9112 into the
// request: method, target, version, headers, decoded path and query. Empty lines before the
// request line are passed over. 0 when it is well-formed, else the status to refuse it with
// before the connection closes: 400 for malformed framing (whitespace before a colon, a folded
// line, a control character, a missing or repeated Host in HTTP/1.1, a repeated or malformed
// Content-Length), 411 for any Transfer-Encoding, 501 for a method the server does not
// implement, 505 for another version than HTTP/1.0 and 1.1.
int ParseWebHead(std::string_view head, httplib::Request& request, TWebHeadFraming& framing);

// The header lines of a multipart body's part, up to the blank line. Lines without "\r\n" and
// without a value are passed over; false when a line is over the limit.
bool ParseWebHeaders(std::string_view lines, httplib::Headers& headers);

// At most this many ranges of one request are served; a Range header with more is ignored.
constexpr size_t CWebMaxRanges = 8;

// A Range header's "bytes=" ranges, -1 for a missing end; false, with none, when it is malformed,
// too long or names more than CWebMaxRanges ranges: such a header is ignored (RFC 9110 14.2).
bool ParseWebRanges(std::string_view value, httplib::Ranges& ranges);

// The offset and length a range names in content of the given length, its end clamped to the
// content's; length 0 when the range is unsatisfiable.
std::pair<size_t, size_t> WebRangeSpan(const httplib::Range& range, size_t contentLength);
std::string WebContentRange(size_t offset, size_t length, size_t contentLength);

enum class TWebEncoding { None, Gzip, Brotli };

// How an answer's body is compressed for the request: text kinds only, by the request's
// Accept-Encoding tokens and their q-values (RFC 9110 12.5.3), brotli before gzip when the client
// weighs them alike; none when neither is acceptable.
TWebEncoding WebAnswerEncoding(const httplib::Request& request, const httplib::Response& response);

// Compresses a body in parts; Last ends the stream. Sink gets what came out so far.
class TWebCompressor {
public:
    using TSink = std::function<void(const char* data, size_t length)>;
    virtual ~TWebCompressor() = default;
    virtual bool Compress(const char* data, size_t length, bool last, const TSink& sink) = 0;
};

// For a streamed answer of unknown length.
constexpr size_t CWebStreamed = size_t(-1);

// None passes the bytes through. Brotli costs about what gzip does, for a stream as for a fixed
// body of WholeLength bytes.
std::unique_ptr<TWebCompressor> MakeWebCompressor(TWebEncoding encoding, size_t wholeLength = CWebStreamed);

// Undoes a request body's Content-Encoding, a list of codings undone from the last (gzip, x-gzip,
// deflate, br; identity is none), stopping as soon as the decoded bytes pass Limit. 0 when the
// whole body went to Sink, else the status to answer: 400 when the body is not what its coding
// says or Sink refused it, 413 when it decodes to more than Limit, 415 for another coding.
int DecodeWebBody(std::string_view encoding, std::string_view body, size_t limit,
                  const std::function<bool(const char* data, size_t length)>& sink);

// Reads a multipart/form-data body: each part's head goes to Header, its content to Receiver.
// False when the boundary is missing or the body does not end with it.
bool ReadWebMultipart(const std::string& contentType, std::string_view body,
                      const httplib::MultipartContentHeader& header, const httplib::ContentReceiver& receiver);

// The body the front read whole, its Content-Encoding undone within Limit, to Receiver or, when
// it is multipart, part by part to Header and PartReceiver; false with the status to answer set
// when it is malformed (400), decodes to more than Limit (413) or has an unknown coding (415).
bool ReadWebBody(std::string_view body, const httplib::Request& request, httplib::Response& response, size_t limit,
                 const httplib::ContentReceiver& receiver, const httplib::MultipartContentHeader& header,
                 const httplib::ContentReceiver& partReceiver);

// The status the last ReadWebBody of this thread refused its body with, 0 after one that read it:
// for a reader that sees only whether the body was read.
int LastWebBodyRefusal();

// For a handler without a reader: the body in the request, its form fields in its params and
// its parts in its files.
bool ReadWholeWebBody(std::string_view body, httplib::Request& request, httplib::Response& response, size_t limit);

// Before an answer is written: a fixed body's compression, the ranges asked for of it, and its
// length; or the framing of a streamed one. Ranges apply only to a GET or HEAD answered 200 with
// a fixed body (RFC 9110 14): 206 when one is served, 416 when none is satisfiable. ContentType
// and Boundary are those of a multipart answer of several ranges.
void ApplyWebRanges(const httplib::Request& request, httplib::Response& response, bool streamed,
                    std::string& contentType, std::string& boundary);

}  // namespace varno
