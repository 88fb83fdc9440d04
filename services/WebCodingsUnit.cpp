#include "services/WebCodingsUnit.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "services/WebMessageUnit.h"

namespace varno {

namespace {

constexpr size_t CCompressionBlock = 16384;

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
// A stream's window: the default, 4 MB, makes an encoder hold about 9 MB however slowly its reader
// takes the stream; 256 KB holds under 2 MB, for a little less compression.
constexpr uint32_t CBrotliStreamWindowBits = 18;

class TBrotli final : public TWebCompressor {
public:
    explicit TBrotli(size_t wholeLength) : FState(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
        if (!FState) return;
        BrotliEncoderSetParameter(FState, BROTLI_PARAM_QUALITY,
                                  wholeLength == CWebStreamed ? CBrotliStreamQuality : CBrotliFixedQuality);
        BrotliEncoderSetParameter(FState, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
        if (wholeLength == CWebStreamed) BrotliEncoderSetParameter(FState, BROTLI_PARAM_LGWIN, CBrotliStreamWindowBits);
        else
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
    ForEachWebItem(value, ',', [&](std::string_view token) {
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
    ForEachWebItem(value, ',', [&](std::string_view element) {
        const size_t semicolon = element.find(';');
        std::string_view coding = element.substr(0, semicolon);
        while (!coding.empty() && IsWebBlank(coding.back())) coding.remove_suffix(1);
        int weight = 1000;
        bool valid = true;
        if (semicolon != std::string_view::npos)
            ForEachWebItem(element.substr(semicolon + 1), ';', [&](std::string_view parameter) {
                const size_t equals = parameter.find('=');
                std::string_view name = parameter.substr(0, equals);
                while (!name.empty() && IsWebBlank(name.back())) name.remove_suffix(1);
                if (!SameWebToken(name, "q")) return;
                std::string_view number = equals == std::string_view::npos ? std::string_view() : parameter.substr(equals + 1);
                while (!number.empty() && IsWebBlank(number.front())) number.remove_prefix(1);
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

}  // namespace

const char* WebEncodingName(TWebEncoding encoding) {
    return encoding == TWebEncoding::Gzip ? "gzip" : encoding == TWebEncoding::Brotli ? "br" : "identity";
}

TWebEncoding WebAnswerEncoding(const TWebRequest& request, const TWebAnswer& answer) {
    const std::string type = answer.Header("Content-Type");
    const bool text = (type.starts_with("text/") && type != "text/event-stream") || type == "image/svg+xml" ||
                      type == "application/javascript" || type == "application/json" ||
                      type == "application/xml" || type == "application/xhtml+xml";
    if (!text || !request.HasHeader("Accept-Encoding")) return TWebEncoding::None;
    const std::string value = request.Headers.Joined("Accept-Encoding");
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

}  // namespace varno
