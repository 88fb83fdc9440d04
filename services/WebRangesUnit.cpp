#include "services/WebRangesUnit.h"

#include <sys/types.h>

#include <algorithm>
#include <random>

#include "services/WebCodingsUnit.h"

namespace varno {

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

std::string MultipartBoundary() {
    static constexpr char CCharacters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::random_device seed;
    std::mt19937 engine(seed());
    std::string boundary;
    for (int i = 0; i < 32; ++i) boundary += CCharacters[engine() % (sizeof CCharacters - 1)];
    return boundary;
}

// What a multipart/byteranges part adds besides its bytes, about.
size_t PartOverhead(const std::string& contentType, size_t whole) {
    constexpr size_t CBoundaryAndNames = 96;
    return CBoundaryAndNames + contentType.size() + std::to_string(whole).size() * 3;
}

// The spans of a body that ranges name, sorted, with those that overlap or nearly touch joined;
// none when no range is satisfiable, or when together they ask for more than the whole body
// (RFC 9110 14.2: overlapping ranges are a sign of abuse), in which case Whole is set.
std::vector<std::pair<size_t, size_t>> Spans(const std::vector<TWebRange>& ranges, size_t whole, size_t joinGap,
                                             bool& asWhole) {
    std::vector<std::pair<size_t, size_t>> spans;
    size_t asked = 0;
    asWhole = false;
    for (const TWebRange& range : ranges) {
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
void ServeRanges(const std::vector<TWebRange>& ranges, TWebAnswer& answer) {
    const size_t whole = answer.Body.size();
    const std::string type = answer.Header("Content-Type");
    bool asWhole = false;
    const auto spans = Spans(ranges, whole, PartOverhead(type, whole), asWhole);
    if (asWhole) return;
    if (spans.empty()) {
        answer.Status = 416;
        answer.Body.clear();
        answer.Headers.Erase("Content-Encoding");
        answer.SetHeader("Content-Range", "bytes */" + std::to_string(whole));
        return;
    }
    if (spans.size() == 1) {
        const auto [offset, length] = spans.front();
        if (length == whole) return;
        answer.Status = 206;
        answer.SetHeader("Content-Range", WebContentRange(offset, length, whole));
        answer.Body = answer.Body.substr(offset, length);
        return;
    }
    // The parts of a compressed body would each need the coding named apart: it goes whole.
    if (answer.HasHeader("Content-Encoding")) return;
    const std::string boundary = MultipartBoundary();
    std::string parts;
    for (const auto& [offset, length] : spans) {
        parts += "--" + boundary + "\r\n";
        if (!type.empty()) parts += "Content-Type: " + type + "\r\n";
        parts += "Content-Range: " + WebContentRange(offset, length, whole) + "\r\n\r\n";
        parts.append(answer.Body, offset, length);
        parts += "\r\n";
    }
    parts += "--" + boundary + "--\r\n";
    if (parts.size() >= whole) return;
    answer.Status = 206;
    answer.Body.swap(parts);
    answer.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
}

}  // namespace

bool ParseWebRanges(std::string_view value, std::vector<TWebRange>& ranges) {
    ranges.clear();
    // A sane header names a few ranges; a longer one is not read through.
    constexpr size_t CMaxLength = 512;
    constexpr std::string_view CUnit = "bytes=";
    if (value.size() > CMaxLength || value.size() < CUnit.size() || !SameWebToken(value.substr(0, 5), "bytes") ||
        value[5] != '=')
        return false;
    bool valid = true;
    ForEachWebItem(value.substr(CUnit.size()), ',', [&](std::string_view item) {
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
        ranges.push_back(TWebRange{first, last});
    });
    if (!valid || ranges.empty()) {
        ranges.clear();
        return false;
    }
    return true;
}

std::pair<size_t, size_t> WebRangeSpan(const TWebRange& range, size_t contentLength) {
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

TWebEncoding PrepareWebAnswer(const TWebRequest& request, TWebAnswer& answer) {
    const TWebEncoding encoding = WebAnswerEncoding(request, answer);
    if (answer.Producer) {
        if (encoding != TWebEncoding::None) answer.SetHeader("Content-Encoding", WebEncodingName(encoding));
        return encoding;
    }
    // The body is compressed whole: a range names bytes of what is sent, its coding included.
    if (encoding != TWebEncoding::None && !answer.Body.empty()) {
        std::string compressed;
        if (MakeWebCompressor(encoding, answer.Body.size())
                ->Compress(answer.Body.data(), answer.Body.size(), true,
                           [&](const char* data, size_t length) { compressed.append(data, length); })) {
            answer.Body.swap(compressed);
            answer.SetHeader("Content-Encoding", WebEncodingName(encoding));
        }
    }
    // A range of the answer is served only of a GET or HEAD answered 200 in whole; there are no
    // validators, so an If-Range can never hold (RFC 9110 13.1.5); an answer may refuse ranges.
    std::vector<TWebRange> ranges;
    const bool ranged = !answer.Body.empty() && (request.Method == "GET" || request.Method == "HEAD") &&
                        answer.Status == 200 && !request.HasHeader("If-Range") &&
                        !SameWebToken(answer.Header("Accept-Ranges"), "none") &&
                        ParseWebRanges(request.Header("Range"), ranges);
    if (ranged) ServeRanges(ranges, answer);
    return TWebEncoding::None;
}

}  // namespace varno
