// The settings dialogs of the global services that the main window's Configuration menu opens
// but the settings dialogs' units build. Each unit fills its entry at start-up; an item whose
// entry is empty stays hidden. Every entry runs modally in the main thread, writes the edited
// values into the object and applies them on OK, and answers true on OK.
#pragma once

#include <functional>

namespace varno {

class TSMTPClient;
class TGSMClient;
class TTelegramClient;
class TViberClient;
class TMQTTExporter;
class TWebServer;
class TTCPServer;
class TAutobackup;

struct TMainFormRunners {
    std::function<bool(TSMTPClient& client)> ShowSMTPSettings;
    std::function<bool(TGSMClient& client)> ShowGSMSettings;
    std::function<bool(TTelegramClient& client)> ShowTelegramSettings;
    std::function<bool(TViberClient& client)> ShowViberSettings;
    std::function<bool(TMQTTExporter& exporter)> ShowMQTTExporterSettings;
    std::function<bool(TWebServer& server)> ShowWebServerSettings;
    std::function<bool(TTCPServer& server)> ShowTCPServerSettings;
    std::function<bool(TAutobackup& autobackup)> ShowAutobackupSettings;
};

// The one table of the program.
TMainFormRunners& MainFormRunners();

}  // namespace varno
