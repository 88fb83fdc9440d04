// The stationary gas analyser RUV-9 P-U with TFT display (USB): oxygen and one or two carbon
// dioxide values chosen by a configuration word, an optional calculated nitrogen balance, a
// status byte per value, and an archive of 16-byte records with a 32-bit local time.
#pragma once

#include <cstdint>

#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

RESOURCESTRING(_RSNameRUV9PU, "РУВ-9 П-У");
RESOURCESTRING(_RSRUV9PUDescription,
               "представляющий собой стационарный прибор, выполненный в светлом пластиковом корпусе с "
               "TFT-индикатором.");
RESOURCESTRING(_RSRUV9PUPressureFailure, "Сенсор давления неисправен!");

inline constexpr int32_t CRUV9PUOxygen = 32;
inline constexpr int32_t CRUV9PUCarbonDioxide = 36;
inline constexpr int32_t CRUV9PUCarbonDioxide2 = 40;
inline constexpr uint32_t CRUV9PULiveBlock = 96;
inline constexpr uint32_t CRUV9PUClock = 80;
inline constexpr uint32_t CRUV9PUStatus = 84;
inline constexpr uint32_t CRUV9PUValueStatus = 92;  // one byte per value, R:92..R:94
inline constexpr uint32_t CRUV9PUPressureState = 95;
inline constexpr uint32_t CRUV9PUConfiguration = 0xB0;  // area I
inline constexpr uint32_t CRUV9PUArchiveFill = 0xDC;    // area I
inline constexpr uint32_t CRUV9PUPeriod = 0xE0;         // area I
inline constexpr uint32_t CRUV9PUDecimals = 0x100;      // area I
inline constexpr uint32_t CRUV9PUArchiveSize = 30000;
inline constexpr uint16_t CRUV9PUOverflowBit = 24;
inline constexpr uint16_t CRUV9PUClearingBit = 26;

class TDeviceRUV9PU : public TDriverDevice {
public:
    void CreateDeviceControlPopupMenu() override;
    // The values come from the instrument's configuration word and decimals.
    bool InitializeDevice() override;
    bool ReadDevice() override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                           const TProgressProcedure& progress) override;
    bool ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override;
    bool GetWritePeriod(int32_t& period) override;
    bool SetWritePeriod(int32_t period) override;
    bool SynchronizeDateTime() override;
    bool ResetStatistic() override;
    TDeviceRUV9PU();
};

// Appends the channel "Канал 1": O2, CO2, the second CO2 and the calculated N2 for bits 0..3 of
// Configuration, with the decimals of the two decimal bytes.
void BuildRUV9PUChannel(TDevice& device, uint32_t configuration, uint8_t oxygenDecimals,
                        uint8_t carbonDioxideDecimals);
// The archive parse on its own, for tests and fuzzing: every whole 16-byte record whose time is
// not all ones becomes a row.
TArchiveParse ParseRUV9PURecords;

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceRUV9PUClasses();

}  // namespace varno
