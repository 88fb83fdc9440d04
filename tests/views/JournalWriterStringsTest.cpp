// Every message of the journal's writers above storage has its English text registered by the
// writers' own unit.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "frames/JournalFrameWritersUnit.h"
#include "model/JournalDeviceWritersUnit.h"
#include "model/JournalWritersUnit.h"
#include "notifications/NotificationKindsUnit.h"
#include "views/JournalViewWritersUnit.h"

namespace varno {
namespace {

// Ties one writers' unit to its registration function and to the messages whose English text that
// function has to supply. The test walks these rows and needs no other knowledge of a unit.
struct TWriterUnitTexts {
    // Used only in the failure output, so that a missing text can be traced to its unit; nothing
    // is looked up by it.
    const char* Unit;
    // Wrapped in std::function so that the test can call each unit's registration through the same
    // type, with no arguments and no result.
    std::function<void()> Register;
    // Non-owning pointers to the message objects themselves. The test dereferences them without a
    // null check, so each entry must be the address of an object that outlives the test.
    std::vector<const TResourceString*> Messages;
};

// The table is kept by hand: a message missing from it is simply not tested, so a new message has
// to be added to the row of the unit that registers its text. Listing it under a unit that comes
// before the registering one can make the test fail, because a row is checked before the following
// rows are registered.
std::vector<TWriterUnitTexts> WriterUnits() {
    return {
        {"model/JournalWritersUnit",
         &RegisterJournalWritersStrings,
         {
             &_RSEventApplcationStarted,
             &_RSEventApplcationStopped,
             &_RSEventUserLoggedIn,
             &_RSEventUserListChanged,
             &_RSEventSMTPSettingsChanged,
             &_RSEventGSMSettingsChanged,
             &_RSEventTelegramSettingsChanged,
             &_RSEventViberSettingsChanged,
             &_RSEventMQTTSettingsChanged,
             &_RSEventAutobackupSettingsChanged,
             &_RSEventWebServerSettingsChanged,
             &_RSEventTCPServerSettingsChanged,
             &_RSEventOPCServerSettingsChanged,
             &_RSEventWebServerStarted,
             &_RSEventWebServerStopped,
             &_RSEventUserLoggedInWeb,
             &_RSEventUserLoggedOutWeb,
             &_RSEventTCPServerStarted,
             &_RSEventTCPServerStopped,
             &_RSEventUserLoggedInOPC,
             &_RSEventUserLoggedOut,
             &_RSEventNilUserLoggedOut,
             &_RSEventBackupStart,
             &_RSEventBackupAbort,
             &_RSEventRestoreSuccess,
         }},
        {"notifications/NotificationKindsUnit",
         &RegisterNotificationKinds,
         {
             &_RSEventSoundNotificationQueued,
             &_RSEventEmailNotificationQueued,
             &_RSEventSMSNotificationQueued,
             &_RSEventTelegramNotificationQueued,
             &_RSEventViberNotificationQueued,
             &_RSEventCommandLineNotificationQueued,
         }},
        {"model/JournalDeviceWritersUnit",
         &RegisterJournalDeviceWritersStrings,
         {
             &_RSOPCServerShutdown,
             &_RSEventNotificationQueued,
             &_RSEventNotificationException,
             &_RSEventNotificationAbandoned,
             &_RSEventNotificationRecipientsListNotFound,
             &_RSEventNotificationEmptyRecipientsList,
             &_RSEventDevicePollStarted,
             &_RSEventDevicePollStopped,
             &_RSEventDeviceAdded,
             &_RSEventDeviceDeleted,
             &_RSEventDeviceCommonSettingsChanged,
             &_RSEventDeviceExchangeSettingsChanged,
             &_RSEventDeviceNotificationsSettingsChanged,
             &_RSEventDeviceDataExportSettingsChanged,
             &_RSEventDeviceActivated,
             &_RSEventDeviceDeactivated,
             &_RSEventDeviceMoved,
             &_RSEventDeviceConfigurationChanged,
             &_RSEventDeviceStatisticRead,
             &_RSEventDeviceStatisticDownloaded,
             &_RSEventDeviceStoreDownloaded,
             &_RSEventDeviceStructureSynchronized,
             &_RSEventDeviceStatisticSynchronized,
             &_RSEventDeviceStartPollError,
             &_RSEventDeviceStartPollWarning,
             &_RSEventDeviceStartPollException,
             &_RSEventDeviceEndPollException,
             &_RSEventDevicePollException,
             &_RSDeviceDatabaseInitializationException,
             &_RSEventDeviceDatabaseException,
             &_RSEventDeviceNotificationsException,
             &_RSEventDeviceDataExportException,
             &_RSEventChannelAdded,
             &_RSEventChannelDeleted,
             &_RSEventChannelSettingsChanged,
             &_RSEventChannelActivated,
             &_RSEventChannelDeactivated,
             &_RSEventParameterAdded,
             &_RSEventMeasuredParameterAdded,
             &_RSEventCalculatedParameterAdded,
             &_RSEventParameterDeleted,
             &_RSEventParameterCommonSettingsChanged,
             &_RSEventParameterThresholdsSettingsChanged,
             &_RSEventParameterCalculationSettingsChanged,
             &_RSEventParameterReadSettingsChanged,
             &_RSEventParameterOPCSettingsChanged,
             &_RSEventParameterActivated,
             &_RSEventParameterDeactivated,
             &_RSEventThresholdViolated,
             &_RSEventThresholdNormalized,
             &_RSEventDeviceError,
             &_RSEventDeviceErrorChanged,
             &_RSEventDeviceErrorGone,
             &_RSEventDeviceWarning,
             &_RSEventDeviceWarningChanged,
             &_RSEventDeviceWarningGone,
             &_RSEventChannelError,
             &_RSEventChannelErrorChanged,
             &_RSEventChannelErrorGone,
             &_RSEventChannelWarning,
             &_RSEventChannelWarningChanged,
             &_RSEventChannelWarningGone,
             &_RSEventParameterError,
             &_RSEventParameterErrorChanged,
             &_RSEventParameterErrorGone,
             &_RSEventParameterWarning,
             &_RSEventParameterWarningChanged,
             &_RSEventParameterWarningGone,
             &_RSEventDeviceFileNotLoaded,
         }},
        {"frames/JournalFrameWritersUnit",
         &RegisterJournalFrameWritersStrings,
         {
             &_RSEventAttachableFrameDeleted,
             &_RSEventAttachableFrameSettingsChanged,
             &_RSEventAttachableFrameError,
             &_RSEventAutoreportStart,
             &_RSEventAutoreportSuccess,
             &_RSEventAutoreportException,
             &_RSEventAutoreportRecipientsListNotFound,
             &_RSEventAutoreportEmptyRecipientsList,
         }},
        {"views/JournalViewWritersUnit",
         &RegisterJournalViewWritersStrings,
         {
             &_RSEventAttachableFrameAdded,
             &_RSEventDevicesTreeFrameAdded,
             &_RSEventGridStatisticFrameAdded,
             &_RSEventChartStatisticFrameAdded,
             &_RSEventSummaryStatisticFrameAdded,
         }},
    };
}

// Checks the units one after another in both languages. The checks are EXPECT rather than ASSERT,
// so one run reports all the messages that lack a text instead of stopping at the first.
TEST(JournalWriterStringsTest, EveryMessageHasAnEnglishText) {
    // The manager is a shared singleton taken by reference, so the language switches below affect
    // the message lookups and stay in force after the test.
    auto& manager = TLanguageManager::GetInstance();
    // Registration, the English pass and the Russian pass finish for one unit before the next
    // begins. For the views unit, with five messages, that is ten English expectations followed by
    // five Russian ones.
    for (const auto& unit : WriterUnits()) {
        unit.Register();
        // Both calls come before the lookups, so the texts are checked in the state that a
        // repeated registration leaves.
        unit.Register();  // a second call changes nothing
        manager.SetEnglishLanguage();
        for (const TResourceString* message : unit.Messages) {
            // Calling the message yields its text in the language currently set, here English. The
            // result is kept as a std::string, so both expectations judge the same lookup.
            const std::string english = (*message)();
            // Getting the source text back under English counts as having no translation. An
            // English text spelled exactly like the source would therefore fail too.
            EXPECT_NE(english, message->Text) << unit.Unit << ": " << message->Text;
            // An empty string differs from a non-empty source text and would pass the comparison
            // above, so it is ruled out separately.
            EXPECT_FALSE(english.empty());
        }
        // Switching back shows that registering English texts has left the source texts intact,
        // and it leaves the shared manager in Russian when the loop ends.
        manager.SetRussianLanguage();
        // In Russian a message must return its own Text unchanged, which makes Text the Russian
        // wording as well as the baseline for the English check.
        for (const TResourceString* message : unit.Messages) EXPECT_EQ((*message)(), message->Text);
    }
}

}  // namespace
}  // namespace varno
