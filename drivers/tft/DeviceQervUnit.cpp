/*
 * Turns the instruments' raw memory into channels, measured values and archive rows.
 * InitializeDevice builds a channel from the instrument's own tables and notes the highest bound
 * value offset in FMaxAddress, which then sets how much each poll reads. A poll checks the status
 * first, then fetches values and error bytes, and only then updates the parameters. The archive
 * takes a separate path: DownloadStatistic fetches raw bytes, and ParseStatistic of the described
 * models walks them record by record into the store.
 */
#include "drivers/tft/DeviceQervUnit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "core/BitsUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/blocks/BlockMemoryUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/common/WritePeriodUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/ParameterTypeUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

constexpr uint32_t CArchiveBlock = 128;

// The measure error bits in the order they are tested.
const std::array<std::pair<uint8_t, const TResourceString*>, 5> CMeasureErrorBits = {{
    {0, &_RSTransducerConnectError},
    {1, &_RSLowLimitError},
    {2, &_RSHighLimitError},
    {6, &_RSCalculationError},
    {7, &_RSCalculationError},
}};

// A parameter of Channel named, symbolled, with units and decimals from its measure record,
// bound to R:Address; the description stays empty and the polynomial the identity.
void CreateQervParameter(TChannel& channel, const TMeasureAttribute& attribute, int32_t address) {
    auto parameter = std::make_unique<TVarnoDoubleParameter>(&channel);
    parameter->Name = KivParameterClassName(attribute.ParameterType);
    parameter->Symbol = KivParameterClassSymbol(attribute.ParameterType);
    parameter->SetUnits(KivParameterClassUnits(attribute.UnitType));
    // The top bit of this byte is not part of the number of decimals: 0x82 gives 2.
    parameter->SetDecimal(attribute.DecimalPoint7WriteStatistic1 & 0x7F);
    parameter->InitializeParameter('R', address, 4, true);
    channel.Parameters.push_back(std::move(parameter));
}

}  // namespace

// --- Structure and settings ----------------------------------------------------------------

void TDeviceQerv::CreateDeviceControlPopupMenu() {
    TVarnoDevice::CreateDeviceControlPopupMenu();
    AddDeviceControlMenuItems();
}

void TDeviceQerv::SaveDevice(TCustomIniFile& ini) const {
    TVarnoDevice::SaveDevice(ini);
    // Saved because the length of each value read follows from it, so a restored device can poll
    // the same range.
    ini.WriteInteger("DeviceQerv", "MaxAddress", FMaxAddress);
}

void TDeviceQerv::LoadDevice(const TCustomIniFile& ini) {
    TVarnoDevice::LoadDevice(ini);
    FMaxAddress = ini.ReadInteger("DeviceQerv", "MaxAddress", FMaxAddress);
}

void TDeviceQerv::Assign(const TDevice& source) {
    TVarnoDevice::Assign(source);
    if (auto* qerv = dynamic_cast<const TDeviceQerv*>(&source)) FMaxAddress = qerv->FMaxAddress;
}

void BuildQervChannel(TDevice& device, std::span<const uint8_t> attributes, std::span<const uint8_t> descriptor,
                      int32_t& maxAddress) {
    const std::vector<TMeasureAttribute> table =
        DecodeMeasureAttributes(attributes, attributes.size() / CMeasureAttributeSize);
    auto channel = std::make_unique<TChannel>(&device);
    channel->Name = Format("%s %d", _RSChannel(), 1);
    // The slots are bytes 300 to 305 of the descriptor; a shorter descriptor ends the loop early
    // instead of being read past its end.
    for (size_t slot = 0; slot < CQervDisplaySlotCount && CQervDisplaySlots + slot < descriptor.size(); ++slot) {
        const uint8_t index = descriptor[CQervDisplaySlots + slot];
        // A slot beyond the table names no measure the instrument describes.
        if (index == CQervEmptySlot || index >= table.size()) continue;
        // Values lie four bytes apart, so index 5 binds R:20 and, if that is the highest offset so
        // far, a poll will read 24 bytes. The same index in two slots gives two parameters at one
        // address.
        const int32_t address = 4 * int32_t(index);
        CreateQervParameter(*channel, table[index], address);
        maxAddress = std::max(maxAddress, address);
    }
    device.Channels.push_back(std::move(channel));
}

