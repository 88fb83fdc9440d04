// "Devices on air": the wireless instruments a data source (the radio modem) hears, with the
// command that turns one of them into a device of its own reading through the source.
#pragma once

namespace varno {

class IDataSource;
struct TClientData;

// Installs the window in place of the data sources' default list; once at start-up.
void RegisterDataSourceClientsForm();
// Shows the window modally; the first read runs once the window is on screen.
void ShowDataSourceClientsForm(IDataSource& dataSource);
// A new device for the client, reading through the source; raises when one already reads that
// address. Shows the device's common settings; nothing is added on Cancel.
void AddClientDevice(IDataSource& dataSource, const TClientData& client);

}  // namespace varno
