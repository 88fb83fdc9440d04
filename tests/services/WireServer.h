// The web server's wire alone on a loopback port, with handlers chosen by path: the one server
// set-up of the wire's tests.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "services/WebWireUnit.h"

namespace varno::test {

class TWireServer {
public:
    using THandler = std::function<void(TWebRequest&, TWebAnswer&)>;

    // A path ending in "*" takes every path it begins; a request no route takes is answered 404.
    explicit TWireServer(std::map<std::string, THandler> routes, const TWebLimits& limits = {},
                         TWebHandlers handlers = {})
        : FRoutes(std::move(routes)) {
        handlers.Handle = [this](TWebRequest& request, TWebAnswer& answer) {
            for (const auto& [path, handler] : FRoutes)
                if (path == request.Path ||
                    (path.ends_with('*') && request.Path.starts_with(path.substr(0, path.size() - 1))))
                    return handler(request, answer);
            answer.Status = 404;
        };
        FServer = std::make_unique<TWebHTTPServer>(limits, std::move(handlers));
        if (!FServer->Bind("127.0.0.1", 0)) return;
        FThread = std::thread([this] { FServer->Run(); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!FServer->Running() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TWireServer() { Stop(); }
    TWireServer(const TWireServer&) = delete;
    TWireServer& operator=(const TWireServer&) = delete;

    uint16_t Port() const { return uint16_t(FServer->Port()); }
    TWebHTTPServer& Server() { return *FServer; }
    void Stop() {
        if (!FThread.joinable()) return;
        FServer->Stop();
        FThread.join();
    }

private:
    std::map<std::string, THandler> FRoutes;
    std::unique_ptr<TWebHTTPServer> FServer;
    std::thread FThread;
};

}  // namespace varno::test