bool TDeviceQerv::InitializeDevice() {
    const TQervLayout& layout = Layout();
    // A model with a fixed channel has no description to read.
    if (layout.Descriptor < 0) throw EAbstractError();
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // A slot index is one byte and 0xFF means empty, so at most 255 records can be named. The
    // clamp also turns a negative count into an empty table instead of a huge size.
    const int32_t count = std::clamp(layout.MeasureAttributesCount, 0, 255);
    std::vector<uint8_t> attributes(size_t(count) * CMeasureAttributeSize);
    if (!terminal.Read('I', uint32_t(layout.MeasureAttributes), attributes.data(),
                       uint16_t(attributes.size())))
        return false;
    std::vector<uint8_t> descriptor(CQervDescriptorSize);
    if (!terminal.Read('I', uint32_t(layout.Descriptor), descriptor.data(), CQervDescriptorSize))
        return false;
    // Both tables are in hand before the channel is built, so a failed read leaves the device's
    // channels as they were.
    BuildQervChannel(*this, attributes, descriptor, FMaxAddress);
    return TVarnoDevice::InitializeDevice();
}

// --- Poll ----------------------------------------------------------------------------------

bool TDeviceQerv::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // The status word, then the archive control word: one buffer for one table of bits.
    std::array<uint8_t, 8> words{};
    // The control word goes to bytes 4 to 7, which is why its bit 24 is tested below as bit 32 +
    // 24 = 56.
    if (!terminal.Read('I', CQervArchiveControl, words.data() + 4, 4)) return false;
    if (!terminal.Read('R', uint32_t(Layout().Status), words.data(), 4)) return false;
    const std::array<TStatusBit, 5> bits = {{
        {1, TStatusBitKind::Error, &_RSConfigError},
        {2, TStatusBitKind::Error, &_RSInfoMemFailure},
        {Layout().LSEFailureBit, TStatusBitKind::Error, &_RSLSEFailure},
        {0, TStatusBitKind::Warning, &_RSDateTimeInvalid},
        {32 + CQervOverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
    }};
    return ApplyDeviceStatusBits(*this, words, bits);
}

// Limits a value read to 1016 + 4 = 1020 bytes, which fits the 16-bit length passed to Read. A
// negative offset becomes 0, so at least one value is read.
int32_t TDeviceQerv::BoundedMaxAddress() const { return std::clamp(FMaxAddress, 0, CQervHighestValueOffset); }

bool TDeviceQerv::ReadValueBlock(std::vector<uint8_t>& values) {
    values.assign(size_t(BoundedMaxAddress()) + 4, 0);
    return GetCommunicationTerminalVarno().Read('R', uint32_t(Layout().Values), values.data(),
                                                uint16_t(values.size()));
}

void TDeviceQerv::UpdateChannelErrors() {
    for (auto& channel : Channels) channel->Error = channel->AreAllMeasuredParametersInError();
}

const TResourceString* QervMeasureErrorText(uint8_t flags) {
    // The table order decides when several bits are set: 0x06 gives the low limit text. Bits 3, 4
    // and 5 are not looked at, so 0x38 counts as no error.
    for (const auto& [bit, text] : CMeasureErrorBits)
        if (flags & (1u << bit)) return text;
    return nullptr;
}

