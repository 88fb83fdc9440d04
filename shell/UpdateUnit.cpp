/*
 * Supplies the steps of a program update: reading the settings, parsing the version file, choosing
 * the package kind, downloading over HTTPS and checking the installer. The downloader runs on its
 * own thread, where Execute drives libcurl and the two static callbacks store data, report
 * progress and stop the transfer. The callbacks leave their reason in FWriteError, which Execute
 * prefers to libcurl's own message. A finished download is still unproven: VerifyInstaller
 * compares it with the announced length and the checksum from ParseVersionInfo.
 */
#include "shell/UpdateUnit.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/UtilsUnit.h"

#ifndef VARNO_UPDATE_BASE_URL
#define VARNO_UPDATE_BASE_URL "https://update.varnoscopia.ru"
#endif

namespace varno {

// 1073741824 bytes. This is a variable, and VerifyInstaller reads it at each call, so a change
// takes effect at once; the downloader has its own limit in FOptions.MaxBytes.
uint64_t GMaxInstallerBytes = uint64_t(1024) * 1024 * 1024;

namespace {

// Returned by reference so that SetPackageMarkerFolder can replace the value. Being a local
// static, it is created on first use and does not depend on the initialization order of other
// units.
std::string& MarkerFolder() {
    static std::string folder = "/usr/etc/varnoscopia/";
    return folder;
}

// A symbolic link is followed to its target; a directory or a missing path gives false.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool StartsWithHTTPS(const std::string& url) {
    return url.size() > 8 && LowerCase(url.substr(0, 8)) == "https://";
}

}  // namespace

void RegisterUpdateStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSInformationIsMissing, "Failed to retrieve information from update file!"},
            {&_RSUpdateOnlyHTTPS, "The update server address must begin with \"https://\": \"%s\"!"},
            {&_RSDownloadTooLarge, "the response exceeds %d bytes"},
            {&_RSDownloadHTTPStatus, "the server answered with status %d"},
            {&_RSInstallerEmpty, "the installer file is empty"},
            {&_RSInstallerLength, "%d bytes received instead of %d"},
            {&_RSInstallerChecksum, "the SHA-256 checksum does not match"},
            {&_RSInstallerUnverifiable, "the server announced neither the installer's length nor its checksum"},
            {&_RSDownloadHostNotFound, "the server's name could not be resolved"},
            {&_RSDownloadNoConnection, "could not connect to the server"},
            {&_RSDownloadTimedOut, "the server did not answer in time"},
            {&_RSDownloadNoSecureConnection, "no secure connection to the server could be established"},
            {&_RSDownloadExchangeFailed, "the exchange with the server failed"},
        });
    });
}

std::string TUpdateSettings::ConfigFile() { return JoinPath(TPaths::ConfigFolder(), "update.ini"); }

TUpdateSettings TUpdateSettings::Load() {
    RegisterUpdateStrings();
    TMemIniFile ini(ConfigFile());
    TUpdateSettings settings;
    settings.BaseURL = Trim(ini.ReadString("Update", "BaseURL", VARNO_UPDATE_BASE_URL));
    while (!settings.BaseURL.empty() && settings.BaseURL.back() == '/') settings.BaseURL.pop_back();
    settings.CAFile = Trim(ini.ReadString("Update", "CAFile", ""));
    if (!StartsWithHTTPS(settings.BaseURL)) throw Exception(Format(_RSUpdateOnlyHTTPS(), settings.BaseURL));
    return settings;
}

TVersionInfo ParseVersionInfo(const std::string& text) {
    RegisterUpdateStrings();
    TMemIniFile ini;
    ini.SetText(text);
    // All three numbers must be present before any is read, so a missing key raises an error
    // instead of being filled in with the fallback values passed below.
    for (const char* key : {"MajorVersion", "MinorVersion", "MicroVersion"})
        if (!ini.ValueExists("VersionInfo", key)) throw Exception(_RSInformationIsMissing());
    TVersionInfo info;
    info.Major = ini.ReadInteger("VersionInfo", "MajorVersion", GMajorVersion);
    info.Minor = ini.ReadInteger("VersionInfo", "MinorVersion", GMinorVersion);
    info.Micro = ini.ReadInteger("VersionInfo", "MicroVersion", GMicroVersion);
    // Lower case matters, because VerifyInstaller compares the text exactly with the lower-case
    // digits of FileSHA256. An empty value means that no checksum was announced.
    info.SHA256Deb = LowerCase(Trim(ini.ReadString("VersionInfo", "SHA256Deb", "")));
    info.SHA256Rpm = LowerCase(Trim(ini.ReadString("VersionInfo", "SHA256Rpm", "")));
    return info;
}

