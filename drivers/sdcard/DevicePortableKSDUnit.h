// Base of the handheld probe instruments with an SD card (DAFO-3 K-1, LUF-5 K-P-1): the poll of
// the live block with its status word, the SD-card item and import, the archive download with
// the choice between the line image and the 8-byte records, period, clock and clearing. The
// models give their identity, their values and the columns and fields of the two decoders.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "drivers/sdcard/SDCardHandheldUnit.h"

namespace varno {

class TDevicePortableKSD : public TArchiveTailDevice {
public:
    explicit TDevicePortableKSD(const TDriverIdentity& identity)
        : TArchiveTailDevice(identity, CSDCardArchive) {}
    void CreateDeviceAdditionalPopupMenu() override;
    bool ReadDevice() override;
    bool ReadSDCardStatistic(const std::string& fileName, std::vector<uint8_t>& data,
                             const TProgressProcedure& progress) override;
    bool ParseSDCardStatistic(const std::string& fileName, const std::vector<uint8_t>& data,
                              const TProgressProcedure& progress) override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) override;
    bool ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override;
    bool HasSDCard() const override { return true; }

    virtual bool DecodeMemoryStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) = 0;
    virtual bool DecodeSDCardStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) = 0;

protected:
    // The model's values in the 64 bytes of R:0 with their failure bits, stored when the status
    // word leaves the device out of error.
    virtual std::span<const TSensorValue> SensorValues() const = 0;

    TMenuItem* FReadStatisticFromSDCardMenuItem = nullptr;
};

}  // namespace varno
