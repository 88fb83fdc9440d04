/*
 * Drives a sixteen-channel temperature instrument through its memory areas. Initialisation reads
 * the configuration masks and decimals and builds the channels from them; each poll then turns one
 * block of floats and several bit masks into values, errors or dormant channels. A download works
 * out the record length and count, copies the records one by one along TRecordCursor and appends a
 * TStatisticInformation trailer. ParseVOF116Records later needs only those bytes and the device's
 * channels, since the trailer carries the mask, length and multipliers in force at download time.
 */
#include "drivers/controllers/DeviceBlockVOF116Unit.h"

#include <bit>
#include <cstring>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/controllers/ControllerTextsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {

RESOURCESTRING(_RSNameVOF116, "ВОФ-1/16");
RESOURCESTRING(_RSVOF116Description,
               "представляющий собой стационарный настольный блок индикации в чёрном пластиковом корпусе со "
               "светодиодным индикатором.");
RESOURCESTRING(_RSVOF116Outputs, "Блок индикации имеет 8 реле, либо 8 оптосимисторов, либо не имеет выходных устройств.");
RESOURCESTRING(_RSVOF116SensorTypeError, "Неверный тип датчика!");
RESOURCESTRING(_RSVOF116NSCExceeded, "Измеренное значение превысило НСХ!");
RESOURCESTRING(_RSVOF116InvalidChannelConfiguration, "Неверная конфигурация канал в Kiv!");
RESOURCESTRING(_RSVOF116MemoryDamaged, "Память прибора повреждена!");

// Eight characters are stored and compared; the terminating zero of the literal is not part of the
// trailer.
constexpr char CTrailerSignature[] = "NEXTINFO";
constexpr std::array<float, 10> CMultipliers = {1.0f,   0.5f,   0.2f,  0.1f,   0.05f,
                                                0.02f,  0.01f,  0.005f, 0.002f, 0.001f};

bool MaskBit(uint16_t mask, int bit) {
    return (mask >> bit) & 1u;
}

// The one double parameter a channel holds as built; nullptr when the user changed that.
TVarnoDoubleParameter* BuiltParameter(const TChannel& channel) {
    // The result is also null when the single parameter is of another type, so callers treat a
    // null as a channel that no longer matches the instrument.
    const auto measured = channel.GetMeasuredParameters();
    return measured.size() == 1 ? dynamic_cast<TVarnoDoubleParameter*>(measured[0]) : nullptr;
}

// Where the next archive record lies: the region of the parameter memory, then flash pages.
class TRecordCursor {
public:
    // With an empty region the cursor starts straight at flash page 0.
    TRecordCursor(uint32_t regionBytes, uint16_t recordLength)
        : FRegionBytes(regionBytes), FRecordLength(recordLength), FInRegion(regionBytes > 0) {}
    bool Exhausted() const { return !FInRegion && FPage >= CVOF116FlashPageLimit; }
    char Area() const { return FInRegion ? 'P' : 'F'; }
    uint32_t Address() const {
        return FInRegion ? CVOF116Region + FOffset : CVOF116FlashPageSize * FPage + FOffset;
    }
    // A record never straddles two areas or pages: when the next one would not fit whole, the
    // cursor moves on and the tail is left unread. With 38-byte records a 32768-byte page holds
    // 862 of them, and its last 12 bytes are skipped.
    void Advance() {
        FOffset += FRecordLength;
        const uint32_t limit = FInRegion ? FRegionBytes : CVOF116FlashPageSize;
        if (FOffset + FRecordLength <= limit) return;
        if (FInRegion)
            FInRegion = false;
        else
            ++FPage;
        // Both moves, from the region to flash and from page to page, start at the beginning of
        // the new area.
        FOffset = 0;
    }

private:
    uint32_t FRegionBytes;
    uint32_t FRecordLength;
    bool FInRegion;
    uint32_t FPage = 0;
    uint32_t FOffset = 0;
};

}  // namespace

void TStatisticInformation::AppendTo(std::vector<uint8_t>& data) const {
    data.insert(data.end(), CTrailerSignature, CTrailerSignature + 8);
    // Low byte first, matching the LE16 reads in ReadFrom. The order of the two words is part of
    // the layout: flags at byte 8, record length at byte 10, multiplier indices from byte 12.
    for (const uint16_t word : {StatisticFlags, RecordLength}) {
        data.push_back(uint8_t(word));
        data.push_back(uint8_t(word >> 8));
    }
    data.insert(data.end(), StatisticMultiplierIndices.begin(), StatisticMultiplierIndices.end());
}

