// Messages the instrument drivers share for the error and status bits of instruments.
#pragma once

#include "core/LanguageManagerUnit.h"

namespace varno {

// The literal is the Russian text; the English one is tied to the same name in
// RegisterCommonErrorStrings, so a change of meaning has to be made in both places.
RESOURCESTRING(_RSUnknownError, "Неизвестная ошибка!");
RESOURCESTRING(_RSInternalError, "Внутренняя ошибка!");
// Does not say which side was exceeded; the low and high limit messages below do.
RESOURCESTRING(_RSMeasureOutOfRange, "Значение вне допустимого диапазона!");
RESOURCESTRING(_RSUnknownParameter, "Неизвестный параметр!");
RESOURCESTRING(_RSSensorFailure, "Сенсор неисправен!");
RESOURCESTRING(_RSTransducerConnectError, "Ошибка связи с преобразователем!");
RESOURCESTRING(_RSTransducerTypeError, "Неверный тип преобзраователя!");
RESOURCESTRING(_RSCalculationError, "Ошибка пересчёта!");
RESOURCESTRING(_RSLowLimitError, "Пренижен допустимый диапазон измерений!");
RESOURCESTRING(_RSHighLimitError, "Превышен допустимый диапазон измерений!");
// The Russian text speaks of internal memory in general, the English one of the device statistics
// memory.
RESOURCESTRING(_RSStatisticOverflow, "Внутренняя память переполнена!");
RESOURCESTRING(_RSDateTimeInvalid, "Внутренние часы не синхронизированы!");
RESOURCESTRING(_RSEEPROMFailure, "ПЗУ неисправно!");
// Information, statistics and configuration memory have separate messages; the English text for
// this one says flash memory.
RESOURCESTRING(_RSInfoMemFailure, "Информационная память неисправна!");
RESOURCESTRING(_RSStatMemFailure, "Память статистики неисправна!");
RESOURCESTRING(_RSConfigError, "Отсутствует конфигурация!");
RESOURCESTRING(_RSCalibError, "Отсутствует калибровка!");
RESOURCESTRING(_RSConfigMemoryError, "Память конфигурации неисправна!");
RESOURCESTRING(_RSLSEFailure, "LSE-генератор неисправен!");
RESOURCESTRING(_RSADCFailure, "АЦП неисправен!");
// Low and critical charge are two separate messages, so a driver has to choose the level.
RESOURCESTRING(_RSBatteryLow, "Низкий уровень заряда!");
RESOURCESTRING(_RSBatteryCritical, "Критический уровень заряда!");
RESOURCESTRING(_RSRadioFailure, "Радиомодуль неисправен!");
RESOURCESTRING(_RSSDFailure, "SD-карта неисправна!");
// For an absent card, as opposed to one that is present but faulty.
RESOURCESTRING(_RSSDMissing, "Отсутствует SD-карта!");
RESOURCESTRING(_RSTFTFailure, "TFT-индикатор неисправен!");
RESOURCESTRING(_RSCannotDetermineVersion, "Не удалось определить версию прошивки!");
// For a version that is not recognised, while the message before it covers one that could not be
// determined at all.
RESOURCESTRING(_RSUnknownVersion, "Неизвестная версия прошивки!");
RESOURCESTRING(_RSDataNotFound, "Данные не были получены!");
RESOURCESTRING(_RSAlienData, "Данные принадлежат прибору другого типа!");
// Says the data is absent, whereas _RSDataNotFound says in Russian that it was not received.
RESOURCESTRING(_RSMeasureNotFound, "Данные отсутствуют!");
RESOURCESTRING(_RSParameterStatisticNotAvailable, "Статистика измерений параметра не ведётся!");

// Registers the English texts; safe to call more than once.
void RegisterCommonErrorStrings();

}  // namespace varno
