/*
 * Holds what Modbus parameters of both value kinds share: byte reordering, exception texts, the
 * register count of a request and the stored read settings. A successful read goes through
 * ApplyByteOrder into the class's own decoding, while an exception answer goes to
 * SetModbusException, which keeps the code and shows its text until DropErrors clears both.
 * Whether a parameter may be deleted depends on the type of the device that owns it.
 */
#include "model/ModbusParameterUnit.h"

#include <algorithm>
#include <mutex>

#include "core/StringsUnit.h"
#include "model/DeviceUnit.h"
#include "model/SettingFieldsUnit.h"

namespace varno {

void RegisterModbusParameterStrings() {
    static std::once_flag once;
    // Both Modbus parameter classes call this when they register, so the guard keeps the texts
    // from being added twice.
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSIllegalFunction, "Illegal function!"},
            {&_RSIllegalDataAddress, "Illegal data address!"},
            {&_RSIllegalDataValue, "Illegal data value!"},
            {&_RSSlaveDeviceFailure, "Slave device failure!"},
            {&_RSAcknowledge, "Acknowledge!"},
            {&_RSSlaveDeviceBusy, "Slave device busy!"},
            {&_RSNegativeAcknowledge, "Negative acknowledge!"},
            {&_RSMemoryParityError, "Memory parity error!"},
            {&_RSGatewayPathUnavailable, "Gateway path unavailable!"},
            {&_RSGatewayTargetDeviceFailedToRespond, "Gateway target device failed to respond!"},
            {&_RSModbusErrorCode, "Modbus error code: %.2x"},
        });
    });
}

TGUID ModbusProtocolDeviceIdentifier() { return StringToGUID("{9EFDE188-2115-4F1A-9B1D-F62089F8F2B7}"); }

// --- Decoding --------------------------------------------------------------------------------

std::vector<uint8_t> ApplyModbusByteOrder(std::span<const uint8_t> bytes, bool byteSwap, bool wordSwap,
                                          bool dwordSwap) {
    // The swaps run from the widest group to the narrowest. With all three on, 1 2 3 4 5 6 7 8
    // becomes 5 6 7 8 1 2 3 4, then 7 8 5 6 3 4 1 2, then 8 7 6 5 4 3 2 1. A 4-byte value is too
    // short for the first swap, so dwordSwap has no effect on it.
    std::vector<uint8_t> result(bytes.begin(), bytes.end());
    const size_t n = result.size();
    if (dwordSwap)
        for (size_t i = 0; i + 8 <= n; i += 8) std::swap_ranges(result.begin() + i, result.begin() + i + 4, result.begin() + i + 4);
    if (wordSwap)
        for (size_t i = 0; i + 4 <= n; i += 4) std::swap_ranges(result.begin() + i, result.begin() + i + 2, result.begin() + i + 2);
    if (byteSwap)
        for (size_t i = 0; i + 2 <= n; i += 2) std::swap(result[i], result[i + 1]);
    return result;
}

std::string ModbusExceptionText(uint8_t code) {
    switch (code) {
        case 1: return _RSIllegalFunction();
        case 2: return _RSIllegalDataAddress();
        case 3: return _RSIllegalDataValue();
        case 4: return _RSSlaveDeviceFailure();
        case 5: return _RSAcknowledge();
        case 6: return _RSSlaveDeviceBusy();
        case 7: return _RSNegativeAcknowledge();
        case 8: return _RSMemoryParityError();
        case 10: return _RSGatewayPathUnavailable();
        case 11: return _RSGatewayTargetDeviceFailedToRespond();
        // Code 0 also ends here and gives the generic text with "00", so test ModbusErrorCode
        // before showing the text as an error.
        default: break;
    }
    // The texts say "%.2x" and mean upper-case digits, as the original run-time wrote them.
    std::string text = _RSModbusErrorCode();
    // The x is the fourth character of the placeholder, hence the offset 3. Code 12 is then
    // written as 0C. A text without this placeholder is left as it is.
    if (const size_t at = text.find("%.2x"); at != std::string::npos) text[at + 3] = 'X';
    return Format(text, static_cast<unsigned>(code));
}

uint16_t ModbusRegisterCount(int32_t size) {
    // Size 8 asks for 4 registers; size 1, 0 or a negative size is raised to 1. The upper bound
    // keeps the cast to 16 bits from wrapping.
    return static_cast<uint16_t>(std::clamp<int32_t>(size / 2, 1, UINT16_MAX));
}

// --- TModbusParameter ------------------------------------------------------------------------

void TModbusParameter::InitializeParameter(uint8_t function, uint16_t firstRegister, int32_t size) {
    Function = function;
    Register = firstRegister;
    Size = size;
}

std::vector<uint8_t> TModbusParameter::ApplyByteOrder(std::span<const uint8_t> bytes) const {
    return ApplyModbusByteOrder(bytes, ByteSwap, WordSwap, DWordSwap);
}

void TModbusParameter::SetModbusException(uint8_t code) {
    // The code must be stored first, because GetModbusErrorString builds its text from this field.
    ModbusErrorCode = code;
    SetError(GetModbusErrorString());
}

bool TModbusParameter::OwnedByModbusProtocolDevice() const {
    const TDevice* device = OwnerDevice();
    // A parameter without an owner device counts as not owned by the user-defined device, so it is
    // fixed and cannot be deleted.
    return device && device->DeviceType().Identifier == ModbusProtocolDeviceIdentifier();
}

bool TModbusParameter::GetFixed() const { return !OwnedByModbusProtocolDevice(); }

bool TModbusParameter::GetDeletable() const { return OwnedByModbusProtocolDevice(); }

void TModbusParameter::DropErrors() {
    TMeasuredParameter::DropErrors();
    // Without this reset the old exception code would outlive the error it belongs to.
    ModbusErrorCode = 0;
}

namespace {
// Saving and loading share this one list, so their keys cannot drift apart. A new setting needs
// one line here; a renamed key no longer finds the value saved under the old name.
template <typename TSettings, typename TField>
void ModbusReadFields(TSettings& s, TField field) {
    field("Function", s.Function);
    field("Register", s.Register);
    field("Size", s.Size);
    field("ByteSwap", s.ByteSwap);
    field("WordSwap", s.WordSwap);
    field("DWordSwap", s.DWordSwap);
}
}  // namespace

void TModbusReadSettings::SaveLevel(TCustomIniFile& ini, const std::string& section) const {
    ModbusReadFields(*this, TSettingWriter{ini, section});
}

void TModbusReadSettings::LoadLevel(const TCustomIniFile& ini, const std::string& section) {
    ModbusReadFields(*this, TSettingReader{ini, section});
}

}  // namespace varno
