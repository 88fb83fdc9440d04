// The journal's writer for a window added: its text names the kind of window.
#pragma once

#include "core/LanguageManagerUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

RESOURCESTRING(_RSEventAttachableFrameAdded, "Создано окно \"%s\"");
RESOURCESTRING(_RSEventDevicesTreeFrameAdded, "Создано окно списка устройств \"%s\"");
RESOURCESTRING(_RSEventGridStatisticFrameAdded, "Создано окно просмотра статистики в табличном виде \"%s\"");
RESOURCESTRING(_RSEventChartStatisticFrameAdded,
               "Создано окно просмотра статистики в графическом виде \"%s\"");
RESOURCESTRING(_RSEventSummaryStatisticFrameAdded, "Создано окно просмотра сводки статистики \"%s\"");

// Registers the English texts above; safe to call more than once.
void RegisterJournalViewWritersStrings();

class TAttachableFrame;
class TUser;

void JournalAttachableFrameAdded(TJournal& journal, const TAttachableFrame* frame, const TUser* user);

}  // namespace varno
