// The thermoanemometer ZOF-6-01 (serial, one-line display): air velocity and temperature with
// the sensor flags, and the velocity points the user stores on the instrument, read out in a
// background task and shown as text; they are not stored in the database.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "drivers/common/DriverClassUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

RESOURCESTRING(_RSNameZOF601, "ЗОФ-6-01");
RESOURCESTRING(_RSZOF601Description,
               "представляющий собой портативный прибор в чёрном металлическом корпусе с однострочным жидкокристаллическим сегментным индикатором.");
RESOURCESTRING(_RSExtractStore, "Прочитать данные ручной статистики из внутренней памяти прибора");
RESOURCESTRING(_RSExtractStorePrompt, "Прочитать данные ручной статистики из внутренней памяти прибора?");
RESOURCESTRING(_RSExtractingStore, "Загрузка данных...");
RESOURCESTRING(_RSExtractStoreError, "Ошибка чтения данных ручной статистики из внутренней памяти прибора!");
RESOURCESTRING(_RSExtractStoreEmpty, "Внутренняя память прибора не содержит данных ручной статистики!");
RESOURCESTRING(_RSExtractStoreInterrupted,
               "Процесс чтения данных ручной статистики из внутренней памяти прерван пользователем!");
RESOURCESTRING(_RSExtractStoreCaption, "Данные ручной статистики");
RESOURCESTRING(_RSPointWord, "Точка №");

inline constexpr uint32_t CZOF601PointCount = 0x1A;  // area R, 1 byte
inline constexpr uint32_t CZOF601Points = 0x107E;    // area I, 4 bytes per point

class TDeviceZOF601 : public TDriverDevice {
public:
    void CreateDeviceControlPopupMenu() override;
    bool ReadDevice() override;
    bool ResetManualStatistic() override;

    // The stored points as the instrument keeps them: one float velocity each, point 1 first.
    bool ReadManualStore(std::vector<uint8_t>& bytes, const TProgressProcedure& progress);
    // After a confirmation, reads the points on a background task with a progress window and
    // shows them; failures reach FAnonymousThreadTerminated.
    void ExtractStoreMenuItemOnClick();
    // The clearing item's action: the shared one without its clock step, since the instrument
    // has no clock to set.
    void ResetStoreMenuItemClick();

    TDeviceZOF601();
protected:
    TMenuItem* FExtractStoreMenuItem = nullptr;

private:
    void RunStoreReadout(int32_t decimals);
};

// One line per whole 4-byte point: "Точка №<n> <value with Decimals> м/с", each ended by a line
// break.
std::string FormatZOF601Points(std::span<const uint8_t> bytes, int32_t decimals);

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceZOF601Classes();

}  // namespace varno
