// Base of the portable instruments with a TFT display (thermoanemometer, thermohygrometer and
// hygrometer, gas analysers). Most describe themselves: a table of measure attributes and a
// descriptor whose six display slots say which measures are shown. The base builds one channel
// from them on the first poll, checks the status word, and serves the archive (128-byte blocks
// from F:0), the recording period, the clock and the clearing; every address and size it uses
// comes from the concrete class.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "drivers/common/ArchiveTailUnit.h"

namespace varno {

class TVarnoDoubleParameter;

RESOURCESTRING(_RSQervDescription,
               "представляющий собой портативный прибор, выполненный в чёрном металлическом корпусе с TFT-индикатором.");

// Settings memory (area I) at the same place in every model.
inline constexpr uint32_t CQervArchiveFill = 0x00;
inline constexpr uint32_t CQervPeriod = 0x04;
inline constexpr uint32_t CQervArchiveControl = 0x18;
inline constexpr uint32_t CQervArchiveControlComplement = 0x1C;
inline constexpr uint16_t CQervOverflowBit = 24;  // of the archive control word
inline constexpr uint16_t CQervClearedBit = 16;

inline constexpr uint16_t CQervDescriptorSize = 326;
inline constexpr size_t CQervDisplaySlots = 300;  // offset of the six slots in the descriptor
inline constexpr size_t CQervDisplaySlotCount = 6;
inline constexpr uint8_t CQervEmptySlot = 0xFF;
// The highest value offset a descriptor slot can name (slot 254); bounds a MaxAddress that came
// from a device file.
inline constexpr int32_t CQervHighestValueOffset = 4 * 254;
// An archive record whose time has all bits set lies in memory never written.
inline constexpr uint32_t CQervNeverWritten = 0xFFFFFFFF;

// Where a model keeps what the base reads. The description's three are -1 in a model with a
// fixed channel, which reads no description.
struct TQervLayout {
    int32_t Values, ErrorFlags, Status, Clock;  // area R
    int32_t StatisticSize;
    uint16_t LSEFailureBit;
    int32_t MeasureAttributes, MeasureAttributesCount, Descriptor;  // area I
    size_t RecordHeader;  // bytes before the values of a described model's archive record
};

class TDeviceQerv : public TDriverDevice {
public:
    // The model's constants.
    virtual const TQervLayout& Layout() const = 0;

    // The highest value offset bound to a parameter; it sets the length of every value read.
    int32_t MaxAddress() const { return FMaxAddress; }

    void CreateDeviceControlPopupMenu() override;
    using TVarnoDevice::LoadDevice;
    using TVarnoDevice::SaveDevice;
    void SaveDevice(TCustomIniFile& ini) const override;
    void LoadDevice(const TCustomIniFile& ini) override;
    void Assign(const TDevice& source) override;
    // Reads the attribute table and the descriptor and builds the channel from them.
    bool InitializeDevice() override;
    // The device part of the poll: the archive control and status words; the concrete classes
    // read their values after it.
    bool ReadDevice() override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) override;
    bool GetWritePeriod(int32_t& period) override;
    bool SetWritePeriod(int32_t period) override;
    bool SynchronizeDateTime() override;
    bool ResetStatistic() override;

    using TDriverDevice::TDriverDevice;
protected:
    // FMaxAddress + 4 bytes from R:ValuesAddress.
    bool ReadValueBlock(std::vector<uint8_t>& values);
    // The value part of the poll of the models that built their channel from the description:
    // the value block and the error bytes of measures 0 to MaxAddress / 4.
    bool ReadDescribedMeasures();
    // Every channel in error exactly when all its measured parameters are.
    void UpdateChannelErrors();
    // MaxAddress within what a descriptor can name.
    int32_t BoundedMaxAddress() const;

    int32_t FMaxAddress = 0;
};

// A model that builds its channel from its description: the poll reads the measures the
// description bound, and the archive records hold them after a header.
class TDeviceQervDescribed : public TDeviceQerv {
public:
    bool ReadDevice() override;
    bool ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override;
    using TDeviceQerv::TDeviceQerv;
};

// Builds the channel "Канал 1" from the attribute table and the descriptor as the instrument
// keeps them and appends it to Device, also when every slot is empty. A slot naming no record
// of the table is skipped. MaxAddress is only ever raised.
void BuildQervChannel(TDevice& device, std::span<const uint8_t> attributes, std::span<const uint8_t> descriptor,
                      int32_t& maxAddress);

// The failure text of a measure's error byte: the first of bits 0, 1, 2, 6, 7 that is set;
// nullptr when none is.
const TResourceString* QervMeasureErrorText(uint8_t flags);

// The values and error bytes of the models that built their channel from the description:
// each measured double parameter at value offset a takes error byte a / 4.
void ApplyQervMeasures(TDevice& device, std::span<const uint8_t> values, std::span<const uint8_t> errorBytes);

// Walks whole records of Length bytes whose first 4 bytes are seconds since 2000 (local time),
// passing the UTC ms and the record; never-written records are passed over. Progress with the
// record's offset after each record.
void WalkQervRecords(std::span<const uint8_t> data, size_t length,
                     const std::function<void(int64_t timestamp, std::span<const uint8_t> record)>& decode,
                     const TVarnoDevice::TProgressProcedure& progress);

// The archive record headers of the gas analysers and of the thermohygrometers.
inline constexpr size_t CQervGasHeaderLength = 4;
inline constexpr size_t CQervHumidityHeaderLength = 7;

// The archive of the models that built their channel from the description: a header of
// HeaderLength bytes (the time first), then value and error byte of each measured parameter.
// True also when Data held no record.
bool ParseQervMeasureRecords(TDevice& device, std::span<const uint8_t> data, size_t headerLength,
                             const TVarnoDevice::TProgressProcedure& progress);

// The English texts of the family base; safe to call more than once.
void RegisterDeviceQervStrings();

}  // namespace varno