std::string PackageMarkerFolder() { return MarkerFolder(); }
// The delimiter is needed because InstalledPackageKind appends the marker's name directly:
// "/tmp/m" becomes "/tmp/m/", giving "/tmp/m/rpm".
void SetPackageMarkerFolder(const std::string& folder) { MarkerFolder() = IncludeTrailingPathDelimiter(folder); }

TPackageKind InstalledPackageKind() {
    // If both markers exist, rpm wins by being asked first.
    if (IsRegularFile(MarkerFolder() + "rpm")) return TPackageKind::Rpm;
    if (IsRegularFile(MarkerFolder() + "deb")) return TPackageKind::Deb;
    return TPackageKind::None;
}

std::string InstallerFileName(TPackageKind kind, int32_t major, int32_t minor, int32_t micro) {
    // An empty name stands for no known package; callers have to test for it before building an
    // address.
    if (kind == TPackageKind::None) return {};
    return Format(kind == TPackageKind::Deb ? CDebInstallerName : CRpmInstallerName, major, minor, micro);
}

std::string InstallerPath(TPackageKind kind) {
    if (kind == TPackageKind::None) return {};
    return kind == TPackageKind::Deb ? CDebInstallerPath : CRpmInstallerPath;
}

// --- The downloader ---------------------------------------------------------------------------

THTTPDownloaderThread::THTTPDownloaderThread(const std::string& url, TProgress progress, TOptions options)
    : TThread("THTTPDownloaderThread"), FURL(url), FOnProgress(std::move(progress)), FOptions(std::move(options)) {
    RegisterUpdateStrings();
    // Comes last, because Execute may run on the new thread at once and needs the members set and
    // the texts registered.
    Start();
}

THTTPDownloaderThread::~THTTPDownloaderThread() {
    // Terminate makes the callbacks stop the transfer the next time libcurl calls them. The wait
    // must follow here, as the running thread still uses this object's members.
    Terminate();
    WaitFor();
}

// Any result other than the full byte count makes libcurl end the transfer with an error, so
// returning 0 serves both for cancelling and for failure. Cancelling leaves FWriteError empty.
size_t THTTPDownloaderThread::WriteCallback(char* data, size_t size, size_t count, void* self) {
    auto* thread = static_cast<THTTPDownloaderThread*>(self);
    const size_t bytes = size * count;
    if (thread->Terminated()) return 0;
    // Tested before storing: with a limit of 100 bytes and 90 received, a block of 20 is refused
    // whole. This also holds when the server announces no length.
    if (uint64_t(thread->FWorkCount.load()) + bytes > thread->FOptions.MaxBytes) {
        thread->FWriteError = Format(_RSDownloadTooLarge(), int64_t(thread->FOptions.MaxBytes));
        return 0;
    }
    if (thread->FOptions.TargetDescriptor >= 0) {
        // One write may take only part of the block, so the rest is offered again from where it
        // stopped. A call interrupted by a signal is simply repeated.
        for (size_t put = 0; put < bytes;) {
            const ssize_t w = ::write(thread->FOptions.TargetDescriptor, data + put, bytes - put);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                thread->FWriteError = std::strerror(errno);
                return 0;
            }
            put += size_t(w);
        }
    } else {
        thread->FContent.append(data, bytes);
    }
    // Counted only after the whole block is stored, so the count never runs ahead of the data.
    thread->FWorkCount += int64_t(bytes);
    return bytes;
}

// A result other than 0 makes libcurl abort the transfer. Since it is also called while no data
// arrives, a cancellation gets through on a stalled connection.
int THTTPDownloaderThread::ProgressCallback(void* self, int64_t total, int64_t now, int64_t, int64_t) {
    auto* thread = static_cast<THTTPDownloaderThread*>(self);
    if (thread->Terminated()) return 1;
    // Refuses an oversized download as soon as its length is announced, without waiting for
    // WriteCallback to reach the limit. A total of 0 means the length is not known.
    if (total > 0 && uint64_t(total) > thread->FOptions.MaxBytes) {
        thread->FWriteError = Format(_RSDownloadTooLarge(), int64_t(thread->FOptions.MaxBytes));
        return 1;
    }
    // Reported when something changed: the transfer calls this many times a second.
    if (total != thread->FWorkCountMax || now != thread->FReported) {
        thread->FWorkCountMax = total;
        thread->FReported = now;
        if (thread->FOnProgress) thread->FOnProgress(now, total);
    }
    return 0;
}

