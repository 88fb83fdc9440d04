/*
 * Attaches English texts to the shared error messages whose Russian texts stand in the header. One
 * call hands the language manager a table that pairs the address of each message with its
 * translation. The address is the key, so the order of the rows carries no meaning.
 */
#include "core/CommonErrorStringsUnit.h"

#include <mutex>

namespace varno {

void RegisterCommonErrorStrings() {
    // The flag is shared by all callers. Concurrent first callers wait until the table has been
    // added, and later calls return at once. If adding throws, the flag stays unset and the next
    // call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        // A message added to the header needs its own row here to get an English text, and a
        // removed one must lose its row or this no longer compiles.
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSUnknownError, "Unknown error!"},
            {&_RSInternalError, "Internal error!"},
            {&_RSMeasureOutOfRange, "Measured value is out of range!"},
            {&_RSUnknownParameter, "Unknown parameter!"},
            {&_RSSensorFailure, "Sensor failure!"},
            {&_RSTransducerConnectError, "Transducer connection error!"},
            {&_RSTransducerTypeError, "Invalid transducer type!"},
            {&_RSCalculationError, "Calculation error!"},
            {&_RSLowLimitError, "Measured value is below low limit!"},
            {&_RSHighLimitError, "Measured value is above high limit!"},
            {&_RSStatisticOverflow, "Device statistics memory overflowed!"},
            {&_RSDateTimeInvalid, "The internal clock is out of sync!"},
            {&_RSEEPROMFailure, "ROM failure!"},
            {&_RSInfoMemFailure, "Flash memory failure!"},
            {&_RSStatMemFailure, "Statistics memory failure!"},
            {&_RSConfigError, "Configuration is missing!"},
            {&_RSCalibError, "Calibration is missing!"},
            {&_RSConfigMemoryError, "Configuration memory failure!"},
            {&_RSLSEFailure, "LSE-generator failure!"},
            {&_RSADCFailure, "ADC failure!"},
            {&_RSBatteryLow, "Battery low!"},
            {&_RSBatteryCritical, "Battery critical!"},
            {&_RSRadioFailure, "Radio module failure!"},
            {&_RSSDFailure, "SD card failure!"},
            {&_RSSDMissing, "SD card is missing!"},
            {&_RSTFTFailure, "TFT indicator failure!"},
            {&_RSCannotDetermineVersion, "Could not determine firmware version!"},
            {&_RSUnknownVersion, "Unknown firmware version!"},
            {&_RSDataNotFound, "No measure data was not received!"},
            {&_RSAlienData, "The data belongs to a device of different type!"},
            {&_RSMeasureNotFound, "The measure data is missing!"},
            {&_RSParameterStatisticNotAvailable, "The parameter is not included in statistics!"},
        });
    });
}

}  // namespace varno