bool TStatisticInformation::ReadFrom(std::span<const uint8_t> data) {
    if (data.size() < Size) return false;
    // The trailer is located from the end of the data, because the length of the records before it
    // is known only from the trailer itself.
    const uint8_t* p = data.data() + data.size() - Size;
    if (std::memcmp(p, CTrailerSignature, 8) != 0) return false;
    StatisticFlags = LE16(p + 8);
    RecordLength = LE16(p + 10);
    std::memcpy(StatisticMultiplierIndices.data(), p + 12, StatisticMultiplierIndices.size());
    return true;
}

float VOF116Multiplier(uint8_t index) {
    return index < CMultipliers.size() ? CMultipliers[index] : 1.0f;
}

// The 6 fixed bytes are the record's time; each value takes 2 more. Mask 0x0007 with one output
// code of 4 gives 4 values and 14 bytes.
uint16_t VOF116RecordLength(uint16_t recordMask, std::span<const uint8_t> outputCodes) {
    int values = std::popcount(recordMask);
    for (const uint8_t code : outputCodes)
        if (code == 4 || code == 5) ++values;
    return uint16_t(6 + 2 * values);
}

// The lambdas put off reading the resource strings until the identity is asked for them, rather
// than during static initialisation.
const TDriverIdentity CDeviceBlockVOF116Identity{
    [] { return SerialDeviceType("{395B4B4C-BAC4-4D1D-9255-C79D93200FAF}", {}); },
    [] {
        return std::vector{
            FamilyAlias(CFamilyVOF1, _RSNameVOF116(), _RSVOF116Description() + "\n" + _RSVOF116Outputs())};
    },
    {},
    &CVOF116Tail};

TDeviceBlockVOF116::TDeviceBlockVOF116() : TArchiveTailDevice(CDeviceBlockVOF116Identity) {}

// The masks and decimals must be read before the channels can be built, and the base
// initialisation runs last, on the finished channels. If a read fails, no channel is added.
bool TDeviceBlockVOF116::InitializeDevice() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint32_t recordMask = 0;
    uint32_t enableMask = 0;
    uint8_t decimals[CVOF116Channels] = {};
    if (!ReadUnsigned(terminal, 'I', CVOF116RecordMask, 2, recordMask) ||
        !ReadUnsigned(terminal, 'I', CVOF116EnableMask, 2, enableMask) ||
        !terminal.Read('P', CVOF116Decimals, decimals, sizeof decimals))
        return false;
    BuildVOF116Channels(*this, uint16_t(recordMask), uint16_t(enableMask), decimals);
    return TVarnoDevice::InitializeDevice();
}

void BuildVOF116Channels(TDevice& device, uint16_t recordMask, uint16_t enableMask,
                         std::span<const uint8_t, CVOF116Channels> decimals) {
    for (int i = 0; i < CVOF116Channels; ++i) {
        auto channel = std::make_unique<TChannel>(&device);
        channel->Name = Format("%s %d", _RSChannel(), i + 1);
        auto* temperature =
            TVarnoDoubleParameter::CreateParameter(channel.get(), TDoubleParameterType::dptTemperatureCelsiusOne);
        temperature->Active = MaskBit(enableMask, i);
        temperature->Name = _RSNameTemperature();
        temperature->Symbol = "T";
        temperature->Units = "°C";
        temperature->Decimal = decimals[i];
        // Only the channels the instrument records have archive values.
        temperature->InitializeParameter('R', CVOF116Values + 4 * i, 4, MaskBit(recordMask, i));
        device.Channels.push_back(std::move(channel));
    }
}

