// The journal's writer for a window added: its text names the kind of window.
#pragma once

#include "storage/JournalUnit.h"

namespace varno {

class TAttachableFrame;
class TUser;

void JournalAttachableFrameAdded(TJournal& journal, const TAttachableFrame* frame, const TUser* user);

}  // namespace varno
