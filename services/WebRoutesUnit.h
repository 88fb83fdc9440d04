// The web server's routes: what a request asks for, the handler that answers it on its
// connection's thread, the step it hands to the main thread and the right it needs. The
// dispatcher, the login check and the trips read them here and nowhere else.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/UsersUnit.h"
#include "services/WebServerUnit.h"
#include "services/WebMessageUnit.h"

namespace varno {

class TAttachableFrame;

// One request's state, shared by the pool thread and the steps that run on the main thread.
struct TWebServer::TRequestState {
    TRequestState(const TWebRequest& request, TWebAnswer& response)
        : Request(request), Response(response) {}
    // What a request that shares its step gives the step: its own answer is made elsewhere.
    TRequestState(const TRequestState& other, TWebAnswer& response)
        : Request(other.Request),
          Response(response),
          User(other.User),
          SessionId(other.SessionId),
          SessionFound(other.SessionFound),
          Authorised(other.Authorised),
          Route(other.Route),
          GUID(other.GUID) {}
    const TWebRequest& Request;
    TWebAnswer& Response;
    std::shared_ptr<TUser> User;  // the session copy; null when no accounts exist
    std::string SessionId;
    bool SessionFound = false;
    bool Authorised = false;
    const TWebRoute* Route = nullptr;
    TGUID GUID;
    // The login as checked, handed on with a request answered later.
    TWebLogin Login;
    TDateTime Start = 0;
    TDateTime End = 0;
    // Set by a step whose builder costs no more than a copy of its body: each request that
    // shares the answer runs it, instead of waiting for one run and copying its body.
    bool BuildEach = false;
    // The rows of a download, sent as they are read once the trip is over; never shared.
    std::unique_ptr<TExportStream> Stream;
    // A PDF download's place among the builds, from before it waited for its turn.
    std::shared_ptr<void> PDFPlace;

    bool Has(const char* name) const { return Request.HasParam(name); }
    std::string Param(const char* name) const { return Request.Param(name); }
};

struct TWebFormat {
    const char* Extension;
    const char* ContentType;
};

enum class TWebRouteMatch {
    Query,   // a GET or HEAD with a query whose "request" is the route's name
    Path,    // a GET or HEAD of the route's path, with no query
    Posted,  // a POST with a body: a TCP JSON request
};

struct TWebRoute {
    std::string_view Name = {};
    TWebRouteMatch Match = TWebRouteMatch::Query;
    TWebServer::TRouteHandler Handler = nullptr;  // on the connection's thread
    TWebServer::TRouteStep Step = nullptr;        // on the main thread, in a trip
    // Requests of the same path and query, user and session that wait for the same trip get the
    // answer of one run of the step.
    bool Share = false;
    // The login by password opens a session (pages); without it each request brings its
    // credentials.
    bool MakesSession = true;
    bool ReadsGUID = false;  // the query's "guid" is read before the handler runs
    // Answered from memory and never waiting: on the thread that read the request.
    bool AtOnce = false;
    // Heavy work (a download: an export, a chart, a summary, a PDF): once its login is known it is
    // answered among its account's heavy work, which has bounded places.
    bool Heavy = false;
    // The right of the statistics the route reads, checked once what is asked for is found.
    std::optional<TUserPermission> Right = std::nullopt;
    // Downloads: their formats (the "format" parameter indexes them), the default one (-1: the
    // parameter is required), whether a period and a chunk are read, and the views they are of
    // (none: a device's).
    std::span<const TWebFormat> Formats = {};
    int DefaultFormat = -1;
    bool HasPeriod = false;
    bool HasChunk = false;
    bool (*IsView)(const TAttachableFrame*) = nullptr;
};

}  // namespace varno
