// The DAFO-3 M 6-1 and M 6-Д-1 handheld thermohygrometers with SD card and two-line display
// (USB). Firmware 1 and 2 keep 36-byte records with a calendar clock in the instrument's archive
// (read by record index) and as raw "STATISTIC" sectors on the card; firmware 3 is an SD-card
// handheld like the M 6 with its statistic file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "drivers/common/DriverClassUnit.h"
#include "drivers/sdcard/DeviceDAFO3M6Unit.h"

namespace varno {

RESOURCESTRING(_RSNameDAFO3M61, "ДАФО-3 М 6-1");
RESOURCESTRING(_RSNameDAFO3M6D1, "ДАФО-3 М 6-Д-1");

inline constexpr size_t CDAFO3M61Record = 36;
inline constexpr size_t CDAFO3M61Sector = 512;
// A count register of FFFFFFFFh would wrap to 0 records; no instrument holds more than this.
inline constexpr uint64_t CDAFO3M61MaxRecords = 65536;

class TDeviceDAFO3M61 : public TDeviceDAFO3M6 {
public:
    bool ReadDevice() override;
    bool ReadSDCardStatistic(const std::string& fileName, std::vector<uint8_t>& data,
                             const TProgressProcedure& progress) override;
    bool ParseSDCardStatistic(const std::string& fileName, const std::vector<uint8_t>& data,
                              const TProgressProcedure& progress) override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) override;
    bool ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override;
    bool SynchronizeDateTime() override;
    bool ResetStatistic() override;
    bool DecodeMemoryStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) override;
    bool DecodeSDCardStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) override;
    TDeviceDAFO3M61();
};

// A raw card or its image: the 36-byte head of sector 0 and the record of every following
// sector that begins with "STATISTIC", up to the first that does not or the end of the file.
// False (Data empty) when the file cannot be opened or a read fails.
bool ReadDAFO3M61RawCard(const std::string& fileName, std::vector<uint8_t>& data);
// The 36-byte clock records after the head; true when a record had a valid date.
TArchiveParse ParseDAFO3M61ClockRecords;
// The card's statistic file is "<number>.xls", exactly so; any other name is a raw card.
bool IsDAFO3M61StatisticFile(const std::string& fileName);

void RegisterDeviceDAFO3M61Classes();

}  // namespace varno
