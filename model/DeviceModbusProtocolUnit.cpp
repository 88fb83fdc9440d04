/*
 * Implements a device whose parameters are read over Modbus, one request per parameter, on
 * whichever of three terminal kinds the user picked. A poll enters through ReadDevice, which
 * connects the terminal, passes the Modbus parameters to ReadParameter and then judges the poll by
 * how many measured parameters are left with an error. ReadParameter records a failed answer in
 * the parameter instead of raising it, so one bad register does not end the poll. The class has to
 * be registered before a saved device of this kind is loaded, because loading looks it up by
 * identifier.
 */
#include "model/DeviceModbusProtocolUnit.h"

#include <cstdint>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "model/DevicesUnit.h"
#include "model/ModbusDoubleParameterUnit.h"
#include "model/ModbusIntegerParameterUnit.h"
#include "model/ModbusParameterUnit.h"

namespace varno {

void RegisterDeviceModbusProtocolStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // _RSConnectionError and _RSInvalidCommunicationInterface come from the device strings and
        // _RSInvalidSize from the instrument-protocol ones, so their English texts are registered
        // along with this unit's own.
        RegisterDeviceStrings();
        RegisterDeviceVarnoProtocolStrings();
        RegisterModbusParameterStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSFullError, "Every parameters poll failed!"},
            {&_RSPartiallyError, "Some parameters poll failed"},
            {&_RSNameModbusProtocolDevice, "Modbus Device"},
            {&_RSDescriptionModbusProtocolDevice, "Device with Modbus (RTU/ASCII/TCP) protocol support"},
        });
    });
}

TDeviceType TDeviceModbusProtocol::ClassDeviceType() {
    TDeviceType type;
    // Saved in the device's INI file and looked up again on loading, so another value here would
    // leave existing files without a class.
    type.Identifier = ModbusProtocolDeviceIdentifier();
    type.CommunicationTerminals = {"TCommunicationTerminalModbusRTU", "TCommunicationTerminalModbusASCII",
                                   "TCommunicationTerminalModbusTCP"};
    type.Discontinued = false;
    type.Platforms = TPlatforms{TPlatforms::All};
    return type;
}

std::vector<TDeviceAlias> TDeviceModbusProtocol::DeviceAliases() const {
    return {TDeviceAlias::Create(0, _RSNameModbusProtocolDevice(), _RSDescriptionModbusProtocolDevice())};
}

void TDeviceModbusProtocol::BuildDevice(const TDeviceFeatures& features) {
    TDevice::BuildDevice(features);
    // The database gets a column for every parameter the user laid out.
    InitializeDatabase();
}

ICommunicationTerminalModbus& TDeviceModbusProtocol::GetCommunicationTerminalModbus() const {
    // A device without a terminal ends here too: dynamic_cast of a null pointer gives null, which
    // raises the same text as a terminal of another kind.
    auto* terminal = dynamic_cast<ICommunicationTerminalModbus*>(CommunicationTerminal.get());
    if (!terminal) throw Exception(_RSInvalidCommunicationInterface());
    return *terminal;
}

void TDeviceModbusProtocol::ReadParameter(ICommunicationTerminalModbus& terminal, TModbusParameter& parameter) {
    std::vector<uint8_t> data;
    const bool answered = terminal.Read(parameter.Function, parameter.Register, data, parameter.RegisterCount());
    if (!answered) {
        // A failed read that leaves exactly one byte in data has brought a Modbus exception code.
        // Any other size, such as no bytes at all, is reported as a lost connection.
        if (data.size() == 1)
            parameter.SetModbusException(data[0]);
        else
            parameter.SetError(_RSConnectionError());
        return;
    }
    // Cleared before decoding; clearing it afterwards would wipe out the errors set in the
    // branches below.
    parameter.Error = false;
    switch (parameter.DecodeRegisters(data)) {
        case TModbusDecodeResult::Decoded: break;
        case TModbusDecodeResult::InvalidSize: parameter.SetError(_RSInvalidSize()); break;
        // With Size 3 or 0 the user sees the invalid-size text, with Size 4 the connection error.
        case TModbusDecodeResult::WrongLength:
            // Registers come in pairs of bytes, so an odd size can never be read: the setting is
            // at fault. An even size answered with another count is a faulty answer.
            parameter.SetError(parameter.Size % 2 != 0 || parameter.Size <= 0 ? _RSInvalidSize()
                                                                              : _RSConnectionError());
            break;
    }
}

// No grouping of registers: a device with n parameters costs n exchanges per poll.
bool TDeviceModbusProtocol::ReadDevice() {
    ICommunicationTerminalModbus& terminal = GetCommunicationTerminalModbus();
    // Returning without a text is enough here: FinishPoll fills an empty ErrorString with the
    // connection error.
    if (!terminal.Connect()) return false;
    // The port or connection is held only for this poll, also when a read raises.
    struct TDisconnect {
        // Declared only after Connect has succeeded, so a failed connection is not followed by a
        // Disconnect.
        ICommunicationTerminalModbus& Terminal;
        ~TDisconnect() { Terminal.Disconnect(); }
    } disconnect{terminal};

    const auto measured = MeasuredParameters();
    // Measured parameters of another kind are not read, but they still count in the totals below
    // through their own Error flag.
    for (auto* parameter : measured)
        if (auto* modbus = dynamic_cast<TModbusParameter*>(parameter)) ReadParameter(terminal, *modbus);
    size_t failed = 0;
    for (auto* parameter : measured)
        if (parameter->Error) ++failed;
    // With five measured parameters, five errors fail the poll, while two let it succeed with a
    // warning. A device without measured parameters compares 0 with 0 and fails as well.
    if (failed == measured.size()) {
        ErrorString = _RSFullError();
        return false;
    }
    if (failed >= 1) WarningString = _RSPartiallyError();
    return true;
}

void RegisterDeviceModbusProtocolClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDeviceModbusProtocolStrings();
        RegisterModbusDoubleParameterClasses();
        RegisterModbusIntegerParameterClasses();
        RegisterDeviceClass(MakeDeviceClass<TDeviceModbusProtocol>("TDeviceModbusProtocol"));
    });
}

}  // namespace varno
