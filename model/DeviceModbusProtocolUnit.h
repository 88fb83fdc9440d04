// The user-defined Modbus device: the user lays out channels and Modbus parameters, picks an RTU,
// ASCII or TCP terminal, and every poll reads each Modbus parameter with one request.
#pragma once

#include <vector>

#include "core/LanguageManagerUnit.h"
#include "model/DeviceUnit.h"
// _RSInvalidSize is shared with the instrument-protocol device.
#include "model/DeviceVarnoProtocolUnit.h"

namespace varno {

class ICommunicationTerminalModbus;
class TModbusParameter;

RESOURCESTRING(_RSFullError, "Опрос всех параметров завершился с ошибкой!");
RESOURCESTRING(_RSPartiallyError, "Опрос некоторых параметров завершился с ошибкой");
RESOURCESTRING(_RSNameModbusProtocolDevice, "Прибор с протоколом Modbus");
RESOURCESTRING(_RSDescriptionModbusProtocolDevice, "Прибор с протоколом обмена данными Modbus RTU/ASCII/TCP.");

// English texts of this unit; safe to call more than once.
void RegisterDeviceModbusProtocolStrings();

class TDeviceModbusProtocol : public TDevice {
public:
    static TDeviceType ClassDeviceType();

    bool IsFixed() const override { return false; }
    // One request per Modbus parameter, in the device's order, over one connection.
    bool ReadDevice() override;
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    std::vector<TDeviceAlias> DeviceAliases() const override;
    TDeviceType DeviceType() const override { return ClassDeviceType(); }

    // The terminal as a Modbus terminal; raises with _RSInvalidCommunicationInterface when it is
    // none (a hand-edited device file).
    ICommunicationTerminalModbus& GetCommunicationTerminalModbus() const;

    // Reads and decodes one parameter over an open terminal, setting its value or its error.
    static void ReadParameter(ICommunicationTerminalModbus& terminal, TModbusParameter& parameter);
};

// Registers the device class, the two parameter classes it is made of, and the English texts;
// safe to call more than once.
void RegisterDeviceModbusProtocolClasses();

}  // namespace varno
