// A request and an answer of the web server as its handlers see them: plain types, so that the
// routes and pages never include the HTTP library, which the wire unit alone does.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varno {

// Header names and tokens compare without regard to case (RFC 9110 5.6.2); ASCII only.
bool SameWebToken(std::string_view a, std::string_view b);

inline bool IsWebBlank(char c) {
    return c == ' ' || c == '\t';
}

// Calls Item for each non-empty item of a list between delimiters, blanks trimmed.
template <class TItem>
void ForEachWebItem(std::string_view text, char delimiter, TItem item) {
    const auto take = [&](size_t begin, size_t end) {
        while (begin < end && IsWebBlank(text[begin])) ++begin;
        while (end > begin && IsWebBlank(text[end - 1])) --end;
        if (begin < end) item(text.substr(begin, end - begin));
    };
    size_t begin = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == delimiter) {
            take(begin, i);
            begin = i + 1;
        }
    if (!text.empty()) take(begin, text.size());
}

// Header fields in the order they came or were set; names compare without regard to case.
class TWebHeaders {
public:
    using TField = std::pair<std::string, std::string>;

    bool Has(std::string_view name) const;
    // The first field's value; empty when there is none.
    std::string Get(std::string_view name) const;
    // Every field of the name, their values joined with ",", as a list field means them.
    std::string Joined(std::string_view name) const;
    // Replaces every field of the name.
    void Set(std::string_view name, std::string value);
    void Add(std::string name, std::string value);
    void Erase(std::string_view name);

    std::vector<TField>::const_iterator begin() const { return FFields.begin(); }
    std::vector<TField>::const_iterator end() const { return FFields.end(); }
    size_t size() const { return FFields.size(); }

private:
    std::vector<TField> FFields;
};

// A byte range of a Range header, -1 for a missing first or last byte.
struct TWebRange {
    int64_t First = -1;
    int64_t Last = -1;
    bool operator==(const TWebRange&) const = default;
};

struct TWebRequest {
    std::string Method;
    std::string Target;  // as sent
    std::string Path;    // decoded
    int Version = 11;    // 10 or 11
    TWebHeaders Headers;
    // The query's decoded pairs; a pair given twice counts once.
    std::multimap<std::string, std::string> Params;
    // The body, its Content-Encoding undone.
    std::string Body;
    std::string RemoteAddress;
    // What the body's gate found of the request's login, and what the at-once check found of its
    // route, handed on to the handler so that each is looked up once; empty when none ran.
    std::any Admission, Route;
    // Being answered on the thread that read it, where nothing may wait: see TWebAnswer::Later.
    bool AtOnce = false;
    // Being answered among the heavy work of an account: see TWebAnswer::Heavy.
    bool Heavy = false;

    bool HasHeader(std::string_view name) const { return Headers.Has(name); }
    std::string Header(std::string_view name) const { return Headers.Get(name); }
    bool HasParam(const std::string& name) const { return Params.count(name) > 0; }
    std::string Param(const std::string& name) const;
};

// A streamed answer's source: called on a pool thread for its next block once the block before
// it has gone out; Last set with the final block, which may be empty. False: it failed, and the
// answer ends short with its connection.
using TWebProducer = std::function<bool(std::string& block, bool& last)>;

struct TWebAnswer {
    int Status = 200;
    TWebHeaders Headers;
    std::string Body;
    // Set: the body comes from it, block by block, in chunks (HTTP/1.0: up to the connection's end).
    TWebProducer Producer;
    // Set by a handler answering at once that finds it would have to wait: nothing is sent, and
    // the request is answered again on the pool, with what was found left in its Admission.
    bool Later = false;
    // Set with Later by a handler that finds the request is heavy work (an export, a chart, a
    // summary, a PDF): nothing is sent, and the request is answered again among this account's
    // heavy work, which has bounded places per account and in all; its producer's blocks are made
    // there too. Refused with 503 and Retry-After when the account's waiting places are taken.
    std::string Heavy;
    // The account the answer was made for, when a login made it: its connections hold a share of
    // the server's, past which its requests are answered 503.
    std::string Account;

    void SetHeader(std::string_view name, std::string value) { Headers.Set(name, std::move(value)); }
    std::string Header(std::string_view name) const { return Headers.Get(name); }
    bool HasHeader(std::string_view name) const { return Headers.Has(name); }
    void SetContent(std::string body, std::string contentType);
    void SetRedirect(std::string location, int status = 302);
    void SetStream(std::string contentType, TWebProducer producer);
};

}  // namespace varno
