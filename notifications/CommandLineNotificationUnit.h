// The command-line kind of notification: runs the user's shell command, detached, with the
// device's events as a JSON argument or with an argument of the user's.
#pragma once

#include <string>
#include <vector>

#include "notifications/NotificationUnit.h"

namespace varno {

inline const TGUID CCommandLineNotificationIdentifier = StringToGUID("{9034B6DC-DEAB-4634-8BFE-2F8919841070}");

class TCommandLineNotification : public TNotificationKind<TNotification, CCommandLineNotificationIdentifier> {
public:
    using TNotificationKind::TNotificationKind;

    // Disturbance: the JSON text (or UserArgument); test: the JSON text without the current
    // values (or UserArgument); reassurance: no argument. The command is started and not
    // waited for; only a failure to start the shell raises (EOSError).
    void Notify(TNotificationType type) override;
    void SaveNotification(TCustomIniFile& ini, const std::string& section) const override;
    void LoadNotification(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TNotification& source) override;

    // The JSON argument: device, time in whole seconds and one object per resolved source.
    // Disturbance adds the error and warning texts and the parameters' values.
    std::string BuildJSONArgument(bool disturbance) const;

    // The command as the user typed it: a shell command line.
    std::string CommandLine;
    // Pass the JSON text rather than UserArgument.
    bool JSONArgument = false;
    std::string UserArgument;
};

// The argument vector that runs Command through /bin/sh with Argument as "$1": the shell
// parses only the user's command, and Argument reaches it as one unchanged word.
std::vector<std::string> ShellCommandArguments(const std::string& command, const std::string* argument);

}  // namespace varno
