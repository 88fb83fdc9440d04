// The user-defined device of the instrument protocol: the user lays out channels and
// instrument-memory parameters, and every poll reads each parameter from the instrument's memory
// through a serial, USB, UDP or Wi-Fi terminal of the protocol and decodes it.
#pragma once

#include <vector>

#include "core/LanguageManagerUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

class ICommunicationTerminalVarno;
class TVarnoParameter;

RESOURCESTRING(_RSInvalidSize, "Неверный размер!");
RESOURCESTRING(_RSErrorsPresent, "Опрос некоторых параметров завершился с ошибкой");
RESOURCESTRING(_RSNameVarnoProtocolDevice, "Прибор с протоколом ВАРНО");
RESOURCESTRING(_RSDescriptionVarnoProtocolDevice,
               "Прибор, поддерживающий протокол обмена данными ВАРНО (COM/USB/UDP)");

// English texts of this unit; safe to call more than once.
void RegisterDeviceVarnoProtocolStrings();

class TDeviceVarnoProtocol : public TDevice {
public:
    static TDeviceType ClassDeviceType();

    bool IsFixed() const override { return false; }
    // One read per instrument-memory parameter, in the device's order (see the unit's source).
    bool ReadDevice() override;
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    std::vector<TDeviceAlias> DeviceAliases() const override;
    TDeviceType DeviceType() const override { return ClassDeviceType(); }

    // The terminal as an instrument-protocol terminal; raises with _RSInvalidCommunicationInterface
    // when it is none.
    ICommunicationTerminalVarno& GetCommunicationTerminalVarno() const;

    // Reads and decodes one parameter, setting its value or its error; false when it failed.
    bool ReadParameter(TVarnoParameter& parameter);
};

// Registers the device class, the two parameter classes it is made of, and the English texts;
// safe to call more than once.
void RegisterDeviceVarnoProtocolClasses();

}  // namespace varno