namespace {

// The failure in the program's language, the library's reason kept in brackets.
std::string TransferFailure(CURLcode code, const std::string& reason) {
    // Codes not listed below keep this general message; the reason in brackets then tells them
    // apart.
    const TResourceString* kind = &_RSDownloadExchangeFailed;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: kind = &_RSDownloadHostNotFound; break;
        case CURLE_COULDNT_CONNECT: kind = &_RSDownloadNoConnection; break;
        case CURLE_OPERATION_TIMEDOUT: kind = &_RSDownloadTimedOut; break;
        // Handshake, certificate and cipher failures share one message, as do an unusable CA file
        // and a missing TLS layer.
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED: kind = &_RSDownloadNoSecureConnection; break;
        default: break;
    }
    return reason.empty() ? LoadResString(*kind) : Format("%s (%s)", LoadResString(*kind), reason);
}

}  // namespace

void THTTPDownloaderThread::Execute() {
    // Checked here too, because the address comes from whoever created the thread and need not
    // have passed through TUpdateSettings::Load.
    if (!StartsWithHTTPS(FURL)) throw Exception(Format(_RSUpdateOnlyHTTPS(), FURL));
    static std::once_flag init;
    // The global set-up has to precede the first handle and is shared by all downloader threads,
    // hence one flag for the process.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw Exception("curl_easy_init failed");
    // Zeroed so that an empty first character afterwards shows that libcurl left no text; the
    // general text for the code is used then.
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, FURL.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are not followed, so a 301 or 302 ends in the status check below as a failure.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    // The first option checks the certificate chain, the second that the certificate was issued
    // for this host name; either alone is not enough.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!FOptions.CAFile.empty()) {
        // The given file and the system's hashed store together.
        curl_easy_setopt(c, CURLOPT_CAINFO, FOptions.CAFile.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    // Keeps libcurl from using signals for its time-outs, which does not go with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, FOptions.ConnectTimeoutSeconds);
    // Gives up when less than 1 byte per second arrives for IdleTimeoutSeconds. No limit is set on
    // the total time, so a slow download that keeps moving may finish.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, FOptions.IdleTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    // Without this libcurl never calls the progress function, and cancelling would have to wait
    // for the next block of data.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    const CURLcode code = curl_easy_perform(c);
    // Stays -1 when the server announces no length, which is the form in which VerifyInstaller
    // expects an unknown one. It is stored before the checks below, so it is set for a failed
    // transfer too.
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    FContentLength = length;
    FWorkCountMax = 0;
    // Progress ends with a report of 0 of 0 on success and failure alike, unless cancelled.
    if (FOnProgress && !Terminated()) FOnProgress(0, 0);
    // Must precede the test of the code: a cancelled transfer also ends with an error from libcurl
    // and would be reported as a failed exchange.
    if (Terminated()) throw EAbort("Cancelled");
    if (code != CURLE_OK) {
        // When a callback refused the data, libcurl knows only that it did; the real cause, such
        // as a full disk, is in FWriteError.
        if (!FWriteError.empty()) throw Exception(FWriteError);
        throw Exception(TransferFailure(code, error[0] ? std::string(error) : std::string(curl_easy_strerror(code))));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // An error page counts as a successful transfer for libcurl, so a 404 gets this far. Its body
    // has already gone to the target, which therefore must not be used after an exception.
    if (status < 200 || status > 299) throw Exception(Format(_RSDownloadHTTPStatus(), int(status)));
}

// --- The installer ----------------------------------------------------------------------------

std::string FileSHA256(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw EFileError(file, std::strerror(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(65536);
    // The last read normally comes up short and ends the loop, yet its bytes still count: 100000
    // bytes are hashed as 65536 and then 34464.
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer.data(), size_t(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static const char* const hex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        // High half first: the byte 0xAF gives "af". The 32 bytes of SHA-256 make 64 characters.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

void VerifyInstaller(const std::string& temporary, int64_t received, int64_t announced,
                     const std::string& expectedSHA256) {
    RegisterUpdateStrings();
    // The cheap checks on numbers come first; the file itself is read only for the checksum at the
    // end.
    if (received <= 0) throw Exception(_RSInstallerEmpty());
    if (uint64_t(received) > GMaxInstallerBytes) throw Exception(Format(_RSDownloadTooLarge(), int64_t(GMaxInstallerBytes)));
    // Without either, a transfer cut short could not be told from a whole one.
    if (announced < 0 && expectedSHA256.empty()) throw Exception(_RSInstallerUnverifiable());
    // A negative length means unknown and is passed over, leaving the checksum to decide. With
    // 1000 announced and 900 received the installer is refused even if no checksum was given.
    if (announced >= 0 && announced != received) throw Exception(Format(_RSInstallerLength(), received, announced));
    if (!expectedSHA256.empty() && FileSHA256(temporary) != expectedSHA256) throw Exception(_RSInstallerChecksum());
}

}  // namespace varno
