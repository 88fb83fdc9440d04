/*
 * Ties the permission check and the journal entry of a settings change to persistent windows, so
 * that callers need not make that distinction themselves.
 */
#include "views/FrameSettingsUnit.h"

#include "frames/AttachableFrameUnit.h"
#include "frames/JournalFrameWritersUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

void AssertFramePermission(const TAttachableFrame& frame, TUserPermission permission) {
    if (!frame.Persistent()) return;
    // The right is checked before the access, so a user lacking both fails on the right.
    AssertPermission(permission);
    AssertObjectAccessible(frame.GUID(), frame.Caption());
}

void JournalFrameSettingsChange(const TAttachableFrame& frame, const std::string& detail) {
    if (frame.Persistent() && GJournal) JournalAttachableFrameSettingsChanged(*GJournal, &frame, detail, CurrentUser());
}

}  // namespace varno