void ApplyQervMeasures(TDevice& device, std::span<const uint8_t> values, std::span<const uint8_t> errorBytes) {
    for (auto* measured : device.MeasuredParameters()) {
        auto* parameter = dynamic_cast<TVarnoDoubleParameter*>(measured);
        // The sign is checked before the cast to size_t, which would turn a negative address into
        // a huge one.
        if (!parameter || parameter->Address < 0) continue;
        const size_t address = size_t(parameter->Address);
        // A parameter beyond the blocks read has nothing in this poll.
        if (address / 4 >= errorBytes.size() || address + 4 > values.size()) continue;
        // Address 12 takes error byte 3 and value bytes 12 to 15. When an error bit is found, the
        // value bytes are ignored.
        if (const TResourceString* failure = QervMeasureErrorText(errorBytes[address / 4]))
            parameter->SetError((*failure)());
        else
            parameter->SetValue(SingleAt(values.data() + address));
    }
}

bool TDeviceQerv::ReadDescribedMeasures() {
    std::vector<uint8_t> values;
    if (!ReadValueBlock(values)) return false;
    // One error byte for each measure up to the highest: MaxAddress 20 covers measures 0 to 5, so
    // 6 error bytes go with 24 value bytes.
    std::vector<uint8_t> errorBytes(size_t(std::lrint(BoundedMaxAddress() / 4.0)) + 1, 0);
    if (!GetCommunicationTerminalVarno().Read('R', uint32_t(Layout().ErrorFlags), errorBytes.data(),
                                              uint16_t(errorBytes.size())))
        return false;
    ApplyQervMeasures(*this, values, errorBytes);
    UpdateChannelErrors();
    return true;
}

bool TDeviceQervDescribed::ReadDevice() {
    return TDeviceQerv::ReadDevice() && ReadDescribedMeasures();
}

// --- Archive, period, clock ----------------------------------------------------------------

bool TDeviceQerv::DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) {
    data.clear();
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    std::array<uint8_t, 4> control{};
    if (!terminal.Read('I', CQervArchiveControl, control.data(), 4)) return false;
    if (progress) progress(0);
    // After an overflow the archive has wrapped: only the whole memory holds all of it.
    const uint32_t size = uint32_t(Layout().StatisticSize);
    uint32_t count = size;
    // A restore also takes the whole memory. Otherwise the fill counter replaces count, unless the
    // overflow bit is set: then && stops before that read and count keeps the full size.
    if (!restore && !GetBit(control, CQervOverflowBit) && !ReadUnsigned(terminal, 'I', CQervArchiveFill, 4, count))
        return false;
    if (progress) progress(0);
    TArchiveReadLayout layout;
    layout.BlockSize = CArchiveBlock;
    layout.Area = 'F';
    layout.Start = 0;
    layout.Capacity = size;
    return ReadArchiveBlocks(terminal, layout, count, data, progress);
}

bool TDeviceQerv::GetWritePeriod(int32_t& period) {
    period = 0;
    uint32_t seconds = 0;
    if (!ReadUnsigned(GetCommunicationTerminalVarno(), 'I', CQervPeriod, 4, seconds)) return false;
    // Milliseconds above INT32_MAX, a period of roughly 24.8 days, are held at that limit instead
    // of wrapping to a negative number.
    period = int32_t(std::min<int64_t>(PeriodUnitsToMs(seconds), INT32_MAX));
    return true;
}

bool TDeviceQerv::SetWritePeriod(int32_t period) {
    return WriteUnsigned(GetCommunicationTerminalVarno(), 'I', CQervPeriod, 4, uint32_t(PeriodMsToUnits(period)));
}

bool TDeviceQerv::SynchronizeDateTime() {
    return WriteUnsigned(GetCommunicationTerminalVarno(), 'R', uint32_t(Layout().Clock), 4,
                         LocalTimeNow2000());
}

bool TDeviceQerv::ResetStatistic() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // Zeroing the fill counter is enough while the overflow bit is clear. With the bit set,
    // DownloadStatistic would still read the whole memory, so the bit has to be cleared as well.
    if (!WriteUnsigned(terminal, 'I', CQervArchiveFill, 4, 0)) return false;
    uint32_t control = 0;
    if (!ReadUnsigned(terminal, 'I', CQervArchiveControl, 4, control)) return false;
    if (!(control & (1u << CQervOverflowBit))) return true;
    // The other bits are kept: 0x01000000 becomes 0x00010000, and its complement, written last, is
    // 0xFFFEFFFF.
    control = (control | 1u << CQervClearedBit) & ~(1u << CQervOverflowBit);
    if (!WriteUnsigned(terminal, 'I', CQervArchiveControl, 4, control)) return false;
    return WriteUnsigned(terminal, 'I', CQervArchiveControlComplement, 4, ~control);
}

