// Texts the meter-controllers share: the description of the DIN 43700 (1/8) panel blocks (NAF-7
// 24 V, VOF-1/2) and the sensor error of the VOF-1 channels.
#pragma once

#include <initializer_list>
#include <string>

#include "core/LanguageManagerUnit.h"

namespace varno {

RESOURCESTRING(_RSPanelBlockDescription,
               "представляющий собой стационарный блок индикации с подключаемыми к нему измерительными "
               "преобразователями, корпус которого соответствует стандарту DIN 43700 (1/8).");
RESOURCESTRING(_RSPanelBlockCase, "Блок индикации выполнен в чёрном пластиковом корпусе.");
RESOURCESTRING(_RSPanelBlockIndicator, "Блок индикации имеет светодиодные сегментные индикаторы.");
RESOURCESTRING(_RSControllerSensorConnectionError, "Ошибка подключения датчика или неверные настройки!");

// The panel blocks' description, case and indicator, then each of Lines, one a line.
std::string PanelBlockDescription(std::initializer_list<const TResourceString*> lines);

// English texts of the unit; safe to call more than once.
void RegisterControllerTexts();

}  // namespace varno