// The instrument is read completely before any channel is touched, so a failed request leaves no
// half-updated set of channels. True means the poll succeeded, even if single channels ended up in
// error.
bool TDeviceBlockVOF116::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t values[4 * CVOF116Channels] = {};
    uint32_t outOfRange = 0, sensorType = 0, connection = 0, enable = 0, status = 0, memoryFault = 0;
    if (!terminal.Read('R', CVOF116Values, values, sizeof values) ||
        !ReadUnsigned(terminal, 'R', CVOF116OutOfRangeMask, 2, outOfRange) ||
        !ReadUnsigned(terminal, 'R', CVOF116SensorTypeMask, 2, sensorType) ||
        !ReadUnsigned(terminal, 'R', CVOF116ConnectionMask, 2, connection) ||
        !ReadUnsigned(terminal, 'I', CVOF116EnableMask, 2, enable) ||
        !ReadUnsigned(terminal, 'R', CVOF116Status, 1, status) ||
        !ReadUnsigned(terminal, 'R', CVOF116MemoryFault, 1, memoryFault))
        return false;
    // A memory fault concerns the whole device: it ends the poll below before channel values are
    // assigned.
    if (memoryFault != 0) AppendErrorString(_RSVOF116MemoryDamaged());
    Error = !ErrorString.empty();
    if (Error) return false;
    // Bit 0 of the status is the overflow flag. It is only a warning here, while DownloadStatistic
    // uses the same bit to decide how many records to read.
    if (status & 1u) AppendWarningString(_RSStatisticOverflow());
    // The channel list can differ in length from the sixteen built, so the loop is bounded by both
    // the list and the value buffer.
    const size_t channels = std::min<size_t>(Channels.size(), CVOF116Channels);
    for (size_t i = 0; i < channels; ++i) {
        TChannel& channel = *Channels[i];
        TVarnoDoubleParameter* temperature = BuiltParameter(channel);
        // A channel whose parameter was replaced has nowhere to put the reading; it is marked and
        // the remaining channels are still processed.
        if (!temperature) {
            channel.Error = true;
            channel.ErrorString = _RSVOF116InvalidChannelConfiguration();
            continue;
        }
        const int bit = int(i);
        // A channel disabled in the instrument is dormant, not faulty, so its error bits are not
        // looked at.
        if (!MaskBit(uint16_t(enable), bit)) {
            temperature->Dormant = true;
            continue;
        }
        // Only one error is reported per channel, in this order of precedence: connection, sensor
        // type, range. The measured value is set only when none of the three bits is set.
        if (MaskBit(uint16_t(connection), bit))
            temperature->SetError(_RSControllerSensorConnectionError());
        else if (MaskBit(uint16_t(sensorType), bit))
            temperature->SetError(_RSVOF116SensorTypeError());
        else if (MaskBit(uint16_t(outOfRange), bit))
            temperature->SetError(_RSVOF116NSCExceeded());
        else
            temperature->SetValue(SingleAt(values + 4 * i));
        channel.Error = channel.AreAllMeasuredParametersInError();
    }
    return true;
}

// On success the data holds whole records followed by the trailer. On failure it is empty or holds
// only the records already read, without a trailer.
bool TDeviceBlockVOF116::DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) {
    (void)restore;  // the counters say where the records are; there is nothing more to scan
    data.clear();
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    TStatisticInformation information;
    uint32_t recordMask = 0, regionKiB = 0, flashPages = 0, writeOffset = 0, page = 0, status = 0;
    uint8_t outputCodes[8] = {};
    if (!ReadUnsigned(terminal, 'I', CVOF116RecordMask, 2, recordMask) ||
        !terminal.Read('I', CVOF116OutputCodes, outputCodes, sizeof outputCodes))
        return false;
    // Computed before the counters are used, since the counts below are divided by it. It is at
    // least 6, so the divisions cannot be by zero.
    const uint16_t recordLength = VOF116RecordLength(uint16_t(recordMask), outputCodes);
    if (!ReadUnsigned(terminal, 'I', CVOF116RegionSize, 1, regionKiB) ||
        !ReadUnsigned(terminal, 'R', CVOF116FlashPages, 1, flashPages) ||
        !ReadUnsigned(terminal, 'R', CVOF116WriteOffset, 2, writeOffset) ||
        !ReadUnsigned(terminal, 'R', CVOF116PageInUse, 1, page) ||
        !ReadUnsigned(terminal, 'R', CVOF116Status, 1, status) ||
        !terminal.Read('I', CVOF116MultiplierIndices, information.StatisticMultiplierIndices.data(),
                       uint16_t(information.StatisticMultiplierIndices.size())))
        return false;
    const int64_t regionBytes = int64_t(regionKiB) * 1024;
    const int64_t capacity = regionBytes / recordLength + int64_t(flashPages) * CVOF116FlashPageSize / recordLength;
    int64_t count = 0;
    // After an overflow the write position no longer tells how much is stored, so the full
    // capacity is taken.
    if (status & 1u)
        count = capacity;
    else if (page <= 1)
        count = writeOffset / recordLength;
    else
        count = regionBytes / recordLength + (int64_t(page) - 2) * CVOF116FlashPageSize / recordLength +
                writeOffset / recordLength;
    if (progress) progress(0);

    // Sized in advance so that each record is read straight into its final place.
    data.assign(size_t(count) * recordLength, 0);
    TRecordCursor cursor(uint32_t(regionBytes), recordLength);
    for (int64_t i = 0; i < count && !cursor.Exhausted(); ++i) {
        if (!terminal.Read(cursor.Area(), cursor.Address(), data.data() + i * recordLength, recordLength)) {
            // The records read so far stay for the raw dump of this failure.
            data.resize(size_t(i) * recordLength);
            return false;
        }
        cursor.Advance();
        if (progress) progress(WalkPercent(size_t(i + 1) * recordLength, data.size()));
    }
    // The record mask travels as StatisticFlags; the parser uses it to tell which channels have a
    // value in each record.
    information.StatisticFlags = uint16_t(recordMask);
    information.RecordLength = recordLength;
    information.AppendTo(data);
    return true;
}

