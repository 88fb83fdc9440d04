/*
 * Describes a device that users lay out themselves and polls its parameters from instrument
 * memory. ReadDevice walks the measured parameters and hands those of the instrument protocol to
 * ReadParameter, which fetches the terminal, checks the size, sends one request and decodes the
 * answer by the parameter's type. The outcome travels through each parameter's Error flag, which
 * ReadDevice counts afterwards to choose its warning and its result. Registration brings in the
 * strings and parameter classes before the device class that relies on them.
 */
#include "model/DeviceVarnoProtocolUnit.h"

#include <mutex>
#include <span>

#include "core/ExceptionsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

void RegisterDeviceVarnoProtocolStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDeviceStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSInvalidSize, "Invalid size!"},
            {&_RSErrorsPresent, "Some parameters poll failed"},
            {&_RSNameVarnoProtocolDevice, "Varno device"},
            {&_RSDescriptionVarnoProtocolDevice, "Device with Varno (COM/USB/UDP) protocol support"},
        });
    });
}

TDeviceType TDeviceVarnoProtocol::ClassDeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{C8F6E691-26FF-4196-8856-13AF88AC0A2A}");
    type.CommunicationTerminals = {"TCommunicationTerminalVarnoCOM", "TCommunicationTerminalVarnoUSB",
                                   "TCommunicationTerminalVarnoUDP", "TCommunicationTerminalVarnoWiFi"};
    type.Discontinued = false;
    type.Platforms = TPlatforms{TPlatforms::All};
    return type;
}

std::vector<TDeviceAlias> TDeviceVarnoProtocol::DeviceAliases() const {
    return {TDeviceAlias::Create(0, _RSNameVarnoProtocolDevice(), _RSDescriptionVarnoProtocolDevice())};
}

void TDeviceVarnoProtocol::BuildDevice(const TDeviceFeatures& features) {
    TDevice::BuildDevice(features);
    // The database gets a column for every parameter the user laid out.
    InitializeDatabase();
}

// A device without a terminal raises as well, because dynamic_cast of a null pointer gives null.
ICommunicationTerminalVarno& TDeviceVarnoProtocol::GetCommunicationTerminalVarno() const {
    auto* terminal = dynamic_cast<ICommunicationTerminalVarno*>(CommunicationTerminal.get());
    if (!terminal) throw Exception(_RSInvalidCommunicationInterface());
    return *terminal;
}

bool TDeviceVarnoProtocol::ReadParameter(TVarnoParameter& parameter) {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // The size comes from a hand-editable file: one that no decoder takes and no fixed buffer
    // holds is refused before any request goes out.
    if (parameter.Size <= 0 || parameter.Size > 8) {
        parameter.SetError(_RSInvalidSize());
        return false;
    }
    uint8_t buffer[8] = {};
    // The check above leaves 1 to 8, so the narrowing loses nothing and the read fits the buffer.
    const auto size = static_cast<uint16_t>(parameter.Size);
    const bool ok = terminal.Read(parameter.Memory, static_cast<uint32_t>(parameter.Address), buffer, size);
    // Written on success too, which clears an error left by the previous poll.
    parameter.Error = !ok;
    if (!ok) {
        parameter.ErrorString = _RSConnectionError();
        return false;
    }
    const std::span<const uint8_t> bytes(buffer, size);
    // The concrete class picks the decoder. A parameter of neither class gets no value here, yet
    // counts as read because its Error stays false.
    if (auto* dbl = dynamic_cast<TVarnoDoubleParameter*>(&parameter)) {
        const auto value = DecodeLittleEndianDouble(bytes);
        if (!value) {
            parameter.SetError(_RSInvalidSize());
            return false;
        }
        dbl->SetValue(*value);
    } else if (auto* integer = dynamic_cast<TVarnoIntegerParameter*>(&parameter)) {
        const auto value = DecodeLittleEndianInteger(bytes, integer->Unsigned);
        if (!value) {
            parameter.SetError(_RSInvalidSize());
            return false;
        }
        integer->SetValue(ShiftAndMaskInteger(*value, integer->RightShift, integer->Mask));
    }
    // Taken from the flag instead of a plain true, so an error raised while the value was being
    // stored counts as a failure.
    return !parameter.Error;
}

// No grouping of memory blocks: every parameter costs one request, so the shortest useful poll
// period grows with the number of parameters.
bool TDeviceVarnoProtocol::ReadDevice() {
    const auto measured = MeasuredParameters();
    // The result of ReadParameter can be dropped because the loop below counts the Error flags,
    // including those of parameters not read here. A wrong terminal raises out of the whole poll
    // instead of marking a parameter.
    for (auto* parameter : measured)
        if (auto* varno = dynamic_cast<TVarnoParameter*>(parameter)) ReadParameter(*varno);
    size_t failed = 0;
    for (auto* parameter : measured)
        if (parameter->Error) ++failed;
    if (failed >= 1) WarningString = _RSErrorsPresent();
    // A partial failure is still a successful poll: 4 failed of 5 gives true with the warning, 5
    // of 5 gives false. With nothing measured, 0 < 0 gives false as well.
    return failed < measured.size();
}

void RegisterDeviceVarnoProtocolClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDeviceVarnoProtocolStrings();
        RegisterVarnoDoubleParameterClasses();
        RegisterVarnoIntegerParameterClasses();
        RegisterDeviceClass(MakeDeviceClass<TDeviceVarnoProtocol>("TDeviceVarnoProtocol"));
    });
}

}  // namespace varno
