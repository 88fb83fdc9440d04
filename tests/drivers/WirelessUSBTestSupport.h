// The fixture of the wireless instruments on the fake USB bus: the model's simulated memory and
// a device of the driver's class that is not yet built, so that its first poll builds it.
#pragma once

#include <string>

#include "tests/drivers/LoggerMeterTestSupport.h"
#include "tests/sim/VarnoWirelessModels.h"

namespace varno::test {

class WirelessUSBTest : public LoggerMeterUSBTest {
protected:
    // The instrument of Row answering Identification (default: Row with firmware 1.00) on the bus.
    template <typename T>
    T* PlugUnbuilt(const std::string& row, const std::string& identification = {}) {
        if (Instrument) Bus.Unplug(Instrument);
        Memory = MakeWirelessMemory(row, identification.empty() ? row + " 12345678 r1.00" : identification);
        Instrument = Bus.Plug(1, 9, USBVendorID, Memory->ProductID);
        Instrument->AttachMemory(Memory);
        Terminal = std::make_shared<TLoggedTerminal<TCommunicationTerminalVarnoUSB>>();
        Terminal->TechNumber = "12345678";
        Device = TDevice::Create<T>();
        Device->Name = row;
        Device->TechNumber = "12345678";
        Device->CommunicationTerminal = Terminal;
        return dynamic_cast<T*>(Device.get());
    }
    TMenuItem* MenuItem(const std::string& caption) {
        for (const auto& item : Device->DeviceControlPopupMenu->Items)
            if (item->Caption == caption) return item.get();
        return nullptr;
    }
};

}  // namespace varno::test
