// Ranges, answer compression and request body decoding as RFC 9110 has them: ranges only of a
// fixed GET answered 200, clamped, coalesced or refused, 416 with the whole length; Accept-Encoding
// read as tokens with q-values; request bodies decoded within the body limit, bombs included.
// The answers come from real listening ports on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/ThreadUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebCodingsUnit.h"
#include "services/WebRangesUnit.h"
#include "services/WebServerUnit.h"
#include "services/WebWireUnit.h"
#include "tests/services/WireServer.h"
#include "tests/support/HttpAnswer.h"
#include "tests/support/WebPeer.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// An answer taken apart by Exchange. Status stays 0 when no complete head arrived, so a comparison
// with an expected status fails instead of passing on leftovers.
struct TAnswer {
    int Status = 0;
    std::map<std::string, std::string> Headers;  // names in lower case
    std::string Body;
    bool Chunked = false;
    // The name asked for is lowered here because Exchange stores its keys lowered, which makes the
    // lookup blind to case. The cast to unsigned char is needed since std::tolower is undefined
    // for negative char values. An absent header reads as an empty string.
    std::string Header(const std::string& name) const {
        std::string lower;
        for (const char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
        const auto it = Headers.find(lower);
        return it == Headers.end() ? std::string() : it->second;
    }
    // A header sent with an empty value counts as absent here, because Header gives an empty
    // string for both.
    bool Has(const std::string& name) const { return !Header(name).empty(); }
};

// Sends one request on a fresh connection and reads its answer, framed as it says.
TAnswer Exchange(uint16_t port, const std::string& request) {
    TAnswer answer;
    // The qualified name with a vector argument picks the helper of the enclosing namespace, not
    // this function. What it returns is all the text there is to work on.
    std::string text = test::Exchange(port, std::vector<std::string>{request});
    // Only tests whether that many bytes are in text; it reads nothing more from the connection.
    const auto fill = [&](size_t size) { return text.size() >= size; };
    const auto until = [&](const std::string& mark, size_t from) { return text.find(mark, from); };
    size_t headEnd = until("\r\n\r\n", 0);
    // A 100 Continue comes before the answer.
    if (text.starts_with("HTTP/1.1 100 ")) {
        // Drops the interim head with its blank line, so that offsets below count from the start
        // of the final answer.
        text.erase(0, headEnd + 4);
        headEnd = until("\r\n\r\n", 0);
    }
    if (headEnd == std::string::npos) return answer;
    // The two extra bytes keep the line break of the last header, so the loop below finds an end
    // for every line, the last included.
    const std::string head = text.substr(0, headEnd + 2);
    // The code stands after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 206 Partial" gives
    // 206.
    answer.Status = std::atoi(head.substr(9, 3).c_str());
    // Starts behind the status line and steps from line break to line break until the head is used
    // up.
    for (size_t at = head.find("\r\n") + 2; at < head.size();) {
        const size_t end = head.find("\r\n", at);
        const std::string line = head.substr(at, end - at);
        at = end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name;
        for (const char c : line.substr(0, colon)) name += char(std::tolower(static_cast<unsigned char>(c)));
        // Skips the colon and the one space after it. The minimum keeps substr from throwing on a
        // line that ends at its colon: "X:" has size 2 and colon 1, so 3 is cut to 2 and the value
        // is empty. A header that is repeated keeps its last value.
        answer.Headers[name] = line.substr(std::min(line.size(), colon + 2));
    }
    size_t at = headEnd + 4;
    // A HEAD answer may name the length of a body that is not sent, so neither kind of framing is
    // applied and Body stays empty.
    if (request.starts_with("HEAD ")) {
    } else if (answer.Header("Transfer-Encoding") == "chunked") {
        answer.Chunked = true;
        // Each chunk is a hexadecimal size, a line break, the data and another line break. For
        // "3e8" the size is 1000, and the next chunk starts 1000 + 2 bytes after the data begins.
        // The chunk of size 0 ends the body; a chunk cut short ends the loop with only the whole
        // chunks before it in Body.
        for (;;) {
            const size_t line = until("\r\n", at);
            if (line == std::string::npos) break;
            const size_t size = std::stoul(text.substr(at, line - at), nullptr, 16);
            if (!fill(line + 2 + size + 2)) break;
            answer.Body += text.substr(line + 2, size);
            at = line + 2 + size + 2;
            if (size == 0) break;
        }
    } else if (answer.Has("Content-Length")) {
        const size_t length = std::stoul(answer.Header("Content-Length"));
        fill(at + length);
        // If fewer bytes came than announced, substr gives what is there, and the comparison with
        // the expected body shows the difference.
        answer.Body = text.substr(at, length);
    }
    return answer;
}

// Compresses in one call. Window bits 31 are 15 for the largest window plus 16 for a gzip header
// and trailer, and deflateBound, asked after the initialisation, gives a buffer large enough for
// Z_FINISH to end the stream at once. The buffer is then cut to the bytes written.
std::string Gzipped(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, uLong(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The HTTP coding named deflate is the zlib format, with its own header and checksum, and that is
// what compress2 writes. The size goes in as the room in the buffer and comes back as the length
// used.
std::string Zlibbed(const std::string& text) {
    uLongf size = compressBound(uLong(text.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
              uLong(text.size()), 6);
    out.resize(size);
    return out;
}

// The size is the room on entry and the compressed length on return, so the string is cut to it
// afterwards.
std::string Brotlied(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    size_t size = out.size();
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                          &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// Adding 32 to the window bits lets zlib recognise a gzip or a zlib header by itself. The loop
// runs while inflate reports progress; input that is damaged or ends early leaves it with another
// result than Z_STREAM_END, and the caller gets a text that cannot match the expected content.
std::string Gunzipped(const std::string& data) {
    z_stream stream{};
    inflateInit2(&stream, 32 + 15);
    std::string out;
    char block[16384];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(block);
        stream.avail_out = sizeof block;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(block, sizeof block - stream.avail_out);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : "not gzip";
}

// Decodes in one call into 4 MiB, so a larger content is reported as a failure too. The tests here
// decode far less than that.
std::string Unbrotlied(const std::string& data) {
    std::string out(1 << 22, '\0');
    size_t size = out.size();
    if (BrotliDecoderDecompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
        return "not brotli";
    out.resize(size);
    return out;
}

// Zeros, a gibibyte of them, in a body of some hundred kilobytes: brotli's bomb, made in parts.
const std::string& BrotliBomb() {
    // Built on first use and then shared, since compressing a gibibyte for each test would cost
    // time. Callers get a reference to the one copy.
    static const std::string bomb = [] {
        BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
        BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 1);
        // A window of 2^24 bytes, 16 MiB: a decoder that let the whole content through would have
        // reason to hold far more than the memory tests allow.
        BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, 24);
        const std::vector<uint8_t> zeros(1 << 20, 0);
        std::string out;
        uint8_t block[65536];
        // Rounds 0 to 1023 each feed the same mebibyte of zeros, 1024 MiB together. Round 1024
        // brings no input and only finishes the stream.
        for (int i = 0; i <= 1024; ++i) {
            const bool last = i == 1024;
            size_t available = last ? 0 : zeros.size();
            const uint8_t* next = zeros.data();
            // A round with input goes on until the encoder has taken all of it; the last one goes
            // on until the encoder says it is finished, because one output block may not hold
            // everything still pending.
            while (available > 0 || (last && !BrotliEncoderIsFinished(state))) {
                size_t room = sizeof block;
                uint8_t* to = block;
                BrotliEncoderCompressStream(state, last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS,
                                            &available, &next, &room, &to, nullptr);
                // room is what the encoder left free in the block, so the difference is what it
                // wrote, which may be nothing.
                out.append(reinterpret_cast<char*>(block), sizeof block - room);
            }
        }
        BrotliEncoderDestroyInstance(state);
        return out;
    }();
    return bomb;
}

// A hundred mebibytes of zeros gzipped: about a tenth of a mebibyte.
const std::string& GzipBomb() {
    static const std::string bomb = [] {
        z_stream stream{};
        deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
        const std::string zeros(1 << 20, '\0');
        std::string out;
        char block[65536];
        // A hundred rounds of one mebibyte, with Z_FINISH only in the last so that the trailer is
        // written once, at the end.
        for (int i = 0; i < 100; ++i) {
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            stream.avail_in = uInt(zeros.size());
            // An output block filled to the brim means that more may be pending, so deflate is
            // called again. Space left over means the round's input has been taken.
            do {
                stream.next_out = reinterpret_cast<Bytef*>(block);
                stream.avail_out = sizeof block;
                deflate(&stream, i == 99 ? Z_FINISH : Z_NO_FLUSH);
                out.append(block, sizeof block - stream.avail_out);
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        return out;
    }();
    return bomb;
}

// The highest resident size since the last reset, in KiB; the reset makes the next reading start
// from what is resident now.
long PeakResidentKiB(bool reset) {
    // Writing 5 to clear_refs makes Linux reset the peak resident size of the process. The
    // temporary stream is closed at the end of the statement, so the reset takes effect before the
    // status is read below.
    if (reset) std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return 0;
}

// One mebibyte, given to the decoding functions directly and to the wire server as its limit for
// bodies, so both groups of tests meet the same bound.
constexpr size_t CLimit = 1 << 20;

// ----- parsing, by the functions

struct TRangesCase {
    const char* Value;
    bool Valid;
    // A -1 stands for the side left out: {5, -1} runs from byte 5 to the end, while {-1, 5} is the
    // last five bytes. A refused value expects an empty list.
    std::vector<TWebRange> Expected;
};

TEST(WebRangeParsing, ReadsTheRangeSetAndIgnoresWhatItCannotServe) {
    // Holds 2001 ranges. The case below keeps only a pointer into this string, so it must outlive
    // the table. The bound itself is shown by two other cases: eight ranges are read, nine are
    // refused as a whole.
    std::string thousand = "bytes=0-0";
    for (int i = 0; i < 2000; ++i) thousand += ",0-0";
    const std::vector<TRangesCase> cases = {
        {"bytes=0-9", true, {{0, 9}}},
        {"Bytes=0-9", true, {{0, 9}}},
        {"bytes=-5", true, {{-1, 5}}},
        {"bytes=5-", true, {{5, -1}}},
        {"bytes=0-1, 4-5,,\t8-", true, {{0, 1}, {4, 5}, {8, -1}}},
        {"bytes=1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8", true, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}}},
        {"bytes=1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,9-9", false, {}},
        {thousand.c_str(), false, {}},
        {"bits=1-2", false, {}},
        {"bytes 1-2", false, {}},
        {"bytes=9-1", false, {}},
        {"bytes=", false, {}},
        {"bytes=-", false, {}},
        {"bytes=1", false, {}},
        {"bytes=a-b", false, {}},
        {"bytes=+1-2", false, {}},
        {"bytes=0-1,x", false, {}},
        {"bytes=99999999999999999999-", false, {}},
    };
    for (const TRangesCase& c : cases) {
        // Starts with a range that no case expects, so a parser that left old content in place, on
        // success or on refusal, would fail the comparison.
        std::vector<TWebRange> ranges{{7, 7}};
        EXPECT_EQ(ParseWebRanges(c.Value, ranges), c.Valid) << c.Value;
        EXPECT_EQ(ranges, c.Expected) << c.Value;
    }
}

TEST(WebRangeParsing, SpansAreClampedToTheContent) {
    using TSpan = std::pair<size_t, size_t>;
    // The pair is offset and length. The last position of a range is inclusive, so 0-9 covers ten
    // bytes; 90-999 of 100 bytes is cut to the ten from 90 on.
    EXPECT_EQ(WebRangeSpan({0, 9}, 100), TSpan(0, 10));
    EXPECT_EQ(WebRangeSpan({90, 999}, 100), TSpan(90, 10));
    EXPECT_EQ(WebRangeSpan({90, -1}, 100), TSpan(90, 10));
    EXPECT_EQ(WebRangeSpan({-1, 5}, 100), TSpan(95, 5));
    // A suffix longer than the content means all of it: the start is held at 0 rather than going
    // below it.
    EXPECT_EQ(WebRangeSpan({-1, 500}, 100), TSpan(0, 100));
    // A length of 0 is how a range that cannot be satisfied is told. The offset has no meaning
    // then and is not compared.
    EXPECT_EQ(WebRangeSpan({100, -1}, 100).second, 0u);
    EXPECT_EQ(WebRangeSpan({-1, 0}, 100).second, 0u);
}

struct TAcceptCase {
    const char* Value;
    TWebEncoding Expected;
};

TEST(WebAcceptEncoding, TokensWithWeightsChooseTheCoding) {
    using enum TWebEncoding;
    // The highest weight wins, and equal weights go to brotli. A coding named explicitly takes its
    // own weight and not that of the star: "*;q=0, gzip" still gives gzip, and "br;q=0, *" leaves
    // gzip for the star. Plain content named with a higher weight than gzip wins as well, while a
    // weight above 1 or with trailing characters rules its coding out.
    const std::vector<TAcceptCase> cases = {
        {"gzip", Gzip},
        {"br", Brotli},
        {"gzip, deflate, br", Brotli},
        {"GZIP", Gzip},
        {"x-gzip", Gzip},
        {"gzip;q=0", None},
        {"br;q=0", None},
        {"br;q=0, gzip", Gzip},
        {"gzip ; q=0.000, br;Q=0", None},
        {"xbrx", None},
        {"xgzipx, brotli", None},
        {"*", Brotli},
        {"*;q=0", None},
        {"*;q=0, gzip", Gzip},
        {"br;q=0, *", Gzip},
        {"identity", None},
        {"identity;q=1, gzip;q=0.5", None},
        {"identity;q=0.1, gzip;q=0.5", Gzip},
        {"gzip;q=1, br;q=0.5", Gzip},
        {"br;q=0.5, gzip;q=0.5", Brotli},
        {"gzip;q=0.001", Gzip},
        {"gzip;q=2, br;q=1.5", None},
        {"gzip;q=0.5x", None},
        {"", None},
    };
    // The content type matters to the choice too, so the weights are tried on a type that is worth
    // compressing.
    TWebAnswer page;
    page.SetHeader("Content-Type", "text/html; charset=utf-8");
    for (const TAcceptCase& c : cases) {
        TWebRequest request;
        request.Headers.Set("Accept-Encoding", c.Value);
        EXPECT_EQ(WebAnswerEncoding(request, page), c.Expected) << c.Value;
    }
    TWebRequest request;
    request.Headers.Set("Accept-Encoding", "gzip");
    // Add keeps the line set before it. If only the first line counted the answer would be gzip;
    // as one list, gzip and br weigh the same and brotli is chosen.
    request.Headers.Add("Accept-Encoding", "br");
    EXPECT_EQ(WebAnswerEncoding(request, page), Brotli) << "two lines make one list";
    // The same request that got brotli for the page gets no coding for an image.
    TWebAnswer picture;
    picture.SetHeader("Content-Type", "image/png");
    EXPECT_EQ(WebAnswerEncoding(request, picture), None);
}

// ----- request bodies, by the function

struct TDecodeCase {
    const char* Name;
    std::string Encoding;
    std::string Body;
    // 0 means decoded; otherwise it is the HTTP status to refuse with. Decoded is compared only
    // for 0.
    int Status;
    std::string Decoded;
};

TEST(WebBodyDecoding, CodingsAreTokensAndTheDecodedSizeIsBound) {
    const std::string text = "the body, as it was sent";
    const std::string gzipped = Gzipped(text);
    // Content-Encoding lists codings in the order they were applied, so "gzip, br" is undone from
    // the right: brotli first, then gzip. Damaged data is 400, a coding unknown or a third layer
    // 415, and too much content 413. The gzip case cut short loses 6 of the 8 trailer bytes, so
    // all its compressed data is there and only the checksum and length are incomplete, which must
    // still be refused.
    const std::vector<TDecodeCase> cases = {
        {"none", "", text, 0, text},
        {"identity", "identity", text, 0, text},
        {"gzip", "gzip", gzipped, 0, text},
        {"gzip in capitals", "GZIP", gzipped, 0, text},
        {"x-gzip", "x-gzip", gzipped, 0, text},
        {"deflate", "deflate", Zlibbed(text), 0, text},
        {"brotli", "br", Brotlied(text), 0, text},
        {"gzip then brotli", "gzip, br", Brotlied(gzipped), 0, text},
        {"two lines", "gzip,br,", Brotlied(gzipped), 0, text},
        {"with identity", "identity, gzip", gzipped, 0, text},
        {"the wrong order", "br, gzip", Brotlied(gzipped), 400, ""},
        {"three layers", "gzip, gzip, gzip", Gzipped(Gzipped(gzipped)), 415, ""},
        {"unknown", "zstd", text, 415, ""},
        {"compress", "compress", text, 415, ""},
        {"no substring", "xbrx", Brotlied(text), 415, ""},
        {"gzip cut short", "gzip", gzipped.substr(0, gzipped.size() - 6), 400, ""},
        {"gzip and more", "gzip", gzipped + "more", 400, ""},
        {"brotli cut short", "br", Brotlied(text).substr(0, 8), 400, ""},
        {"not gzip", "gzip", "nonsense", 400, ""},
        {"over the limit", "", std::string(CLimit + 1, 'x'), 413, ""},
        {"decoded over the limit", "gzip", Gzipped(std::string(CLimit + 1, 'x')), 413, ""},
        {"decoded just at the limit", "gzip", Gzipped(std::string(CLimit, 'x')), 0, std::string(CLimit, 'x')},
        {"layers over the limit", "gzip, br", Brotlied(Gzipped(std::string(3 * CLimit, 'x'))), 413, ""},
    };
    for (const TDecodeCase& c : cases) {
        std::string decoded;
        // The decoded bytes arrive in pieces through this callback, whose result says whether to
        // go on.
        const int status = DecodeWebBody(c.Encoding, c.Body, CLimit, [&](const char* data, size_t length) {
            decoded.append(data, length);
            return true;
        });
        EXPECT_EQ(status, c.Status) << c.Name;
        if (c.Status == 0) {
            EXPECT_EQ(decoded, c.Decoded) << c.Name;
        }
        // Checked for refused bodies as well: pieces may be delivered before the refusal, but
        // never more than the limit in total.
        EXPECT_LE(decoded.size(), CLimit) << c.Name;
    }
    // Intact data is refused too when the receiver returns false.
    EXPECT_EQ(DecodeWebBody("", text, CLimit, [](const char*, size_t) { return false; }), 400) << "a refusing sink";
}

TEST(WebBodyDecoding, BombsStopAtTheLimitWithoutGrowingMemory) {
    // Both bombs are built while this list is evaluated, before the first reset of the peak, so
    // the memory spent on making them is not charged to the decoder. The pairs hold pointers to
    // avoid copies.
    for (const auto& [coding, bomb] : {std::pair<std::string, const std::string*>{"br", &BrotliBomb()},
                                       std::pair<std::string, const std::string*>{"gzip", &GzipBomb()}}) {
        // The encoded body must itself fit the limit; otherwise the 413 below could come from its
        // size and would say nothing about decoding.
        ASSERT_LT(bomb->size(), CLimit) << coding;
        size_t delivered = 0;
        const long before = PeakResidentKiB(true);
        const auto started = std::chrono::steady_clock::now();
        const int status = DecodeWebBody(coding, *bomb, CLimit, [&](const char*, size_t length) {
            // Counts without storing, so the growth measured is that of the decoder alone.
            delivered += length;
            return true;
        });
        EXPECT_EQ(status, 413) << coding;
        EXPECT_LE(delivered, CLimit) << coding;
        // Both readings are in KiB, so the allowance is 4 MiB, against 1024 MiB and 100 MiB of
        // decoded content.
        EXPECT_LT(PeakResidentKiB(false) - before, 4 * 1024) << coding;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << coding;
    }
}

// A multipart body is decoded as any other, and handed on as text.
TEST(WebBodyDecoding, AMultipartBodyIsBoundDecodedToo) {
    TWebRequest request;
    request.Method = "POST";
    request.Headers.Set("Content-Type", "multipart/form-data; boundary=xx");
    request.Headers.Set("Content-Encoding", "br");
    // The compressed size is far below the limit, so the refusal rests on the decoded size, and
    // the request must not keep more than the limit either.
    EXPECT_EQ(DecodeWebRequestBody(BrotliBomb(), request, CLimit), 413);
    EXPECT_LE(request.Body.size(), CLimit);

    const std::string form = "--xx\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nfirst\r\n--xx--\r\n";
    request.Headers.Set("Content-Encoding", "gzip");
    // The same request is used again after the refusal, so the exact comparison that follows also
    // shows that nothing of the zeros stayed in its body.
    ASSERT_EQ(DecodeWebRequestBody(Gzipped(form), request, CLimit), 0);
    EXPECT_EQ(request.Body, form);
}

// ----- answers on a listening port

class WebAnswerRules : public testing::Test {
protected:
    // One server with its routes serves all tests of this group; they only send requests, so none
    // depends on what another left behind.
    static void SetUpTestSuite() {
        Server = new TWireServer(
            {{"/picture", [](TWebRequest&, TWebAnswer& response) { response.SetContent(Picture(), "image/png"); }},
             {"/page", [](TWebRequest&, TWebAnswer& response) { response.SetContent(Page(), "text/html; charset=utf-8"); }},
             {"/tiny",
              [](TWebRequest&, TWebAnswer& response) { response.SetContent("0123456789", "application/octet-stream"); }},
             {"/export",
              [](TWebRequest&, TWebAnswer& response) {
                  // A streamed answer of five blocks of 1000 bytes, 'a' to 'e'. The counter lives
                  // in the lambda, hence mutable; it is raised after the block is filled, so last
                  // becomes true together with the block of 'e'.
                  response.SetStream("text/csv", [sent = 0](std::string& block, bool& last) mutable {
                      block.assign(1000, char('a' + sent));
                      last = ++sent == 5;
                      return true;
                  });
              }},
             {"/forbidden",
              [](TWebRequest&, TWebAnswer& response) {
                  response.Status = 403;
                  response.SetContent("not for you", "text/plain");
              }},
             {"/body",
              [](TWebRequest& request, TWebAnswer& response) {
                  // Echoes the body as the handler sees it, which lets a test tell decoded content
                  // from what was sent.
                  response.SetContent("got " + request.Body, "application/octet-stream");
              }}},
            TWebLimits{.MaxBodyBytes = CLimit});
        Port = Server->Port();
    }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }
    static std::string Picture() {
        std::string bytes(3000, '\0');
        // Multiplying by 7 alone would repeat every 256 bytes. Adding i / 256 makes bytes 256
        // apart differ by one, so a slice taken at an offset wrong by such a step does not compare
        // equal.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 256);
        return bytes;
    }
    // Gives the same bytes at each call, so a test can build the expected content again instead of
    // keeping it.
    static std::string Page() {
        std::string page;
        for (int i = 0; i < 400; ++i) page += "<p>Строка " + std::to_string(i) + " of the page</p>\n";
        return page;
    }
    static std::string Get(const std::string& target, const std::string& headers) {
        // Each header passed in must bring its own line break; the last one added here is the
        // blank line that ends the head.
        return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
    }
    static inline TWireServer* Server = nullptr;
    static inline uint16_t Port = 0;
};

struct TRangeAnswerCase {
    const char* Name;
    std::string Request;
    int Status;
    std::string ContentRange;  // empty: none
    std::string Body;          // the answer's body, or for multipart each part's bytes in order
};

TEST_F(WebAnswerRules, RangesAreServedOnlyOfAFixedGetAnsweredWhole) {
    const std::string picture = Picture();
    std::string thousands = "Range: bytes=0-0";
    for (int i = 0; i < 2000; ++i) thousands += ",0-0";
    // Eight ranges, 0-0 to 0-7, the most that are served. They ask for 36 bytes together but all
    // overlap, so they join into the one range 0-7 and need no multipart answer.
    std::string eight = "Range: bytes=0-0";
    for (int i = 1; i < 8; ++i) eight += ",0-" + std::to_string(i);
    const std::string post = "POST /body HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\nContent-Length: 4\r\n\r\nbody";
    // Ranges that are malformed, too many or pointless are ignored and the whole body goes out
    // with 200; 416 is left for a well-formed set of which no range can be met. "0-,0-" asks for
    // 6000 of 3000 bytes, so the whole is sent. On the ten-byte body the heads of two parts alone
    // would exceed the content. A streamed answer, an error and a POST are sent without regard to
    // the range.
    const std::vector<TRangeAnswerCase> cases = {
        {"one range", Get("/picture", "Range: bytes=0-9\r\n"), 206, "bytes 0-9/3000", picture.substr(0, 10)},
        {"open end", Get("/picture", "Range: bytes=2990-\r\n"), 206, "bytes 2990-2999/3000", picture.substr(2990)},
        {"end past the body clamped", Get("/picture", "Range: bytes=2995-99999\r\n"), 206, "bytes 2995-2999/3000",
         picture.substr(2995)},
        {"suffix", Get("/picture", "Range: bytes=-4\r\n"), 206, "bytes 2996-2999/3000", picture.substr(2996)},
        {"suffix longer than the body", Get("/picture", "Range: bytes=-5000\r\n"), 200, "", picture},
        {"overlapping ranges joined", Get("/picture", "Range: bytes=100-199,150-299\r\n"), 206,
         "bytes 100-299/3000", picture.substr(100, 200)},
        {"unsatisfiable", Get("/picture", "Range: bytes=3000-\r\n"), 416, "bytes */3000", ""},
        {"none of several satisfiable", Get("/picture", "Range: bytes=5000-6000, -0\r\n"), 416, "bytes */3000", ""},
        {"unsatisfiable beside a satisfiable one", Get("/picture", "Range: bytes=5000-, 0-1\r\n"), 206,
         "bytes 0-1/3000", picture.substr(0, 2)},
        {"more bytes than the body", Get("/picture", "Range: bytes=0-,0-\r\n"), 200, "", picture},
        {"more ranges than served", Get("/picture", thousands + "\r\n"), 200, "", picture},
        {"malformed", Get("/picture", "Range: bits=1-2\r\n"), 200, "", picture},
        {"inverted", Get("/picture", "Range: bytes=9-1\r\n"), 200, "", picture},
        {"with If-Range", Get("/picture", "Range: bytes=0-9\r\nIf-Range: \"x\"\r\n"), 200, "", picture},
        {"eight overlapping", Get("/picture", eight + "\r\n"), 206, "bytes 0-7/3000", picture.substr(0, 8)},
        {"several on a small body", Get("/tiny", "Range: bytes=0-0,9-9\r\n"), 200, "", "0123456789"},
        {"a streamed export", Get("/export", "Range: bytes=0-9\r\n"), 200, "",
         std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c') + std::string(1000, 'd') +
             std::string(1000, 'e')},
        {"an error", Get("/forbidden", "Range: bytes=0-1\r\n"), 403, "", "not for you"},
        {"not found", Get("/missing", "Range: bytes=0-1\r\n"), 404, "", ""},
        {"POST", post, 200, "", "got body"},
    };
    for (const TRangeAnswerCase& c : cases) {
        const TAnswer answer = Exchange(Port, c.Request);
        EXPECT_EQ(answer.Status, c.Status) << c.Name;
        EXPECT_EQ(answer.Header("Content-Range"), c.ContentRange) << c.Name;
        EXPECT_EQ(answer.Body, c.Body) << c.Name;
        // Each partial answer in the table comes down to a single range, so none may be multipart.
        EXPECT_EQ(answer.Header("Content-Type").starts_with("multipart/"), false) << c.Name;
    }
}

TEST_F(WebAnswerRules, SeveralRangesAreOneMultipartAnswerNoLargerThanTheBody) {
    const std::string picture = Picture();
    const TAnswer answer = Exchange(Port, Get("/picture", "Range: bytes=0-1, 2000-2009\r\n"));
    ASSERT_EQ(answer.Status, 206);
    const std::string type = answer.Header("Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    // The server chooses the boundary, so it is taken from the header. In the body each delimiter
    // has two dashes in front, and the closing one two more behind.
    const std::string boundary = "--" + type.substr(type.find('=') + 1);
    // With several parts the range belongs in the head of each part, not in that of the answer.
    EXPECT_FALSE(answer.Has("Content-Range"));
    EXPECT_LT(answer.Body.size(), picture.size());
    // Each part names its own range and content type.
    const std::string expected = boundary + "\r\nContent-Type: image/png\r\nContent-Range: bytes 0-1/3000\r\n\r\n" +
                                 picture.substr(0, 2) + "\r\n" + boundary +
                                 "\r\nContent-Type: image/png\r\nContent-Range: bytes 2000-2009/3000\r\n\r\n" +
                                 picture.substr(2000, 10) + "\r\n" + boundary + "--\r\n";
    EXPECT_EQ(answer.Body, expected);
    // HEAD tells the same head.
    const TAnswer head = Exchange(Port, "HEAD /picture HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n");
    EXPECT_EQ(head.Status, 206);
    EXPECT_EQ(head.Header("Content-Range"), "bytes 0-9/3000");
    // The length is that of the ten bytes a GET would bring, although no body follows.
    EXPECT_EQ(head.Header("Content-Length"), "10");
}

TEST_F(WebAnswerRules, ARangeOfACompressedAnswerNamesBytesOfWhatIsSent) {
    // The full compressed answer is the reference for everything below. The later comparisons hold
    // only if the server compresses the same page to the same bytes each time.
    const TAnswer whole = Exchange(Port, Get("/page", "Accept-Encoding: gzip\r\n"));
    ASSERT_EQ(whole.Header("Content-Encoding"), "gzip");
    ASSERT_EQ(Gunzipped(whole.Body), Page());
    const TAnswer part = Exchange(Port, Get("/page", "Accept-Encoding: gzip\r\nRange: bytes=0-99\r\n"));
    EXPECT_EQ(part.Status, 206);
    EXPECT_EQ(part.Header("Content-Encoding"), "gzip");
    // The total is the compressed length, not that of the page, since the positions count bytes of
    // the encoded content.
    EXPECT_EQ(part.Header("Content-Range"), "bytes 0-99/" + std::to_string(whole.Body.size()));
    EXPECT_EQ(part.Body, whole.Body.substr(0, 100));
    // A resumed download: the rest joins the first part into the whole.
    const TAnswer rest = Exchange(Port, Get("/page", "Accept-Encoding: gzip\r\nRange: bytes=100-\r\n"));
    EXPECT_EQ(part.Body + rest.Body, whole.Body);
    // Several ranges of a compressed body go whole.
    const TAnswer several = Exchange(Port, Get("/page", "Accept-Encoding: gzip\r\nRange: bytes=0-9,500-509\r\n"));
    EXPECT_EQ(several.Status, 200);
    EXPECT_EQ(several.Body, whole.Body);
}

struct TEncodingAnswerCase {
    const char* Accepted;
    const char* Coding;  // the answer's Content-Encoding, empty for none
};

TEST_F(WebAnswerRules, AnswersAreCompressedAsTheClientWeighsTheCodings) {
    // Repeats some of the weights tested on the function above, this time through the port, where
    // the coding must also be carried out.
    const std::vector<TEncodingAnswerCase> cases = {
        {"gzip", "gzip"},           {"gzip;q=0", ""}, {"br;q=0", ""},         {"br;q=0, gzip", "gzip"},
        {"xbrx", ""},               {"*;q=0", ""},    {"identity", ""},       {"gzip, deflate, br", "br"},
        {"Gzip;Q=0.5, BR;q=0.4", "gzip"},
    };
    for (const TEncodingAnswerCase& c : cases)
        for (const char* target : {"/page", "/export"}) {
            // The page is sent from a fixed body and the export as a stream, so both ways of
            // compressing are covered for each header.
            const TAnswer answer = Exchange(Port, Get(target, std::string("Accept-Encoding: ") + c.Accepted + "\r\n"));
            EXPECT_EQ(answer.Header("Content-Encoding"), c.Coding) << c.Accepted << " " << target;
            const std::string text = std::string(c.Coding) == "gzip" ? Gunzipped(answer.Body)
                                     : std::string(c.Coding) == "br" ? Unbrotlied(answer.Body)
                                                                      : answer.Body;
            // Comparing the size also catches a failed decoding, because the short text returned
            // then has neither length.
            EXPECT_EQ(text.size(), std::string(target) == "/page" ? Page().size() : 5000u) << c.Accepted << " " << target;
        }
}

struct TBodyAnswerCase {
    const char* Name;
    // Header lines, each with its line break. Body is already encoded as they say.
    std::string Headers;
    std::string Body;
    int Status;
};

TEST_F(WebAnswerRules, RequestBodiesAreDecodedWithinTheLimitOrRefused) {
    const std::vector<TBodyAnswerCase> cases = {
        {"gzip", "Content-Encoding: gzip\r\n", Gzipped("hello"), 200},
        {"brotli", "Content-Encoding: br\r\n", Brotlied("hello"), 200},
        {"unknown coding", "Content-Encoding: zstd\r\n", "hello", 415},
        {"brotli bomb", "Content-Encoding: br\r\n", BrotliBomb(), 413},
        {"gzip bomb", "Content-Encoding: gzip\r\n", GzipBomb(), 413},
        {"multipart brotli bomb", "Content-Encoding: br\r\nContent-Type: multipart/form-data; boundary=xx\r\n",
         BrotliBomb(), 413},
    };
    for (const TBodyAnswerCase& c : cases) {
        // The port is served from this process, so the peak covers the server's work and the
        // client's together; it is reset for each case so that one does not hide another.
        const long before = PeakResidentKiB(true);
        // The length announced is that of the encoded body, which for both bombs is under the
        // limit; the refusal has to come from decoding.
        const TAnswer answer = Exchange(Port, "POST /body HTTP/1.1\r\nHost: x\r\n" + c.Headers + "Content-Length: " +
                                                  std::to_string(c.Body.size()) + "\r\n\r\n" + c.Body);
        EXPECT_EQ(answer.Status, c.Status) << c.Name;
        if (c.Status == 200) {
            // The handler got the decoded text, not the compressed bytes.
            EXPECT_EQ(answer.Body, "got hello") << c.Name;
        }
        EXPECT_LT(PeakResidentKiB(false) - before, 8 * 1024) << c.Name;
    }
}

// ----- the same through the web server itself

class WebServerAnswerRules : public testing::Test {
protected:
    void SetUp() override {
        std::promise<void> ready;
        // A separate thread plays the main thread and serves the hand-offs of the server. The
        // test's own thread blocks while it waits for an answer, so it could not serve them
        // itself.
        FMain = std::thread([this, &ready] {
            TThread::SetMainThread();
            ready.set_value();
            while (!FStop) TThread::CheckSynchronize(5);
        });
        // Waits until the role of main thread has passed to FMain, before any server exists that
        // might hand work over.
        ready.get_future().wait();
        GTCPServer = std::make_unique<TTCPServer>(0, "127.0.0.1");
        FServer = std::make_unique<TWebServer>("127.0.0.1");
        FServer->DefaultPort = FreePort();
        FServer->ShouldBeActive = true;
        FServer->Activate();
        ASSERT_TRUE(FServer->Active());
    }
    void TearDown() override {
        // The order matters: the server stops while FMain still serves hand-offs, and only then is
        // that thread told to end and joined. Afterwards the calling thread takes the role of main
        // thread back for the tests that follow.
        FServer->StopListening();
        FServer.reset();
        GTCPServer.reset();
        FStop = true;
        FMain.join();
        TThread::SetMainThread();
    }
    uint16_t Port() const { return FServer->DefaultPort; }

    std::unique_ptr<TWebServer> FServer;
    // Atomic because the test's thread sets it while FMain reads it in its loop.
    std::atomic<bool> FStop{false};
    std::thread FMain;
};

TEST_F(WebServerAnswerRules, AFailureAndAPostedAnswerGoWholeWhateverTheRange) {
    const TAnswer failure =
        Exchange(Port(), "GET /?request=chart&guid=nonsense HTTP/1.1\r\nHost: x\r\nRange: bytes=0-3\r\n\r\n");
    // The failure is told in the body under status 200, so the status alone would not keep the
    // range from being applied to it.
    EXPECT_EQ(failure.Status, 200);
    EXPECT_FALSE(failure.Has("Content-Range"));
    EXPECT_NE(failure.Body.find("nonsense"), std::string::npos) << failure.Body;
    // The range asked for four bytes; a longer body shows it was not cut.
    EXPECT_GT(failure.Body.size(), 4u);

    // A request that needs no data prepared beforehand, posted as JSON; its success mark must
    // arrive whole despite the range.
    const std::string ping = "{\"request\":\"PING\"}";
    const TAnswer posted = Exchange(Port(), "POST / HTTP/1.1\r\nHost: x\r\nRange: bytes=0-3\r\nContent-Length: " +
                                                std::to_string(ping.size()) + "\r\n\r\n" + ping);
    EXPECT_EQ(posted.Status, 200);
    EXPECT_FALSE(posted.Has("Content-Range"));
    EXPECT_NE(posted.Body.find("\"success\":true"), std::string::npos) << posted.Body;
}

TEST_F(WebServerAnswerRules, ABombIsRefusedWithinTheBodyLimit) {
    const std::string ping = "{\"request\":\"PING\"}";
    // The small compressed request shows that decoding works here at all, so the refusals beside
    // it are not just a server that turns every coded body away.
    const std::vector<TBodyAnswerCase> cases = {
        {"brotli ping", "Content-Encoding: br\r\n", Brotlied(ping), 200},
        {"brotli bomb", "Content-Encoding: br\r\n", BrotliBomb(), 413},
        {"multipart brotli bomb", "Content-Encoding: br\r\nContent-Type: multipart/form-data; boundary=xx\r\n",
         BrotliBomb(), 413},
        {"unknown coding", "Content-Encoding: zstd\r\n", ping, 415},
    };
    for (const TBodyAnswerCase& c : cases) {
        const long before = PeakResidentKiB(true);
        const TAnswer answer = Exchange(Port(), "POST / HTTP/1.1\r\nHost: x\r\n" + c.Headers + "Content-Length: " +
                                                    std::to_string(c.Body.size()) + "\r\n\r\n" + c.Body);
        EXPECT_EQ(answer.Status, c.Status) << c.Name;
        // Allows 8 MiB for the server and the client together, though the decoded content would be
        // a gibibyte.
        EXPECT_LT(PeakResidentKiB(false) - before, 8 * 1024) << c.Name;
    }
}

}  // namespace
}  // namespace varno::test
