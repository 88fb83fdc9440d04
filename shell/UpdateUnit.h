// The update check's non-visual side: the update server's address (update.ini), the version
// description it publishes, the package kind of this installation, and a thread that downloads
// one HTTPS address into memory or into a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/LanguageManagerUnit.h"
#include "core/ThreadUnit.h"

namespace varno {

RESOURCESTRING(_RSInformationIsMissing, "Не удалось получить информацию из файла обновления!");
RESOURCESTRING(_RSUpdateOnlyHTTPS, "Адрес сервера обновлений должен начинаться с \"https://\": \"%s\"!");
RESOURCESTRING(_RSDownloadTooLarge, "размер ответа превышает %d байт");
RESOURCESTRING(_RSDownloadHTTPStatus, "сервер ответил кодом %d");
RESOURCESTRING(_RSInstallerEmpty, "файл инсталлятора пуст");
RESOURCESTRING(_RSInstallerLength, "получено %d байт вместо %d");
RESOURCESTRING(_RSInstallerChecksum, "контрольная сумма SHA-256 не совпадает");
RESOURCESTRING(_RSInstallerUnverifiable, "сервер не сообщил ни длину инсталлятора, ни его контрольную сумму");
// What a failed transfer was, said before the library's own words.
RESOURCESTRING(_RSDownloadHostNotFound, "не удалось найти сервер по имени");
RESOURCESTRING(_RSDownloadNoConnection, "не удалось соединиться с сервером");
RESOURCESTRING(_RSDownloadTimedOut, "сервер не ответил вовремя");
RESOURCESTRING(_RSDownloadNoSecureConnection, "не удалось установить защищённое соединение с сервером");
RESOURCESTRING(_RSDownloadExchangeFailed, "ошибка обмена с сервером");

void RegisterUpdateStrings();

inline constexpr const char* CVersionInfoPath = "/software/kiv/%s/versioninfo.ini";
inline constexpr const char* CChangeLogPath = "/software/kiv/%s/changelog.html";
inline constexpr const char* CDebInstallerPath = "/software/kiv/%s/setup.deb";
inline constexpr const char* CRpmInstallerPath = "/software/kiv/%s/setup.rpm";
inline constexpr const char* CDebInstallerName = "kiv_%d.%d-%d_amd64.deb";
inline constexpr const char* CRpmInstallerName = "kiv-%d.%d-%d.x86_64.rpm";
// What versioninfo.ini and the change log may be at most.
inline constexpr uint64_t CMaxUpdateTextBytes = 1024 * 1024;

// [Update] of <configuration folder>/update.ini: BaseURL (https only; the build's default when
// missing) and CAFile, a certificate file trusted besides the system's store.
struct TUpdateSettings {
    std::string BaseURL;
    std::string CAFile;
    static std::string ConfigFile();
    // Raises when the address is not an https one.
    static TUpdateSettings Load();
};

struct TVersionInfo {
    int32_t Major = 0;
    int32_t Minor = 0;
    int32_t Micro = 0;
    // Lower-case hexadecimal SHA-256 of the packages when the server names them.
    std::string SHA256Deb;
    std::string SHA256Rpm;
};

// Section "VersionInfo" of Text; raises _RSInformationIsMissing without the three keys. A value
// that is not a number reads as the running program's own component.
TVersionInfo ParseVersionInfo(const std::string& text);

enum class TPackageKind { None, Deb, Rpm };
// "/usr/etc/varnoscopia/": the files "deb" and "rpm" there say how the program was installed.
std::string PackageMarkerFolder();
void SetPackageMarkerFolder(const std::string& folder);  // tests
// Rpm when its marker is a file, else deb when its is, else none.
TPackageKind InstalledPackageKind();
std::string InstallerFileName(TPackageKind kind, int32_t major, int32_t minor, int32_t micro);
std::string InstallerPath(TPackageKind kind);

// The largest installer accepted (1 GiB); tests lower it.
extern uint64_t GMaxInstallerBytes;

// One GET of an https address, started at once. Into memory (ContentStream) or, with a target
// file, into that file. Peers are checked against the system's store and the CA file, TLS 1.2
// or newer, redirects are errors, a stalled transfer ends after the idle time. Terminate ends a
// running transfer. A failure is the thread's fatal exception.
class THTTPDownloaderThread : public TThread {
public:
    using TProgress = std::function<void(int64_t received, int64_t expected)>;
    struct TOptions {
        std::string CAFile;
        uint64_t MaxBytes = CMaxUpdateTextBytes;
        // Empty: the body is kept in memory.
        int TargetDescriptor = -1;
        long ConnectTimeoutSeconds = 20;
        long IdleTimeoutSeconds = 60;
    };

    THTTPDownloaderThread(const std::string& url, TProgress progress, TOptions options);
    ~THTTPDownloaderThread() override;

    const std::string& URL() const { return FURL; }
    const std::string& ContentStream() const { return FContent; }
    // The length the server announced, -1 when none.
    int64_t ContentLength() const { return FContentLength; }
    // Bytes received.
    int64_t Received() const { return FWorkCount.load(); }

protected:
    void Execute() override;

private:
    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
    static int ProgressCallback(void* self, int64_t total, int64_t now, int64_t, int64_t);

    std::string FURL;
    TProgress FOnProgress;
    TOptions FOptions;
    std::string FContent;
    std::string FWriteError;
    std::atomic<int64_t> FWorkCount{0};
    int64_t FWorkCountMax = 0;
    int64_t FReported = 0;
    int64_t FContentLength = -1;
};

// The downloaded installer in the open file Temporary (Received bytes, the announced length or
// -1) is accepted: not empty, not beyond GMaxInstallerBytes, as long as announced, and of the
// expected SHA-256 when one is given; with neither a length nor a checksum it is refused. Raises
// with the reason otherwise.
void VerifyInstaller(const std::string& temporary, int64_t received, int64_t announced,
                     const std::string& expectedSHA256);
// Lower-case hexadecimal SHA-256 of a file.
std::string FileSHA256(const std::string& file);

}  // namespace varno