// --- Archive records -----------------------------------------------------------------------

void WalkQervRecords(std::span<const uint8_t> data, size_t length,
                     const std::function<void(int64_t timestamp, std::span<const uint8_t> record)>& decode,
                     const TVarnoDevice::TProgressProcedure& progress) {
    // The time takes 4 bytes, and a length of 0 would never advance the loop.
    length = std::max<size_t>(length, 4);
    // The offset never passes the end, so the subtraction cannot wrap. A tail shorter than a
    // record is ignored: 40 bytes at length 19 give records at 0 and 19 and leave 2 bytes.
    for (size_t offset = 0; data.size() - offset >= length; offset += length) {
        const std::span<const uint8_t> record = data.subspan(offset, length);
        const uint32_t time = LE32(record.data());
        // A never-written record is stepped over without ending the walk, so records after it are
        // still decoded.
        if (time != CQervNeverWritten) decode(InstrumentTime2000ToUnixMs(time), record);
        if (progress) progress(WalkPercent(offset, data.size()));
    }
}

bool ParseQervMeasureRecords(TDevice& device, std::span<const uint8_t> data, size_t headerLength,
                             const TVarnoDevice::TProgressProcedure& progress) {
    // Position j of the record is the j-th measured parameter; only archived double parameters
    // take room in it.
    std::vector<TVarnoDoubleParameter*> positions;
    size_t archived = 0;
    for (auto* measured : device.MeasuredParameters()) {
        auto* parameter = dynamic_cast<TVarnoDoubleParameter*>(measured);
        positions.push_back(parameter);
        if (parameter && parameter->StatisticAvailable) ++archived;
    }
    // Each archived measure takes a 4-byte value and an error byte: three of them make 4 + 15 = 19
    // bytes with the gas header and 7 + 15 = 22 with the humidity header.
    const size_t length = headerLength + 5 * archived;
    TFieldDataArray row;
    WalkQervRecords(
        data, length,
        [&](int64_t timestamp, std::span<const uint8_t> record) {
            // The row is reused for every record; without this, earlier fields would be written
            // again under the new time.
            row.clear();
            for (size_t j = 0; j < positions.size(); ++j) {
                const size_t field = headerLength + 5 * j;
                // A parameter that is not a double is skipped but still uses up its position; the
                // bound keeps the read inside the record.
                if (!positions[j] || field + 5 > record.size()) continue;
                if (const TResourceString* failure = QervMeasureErrorText(record[field + 4]))
                    row.push_back(positions[j]->CommentFieldData((*failure)()));
                else
                    row.push_back(positions[j]->MeasureFieldData(SingleAt(record.data() + field)));
            }
            device.Store().WriteToDatabaseDownload(timestamp, row, 1);
        },
        progress);
    return true;
}

bool TDeviceQervDescribed::ParseStatistic(const std::vector<uint8_t>& data,
                                          const TProgressProcedure& progress) {
    return ParseQervMeasureRecords(*this, data, Layout().RecordHeader, progress);
}

// The registrations of all three models pass this function, and its static flag is common to them,
// so it does not matter which model comes first.
void RegisterDeviceQervStrings() {
    static std::once_flag once;
    RegisterTextsOnce(
        once,
        {RegisterCommonErrorStrings, RegisterVarnoDeviceStrings, RegisterDeviceAliasStrings,
         RegisterChannelStrings},
        {
            {&_RSQervDescription, "which is a portable device in a black metal case with a TFT indicator."},
        });
}

}  // namespace varno
