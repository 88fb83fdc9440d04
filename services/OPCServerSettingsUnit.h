// The four switches of an OPC server the desktop program keeps in "opcserver.ini". This build
// has no OPC server: the switches are only read at start-up and written back with the
// configuration. The service never touches the file.
#pragma once

#include <string>

namespace varno {

struct TOPCServerSettings {
    bool DA2Active = false;
    bool HDAActive = false;
    bool AEActive = false;
    bool SPActive = true;
};

extern TOPCServerSettings GOPCServerSettings;

// "opcserver.ini" in the configuration folder (created when missing).
std::string OPCServerConfigFile();
// Missing keys take the fixed defaults: False, False, False, True.
void LoadOPCServerSettings(TOPCServerSettings& settings);
// Empties the file, then writes the four keys.
void SaveOPCServerSettings(const TOPCServerSettings& settings);

}  // namespace varno
