// Content codings both ways: an answer's body compressed as its request weighs the codings, and a
// request's body decoded within a budget.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace varno {

struct TWebRequest;
struct TWebAnswer;

enum class TWebEncoding { None, Gzip, Brotli };

// How an answer's body is compressed for the request: text kinds only, by the request's
// Accept-Encoding tokens and their q-values (RFC 9110 12.5.3), brotli before gzip when the client
// weighs them alike; none when neither is acceptable.
TWebEncoding WebAnswerEncoding(const TWebRequest& request, const TWebAnswer& answer);
const char* WebEncodingName(TWebEncoding encoding);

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

}  // namespace varno
