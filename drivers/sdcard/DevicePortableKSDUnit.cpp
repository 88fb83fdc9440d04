/*
 * Carries out the poll and archive handling common to the SD-card handhelds, leaving value tables
 * and decoders to virtual methods. Downloaded data is classified by content before a decoder is
 * chosen, while data imported from a card file goes straight to the line decoder.
 */
#include "drivers/sdcard/DevicePortableKSDUnit.h"

#include "exchange/CommunicationTerminalVarnoUnit.h"

namespace varno {

void TDevicePortableKSD::CreateDeviceAdditionalPopupMenu() {
    TVarnoDevice::CreateDeviceAdditionalPopupMenu();
    FReadStatisticFromSDCardMenuItem = AddSDCardMenuItem(*this);
}

bool TDevicePortableKSD::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    // One read fetches status, battery and values together, so the failure bits belong to the same
    // snapshot as the floats.
    uint8_t block[CSDCardLiveBlock] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    // Status comes before values: a device in error keeps its sensor values unstored and the poll
    // fails.
    if (!CheckSDCardDeviceStatus(*this, block)) return false;
    StoreSensorValues(*this, block, SensorValues());
    return true;
}

bool TDevicePortableKSD::ReadSDCardStatistic(const std::string& fileName, std::vector<uint8_t>& data,
                                             const TProgressProcedure&) {
    return ReadSDCardLineImage(fileName, data);
}

bool TDevicePortableKSD::ParseSDCardStatistic(const std::string&, const std::vector<uint8_t>& data,
                                              const TProgressProcedure& progress) {
    return DecodeSDCardStatistic(data, progress);
}

bool TDevicePortableKSD::DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                                           const TProgressProcedure& progress) {
    return DownloadSDCardArchive(GetCommunicationTerminalVarno(), restore, data, progress);
}

bool TDevicePortableKSD::ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) {
    switch (ClassifySDCardImage(data)) {
        case TSDCardImage::TooShort: return false;
        case TSDCardImage::Lines: return DecodeSDCardStatistic(data, progress);
        case TSDCardImage::Records: return DecodeMemoryStatistic(data, progress);
    }
    // Reached only if the classifier returned a value outside its enumeration.
    return false;
}

}  // namespace varno
