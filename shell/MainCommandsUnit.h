// The main window's rules that need no widget: the start-up checks (folders, single copy, a
// restored backup), the interface language, the global objects built at start-up and freed at the
// end with the hooks the window hands in, the configuration saved as a whole, the new, renamed
// and deleted windows saved and journalled, and the status bar's text of a journal entry.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

class TAttachableFrame;
class TThread;
enum class TUserPermission : int32_t;

RESOURCESTRING(_RSOnlyOneInstance,
               "Единовременно на одном компьютере может быть запущена только одна копия Varno Scopia!");
RESOURCESTRING(_RSCannotOpenExeFile,
               "Не удалось открыть исполняемый файл для установки блокировки (ошибка: %d)!");
RESOURCESTRING(_RSCannotLockExeFile, "Не удалось установить блокировку исполняемого файла (ошибка: %d)!");
RESOURCESTRING(_RSFoldersInaccessibleInformation,
               "Текущий пользователь (%s) не имеет прав доступа к папкам конфигурации (/usr/etc/varnoscopia) и/или "
               "баз данных (/var/lib/varnoscopia)!");
RESOURCESTRING(_RSJounralFrameCaption, "название окна");
RESOURCESTRING(_RSMonitoring, "Мониторинг");
RESOURCESTRING(_RSTCPServerCannotListen, "TCP-сервер не может принимать соединения на порту %d: %s");
RESOURCESTRING(_RSDaemonGoneTakingOver,
               "Служба Varno Scopia остановилась без команды программы: программа возобновляет опрос приборов, "
               "приём данных от приборов, работу серверов и расписаний");
RESOURCESTRING(_RSDaemonCameStandingDown,
               "Служба Varno Scopia запущена: программа передаёт ей опрос приборов, приём данных от приборов, "
               "серверы и расписания");

void RegisterMainCommandsStrings();

// <configuration folder>/language.ini (the folder created when missing).
std::string LanguageConfigFile();
// The language of this run: the -russian or -english switch, else language.ini, else the system's.
void ChooseLanguage();

// Why the program cannot run when the user may not read and write the configuration and data
// folders; "" when he may.
std::string DataFoldersAccessError();
// The file the single-instance lock is taken on instead of the executable (test programs run
// many copies of one executable at once).
void SetSingleInstanceLockFile(const std::string& file);
// Takes the lock that keeps a second copy from running, once per process; "" once held, else why
// the program cannot run.
std::string TakeSingleInstanceLock();
// Whether the configuration was just restored from a backup (the mark is removed), and Alien:
// whether that backup came from another computer or system.
bool TakeRestoredBackupMark(bool& alien);

// The messaging clients whose deliveries the window counts.
enum class TMessagingClient { Sound, Email, SMS, Telegram, Viber };

// What the window is told of the global objects; every member may be empty.
struct TDesktopHooks {
    // The handler a messaging client calls, from any thread, around each delivery.
    std::function<std::function<void(bool)>(TMessagingClient client)> NotificationInProcess;
    std::function<void(TThread& sender)> DeviceCommunicationThreadTerminated;
    std::function<void(TThread& sender)> DeviceThreadTerminated;
    // The journal is made by the window (CreateJournal), which hands it its own handlers.
    std::function<void()> CreateJournal;
    std::function<void(TThread& sender)> AutobackupStart;
    std::function<void(TThread& sender)> AutobackupEnd;
    // Around each request the servers hand to the main thread.
    std::function<void()> WebServerTaskStart;
    std::function<void()> WebServerTaskEnd;
    std::function<void()> TCPServerTaskStart;
    std::function<void()> TCPServerTaskEnd;
    // A server that cannot listen (the message names it, the port and the reason in the
    // program's language); the start-up goes on without it.
    std::function<void(const std::string& message)> ServerNotListening;
};

// The users, messaging clients, exporter, polling threads, journal and devices, in that order;
// the devices set to start do so when Autostart.
void CreateDesktopObjects(const TDesktopHooks& hooks, bool autostart);
// The windows of the configuration, the automatic backup, the scheduler, the web and TCP servers
// and the OPC server's settings.
void CreateDesktopServices(const TDesktopHooks& hooks);
// The scheduler and the servers stop; no request may be running once the windows go.
void StopDesktopServices();

// Opens the TCP and web ports as their settings say (nothing while the service runs); the
// messages of those that cannot listen, in the program's language.
std::vector<std::string> OpenNetworkPorts();
// The messages one under the other, for one box.
std::string JoinLines(const std::vector<std::string>& lines);
// The service has gone without the program's stop command: the program takes back what it left
// to it, as at a start without the service: the autostart devices' polling (when Autostart), the
// receiver of pushed data, the TCP and web ports; the scheduler runs again of itself. One journal
// row; the messages of the ports that cannot be opened.
std::vector<std::string> TakeOverFromDaemon(bool autostart);
// The service has come without the program's start command: the program stands down, as before
// its own start of it: the autostart devices stop polling, the ports and the receiver close; the
// scheduler leaves its runs to the service of itself. One journal row.
void StandDownForDaemonStart();
// The windows (their widgets freed first by the caller), devices, threads, clients, journal and
// users go.
void FreeDesktopObjects();
// The hooks the start-up set are unset, whatever the shutdown reached.
void UnhookDesktopObjects();

// Saves every part of the configuration but the main window's own layout.
void SaveConfiguration();

// The new-window commands' kinds: the right each needs and its caption base.
enum class TNewFrameKind { DevicesTree, ChartStatistic, GridStatistic, SummaryStatistic, Monitoring, Journal };
TUserPermission NewFrameRight(TNewFrameKind kind);
std::string NewFrameCaptionBase(TNewFrameKind kind);
// A new persistent window of Kind captioned Caption, owned by the program's windows.
TAttachableFrame& CreatePersistentFrame(TNewFrameKind kind, const std::string& caption);
// "<base> #n" with the first n no window is captioned with.
std::string ProposeFrameCaption(const std::string& base);
// A window added or renamed: its file saved and the change journalled.
void FrameAdded(TAttachableFrame& frame);
void FrameRenamed(TAttachableFrame& frame);
// Raises unless the user may delete the persistent window and it may go.
void AssertFrameDeletable(TAttachableFrame& frame);
// A persistent window deleted: its file removed (one that cannot be stays) and journalled.
void FrameDeleted(const TAttachableFrame& frame);

// The status bar's text of an entry: warnings and errors marked.
std::string FormatJournalEntryText(const TJournalEntry& entry);

// The last entries the status bar keeps, the newest last: all of them, the warnings and the
// errors, at most 100 of each.
struct TLastJournalEntries {
    std::deque<TJournalEntry> Events;
    std::deque<TJournalEntry> Warnings;
    std::deque<TJournalEntry> Errors;
    void Add(const TJournalEntry& entry);
    void Clear();
};

}  // namespace varno
