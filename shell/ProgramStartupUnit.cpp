/*
 * Brings the program up by calling one registration routine after another, and later takes down
 * the two units that need an explicit end. The calls take no arguments and return nothing that is
 * used here, so the order in which they stand is all that this code decides: core, terminals,
 * device model, drivers, then polling, journal, windows and servers. InitializeProgramUnits may be
 * called repeatedly, but its list runs to completion only once per process. FinalizeProgramUnits
 * has no such guard and belongs at the very end, after the last use of what was registered.
 */
#include "shell/ProgramStartupUnit.h"

#include <mutex>

#include "acquisition/BackupUnit.h"
#include "acquisition/DeviceCommunicationThreadUnit.h"
#include "acquisition/DeviceDatabaseUnit.h"
#include "storage/JournalUnit.h"
#include "core/RemovableDriveUnit.h"
#include "model/ScheduleUnit.h"
#include "acquisition/StatisticQueryUnit.h"
#include "core/CoreStartupUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "exchange/mqtt/MQTTClientUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/ClientDataUnit.h"
#include "model/DeviceCalculatorUnit.h"
#include "model/DeviceKivRemoteUnit.h"
#include "model/DeviceModbusProtocolUnit.h"
#include "model/DeviceOPCUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/ModbusDoubleParameterUnit.h"
#include "model/ModbusIntegerParameterUnit.h"
#include "model/ModbusParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/OPCDoubleParameterUnit.h"
#include "model/OPCIntegerParameterUnit.h"
#include "model/VarnoDeviceUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"
#include "notifications/NotificationKindsUnit.h"
#include "notifications/NotificationUnit.h"
#include "services/MQTTExporterUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"
#include "views/ViewsStartupUnit.h"

namespace varno {

void InitializeProgramUnits() {
    static std::once_flag once;
    // A second caller that arrives while the list is still running blocks until it has finished,
    // so nobody returns from here to half-filled registries. If one of the calls throws, the
    // exception reaches the caller and the flag stays unset; the next call then starts again from
    // the first line, not from the one that failed.
    std::call_once(once, [] {
        // The core goes ahead of every string table and class registry below; keep new
        // registrations after it.
        InitializeCoreUnits();
        // Terminals, by class name.
        RegisterCommunicationTerminalStrings();
        RegisterCommunicationTerminalVarnoClasses();
        RegisterCommunicationTerminalModbusClasses();
        RegisterCommunicationTerminalVarnoPassiveJSONClasses();
        RegisterCommunicationTerminalKivInternalClasses();
        RegisterCommunicationTerminalKivEthernetClasses();
        RegisterCommunicationTerminalKivMQTTClasses();
        RegisterMQTTClientStrings();
        // The device model: texts and parameter classes, then the device classes.
        RegisterModelUnits();
        // This set-up has a matching call in FinalizeProgramUnits, unlike most of the plain
        // registrations around it.
        InitializeCommonCalculationFunctionsUnit();
        RegisterCalculatedParameterStrings();
        RegisterCalculatedDoubleParameterClasses();
        RegisterModbusParameterStrings();
        RegisterModbusDoubleParameterClasses();
        RegisterModbusIntegerParameterClasses();
        RegisterVarnoDeviceStrings();
        RegisterVarnoDoubleParameterClasses();
        RegisterVarnoIntegerParameterClasses();
        RegisterOPCDoubleParameterClasses();
        RegisterOPCIntegerParameterClasses();
        RegisterClientDataStrings();
        RegisterDeviceVarnoProtocolStrings();
        RegisterDeviceVarnoProtocolClasses();
        RegisterDeviceModbusProtocolClasses();
        RegisterDeviceCalculatorStrings();
        RegisterDeviceCalculatorClasses();
        RegisterDeviceOPCStrings();
        RegisterDeviceOPCClasses();
        RegisterDeviceKivRemoteStrings();
        RegisterDeviceKivRemoteClasses();
        // Instrument drivers, by the identifier of their type.
        RegisterDriverClasses();
        // Polling, journal, schedules, backups, notifications, windows and servers.
        RegisterDeviceStore();
        RegisterDevicePolling();
        RegisterJournalStrings();
        RegisterScheduleStrings();
        RegisterStatisticViewClasses();
        RegisterBackupStrings();
        RegisterRemovableDriveStrings();
        RegisterNotificationStrings();
        RegisterNotificationKinds();
        RegisterViewsUnits();
        RegisterTCPServerStrings();
        RegisterWebServerStrings();
        RegisterMQTTExporterPublisher();
    });
}

// Each call runs both routines again, because no once flag protects them. They go in the order of
// start-up, the passive JSON terminals before the calculation functions, not in reverse.
void FinalizeProgramUnits() {
    FreeVarnoPassiveJSONUnits();
    FinalizeCommonCalculationFunctionsUnit();
}

}  // namespace varno
