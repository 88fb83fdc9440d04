// What the view windows do around a change of their settings: the check of the user's right and
// of the window's access for a persistent window, and the journal entry of the change.
#pragma once

#include <cstdint>
#include <string>

namespace varno {

class TAttachableFrame;
enum class TUserPermission : int32_t;

// Raises unless the current user has Permission and may open the window; nothing for a window
// that is not persistent.
void AssertFramePermission(const TAttachableFrame& frame, TUserPermission permission);
// Journals a settings change of a persistent window; nothing for the others or without a journal.
void JournalFrameSettingsChange(const TAttachableFrame& frame, const std::string& detail);

}  // namespace varno