// Returns false only for an unusable trailer. Records with an unreadable time are passed over and
// do not fail the parse.
bool ParseVOF116Records(TDevice& device, std::span<const uint8_t> data,
                        const TVarnoDevice::TProgressProcedure& progress) {
    TStatisticInformation information;
    if (!information.ReadFrom(data)) return false;
    const uint16_t recordLength = information.RecordLength;
    // A trailer whose records could not hold their own time and values is not ours.
    if (recordLength < 6 + 2 * std::popcount(information.StatisticFlags)) return false;
    std::array<float, CVOF116Channels> multipliers{};
    for (int i = 0; i < CVOF116Channels; ++i)
        multipliers[i] = VOF116Multiplier(information.StatisticMultiplierIndices[i]);
    // The trailer's 28 bytes are taken off first; an incomplete record at the end is dropped by
    // the integer division.
    const size_t records = (data.size() - TStatisticInformation::Size) / recordLength;
    TFieldDataArray row;
    for (size_t r = 0; r < records; ++r) {
        const uint8_t* record = data.data() + r * recordLength;
        int64_t timestamp = 0;
        if (InstrumentTimeBytesToUnixMs(std::span<const uint8_t, 6>(record, 6), timestamp)) {
            row.clear();
            // k numbers the values within the record, not the channels, because unrecorded
            // channels take no space. With mask 0x0005, channel 0 is at byte 6 and channel 2 at
            // byte 8.
            int k = 0;
            for (int i = 0; i < CVOF116Channels; ++i) {
                const bool recorded = MaskBit(information.StatisticFlags, i);
                TChannel* channel = size_t(i) < device.Channels.size() ? device.Channels[i].get() : nullptr;
                TVarnoDoubleParameter* temperature = channel ? BuiltParameter(*channel) : nullptr;
                // A channel that exists but cannot take a value gets a comment in the row instead,
                // and so does one the instrument did not record.
                if (channel && !temperature)
                    row.push_back(channel->CommentFieldData(_RSVOF116InvalidChannelConfiguration()));
                else if (temperature && recorded)
                    row.push_back(temperature->MeasureFieldData(
                        float(double(int16_t(LE16(record + 6 + 2 * k))) * double(multipliers[i]))));
                else if (temperature)
                    row.push_back(temperature->CommentFieldData(_RSParameterStatisticNotAvailable()));
                // Advances even when the device has no matching channel or parameter, otherwise
                // the later channels would take their neighbours' values.
                if (recorded) ++k;
            }
            device.Store().WriteToDatabaseDownload(timestamp, row, 1);
        }
        if (progress) progress(WalkPercent(r * recordLength, data.size()));
    }
    return true;
}

// Clear is left empty because this class does the clearing in its own ResetStatistic.
constexpr TArchiveTail CVOF116Tail{.Parse = ParseVOF116Records,
                                   .Period = {TPeriodForm::Seconds16, CVOF116Period},
                                   .Clock = {TClockForm::SixBytes, CVOF116Clock},
                                   .Clear = {}};

bool TDeviceBlockVOF116::ResetStatistic() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t period[2] = {};
    uint8_t recordMask[2] = {};
    // The chain stops at the first failure, so the clear command goes out only after both settings
    // were read and the mask was written back. The bytes are returned exactly as read, with no
    // conversion.
    return terminal.Read('I', CVOF116Period, period, sizeof period) &&
           terminal.Read('I', CVOF116RecordMask, recordMask, sizeof recordMask) &&
           terminal.Write('I', CVOF116RecordMask, recordMask, sizeof recordMask) &&
           terminal.Write('I', CVOF116ClearCommand, period, sizeof period);
}

// RegisterControllerTexts is passed along because ReadDevice reports the shared sensor connection
// text.
void RegisterDeviceBlockVOF116Classes() {
    RegisterDriverClass<TDeviceBlockVOF116>(
        CDeviceBlockVOF116Identity, "TDeviceBlockVOF116",
        {
            {&_RSNameVOF116, "VOF-1/16"},
            {&_RSVOF116Description,
             "which is a stationary desktop display unit in a black plastic case with a LED indicator."},
            {&_RSVOF116Outputs,
             "The device has 8 relays, or 8 opto-isolators, or has no output devices at all."},
            {&_RSVOF116SensorTypeError, "Invalid sensor type!"},
            {&_RSVOF116NSCExceeded, "The measured value exceeded sensor NSC!"},
            {&_RSVOF116InvalidChannelConfiguration, "Invalid Kiv-channel configuration!"},
            {&_RSVOF116MemoryDamaged, "Device memory is damaged!"},
        },
        {RegisterControllerTexts});
}

}  // namespace varno
