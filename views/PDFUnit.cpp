/*
 * Builds PDF documents through libhpdf and turns them into byte strings. Library errors reach a C
 * callback that stores the first code, and the C++ side throws it at its next check. A font name
 * goes through PDFFontFile to a path, which LoadFont embeds and primes; a PNG becomes a one-page
 * document instead. The system font settings and the fontconfig answers are shared by the whole
 * process under one lock. StartTextExport has to run before LoadFont, since it registers the UTF-8
 * encoding that LoadFont asks for.
 */
#include "views/PDFUnit.h"

#include <hpdf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "views/ImagesDataModuleUnit.h"
#include "views/TableExportUnit.h"

namespace varno {

void RegisterPictureFilterStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSJPGFilesFilter, "JPG image files|*.jpg"},
            {&_RSPNGFilesFileter, "PNG image files|*.png"},
        });
    });
}

void RegisterPDFStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSPDFFontNotFound, "Font \"%s\" (%s) for the PDF document not found. Looked in: %s"},
            {&_RSPDFRowsCut, "The document holds the first %d rows of the period, not the rest."},
            {&_RSPDFWholePeriod, "The whole period is exported as TXT or CSV."},
        });
    });
}

namespace {

// Records the first error; the caller raises it after the call (see TPDFDocument).
void ErrorHandler(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void* userData) {
    auto* document = static_cast<TPDFDocument*>(userData);
    // Later errors are often consequences of the first, so they must not overwrite it.
    if (document && document->ErrorNumber == 0) {
        document->ErrorNumber = errorNo;
        document->DetailNumber = detailNo;
    }
}

// Both codes are printed in hexadecimal: 4096 and 2 give "LibHaru exception (0x1000/0x2)".
[[noreturn]] void RaiseLibHaru(unsigned long errorNo, unsigned long detailNo) {
    throw Exception(Format("LibHaru exception (0x%x/0x%x)", errorNo, detailNo));
}

// Components before composites: the library marks a composite glyph's parts as used but not
// the parts' own parts, and later skips glyphs that are already marked.
constexpr char CGlyphPrimer[] =
    "ıȷ¨˘´`ˆ˜˙˚¸˛ˇ¯abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    "абвгдежзиклмнопрстуфхцчшщъыьэюяАБВГДЕЖЗИКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯіІєЄґҐёЁйЙїЇўЎ";

}  // namespace

// PDFFontFile appends the file name directly, so the result has to end in a slash.
std::string PDFFontsFolder() {
    return TPaths::Portable() ? TPaths::ExecutableFolder() : std::string("/usr/share/fonts/varnoscopia/");
}

namespace {

// Each of our font files is a DejaVu face under another name.
struct TPDFFace {
    const char* FileName;
    const char* SystemFile;  // its name in fonts-dejavu-core
    const char* Pattern;     // fontconfig's name of the face
};
// FileName is the lookup key of PDFFontFile. SystemFile is compared with fontconfig's answer
// exactly, case included. A font without a row here is looked for in PDFFontsFolder() alone.
constexpr TPDFFace CPDFFaces[] = {
    {CPDFTextFont, "DejaVuSans.ttf", "DejaVu Sans:style=Book"},
    {CPDFCaptionFont, "DejaVuSans-Bold.ttf", "DejaVu Sans:style=Bold"},
    {CPDFRowFont, "DejaVuSansMono.ttf", "DejaVu Sans Mono:style=Book"},
    {CPDFHeaderFont, "DejaVuSansMono-Bold.ttf", "DejaVu Sans Mono:style=Bold"},
};

// Guards the two variables below. PDFFontFile holds it while fc-match runs, so other threads that
// need a system font wait for that run.
std::mutex GSystemFontsLock;
TPDFSystemFonts GSystemFonts;
std::map<std::string, std::string> GFontconfigFiles;  // pattern -> file, once found

// stat follows symbolic links, so a link to a regular file counts; a folder or a dangling link
// does not. The contents are not examined.
bool IsFontFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// fc-match's file for the pattern, or empty; run without a shell, bounded in time and output.
std::string FontconfigFile(const std::string& pattern) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 has no close-on-exec flag, so fc-match keeps its output while the
    // original pipe ends close at exec. Once the parent closes its own write end, the read below
    // sees end of file when the child is done.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The format has no line break, so the output can be used as a path without trimming.
    std::string format = "%{file}";
    const char* argv[] = {"fc-match", "-f", format.c_str(), pattern.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "fc-match", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string out;
    // A non-zero result means there is no child to read, kill or reap; the empty string then tells
    // the caller that nothing was found.
    if (spawned == 0) {
        // The five seconds cover the whole answer, not each read: if the first bytes come after 3
        // s, the next poll waits at most 2 s. The steady clock keeps changes of the system time
        // out of this.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buffer[1024];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
            pollfd fd{pipeEnds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, int(left.count())) <= 0) {
                ::kill(pid, SIGKILL);
                // A partial path could name some other file, so a timeout returns nothing at all.
                out.clear();
                break;
            }
            const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (n <= 0 || out.size() > 4096) break;
            out.append(buffer, size_t(n));
        }
        // Where SIGCHLD is ignored the system has reaped it already.
        ::waitpid(pid, nullptr, 0);
    }
    ::close(pipeEnds[0]);
    return out;
}

}  // namespace

void SetPDFSystemFonts(const TPDFSystemFonts& fonts) {
    std::lock_guard lock(GSystemFontsLock);
    GSystemFonts = fonts;
    // The cached answers belong to the former settings and must not outlive them.
    GFontconfigFiles.clear();
}

// Returns the first hit in a fixed order and collects each place tried for the error text. For
// "dejavusans.ttf" that is PDFFontsFolder(), then DejaVuSans.ttf in each system folder, then
// fc-match with "DejaVu Sans:style=Book".
std::string PDFFontFile(const std::string& fileName) {
    const std::string own = PDFFontsFolder() + fileName;
    if (IsFontFile(own)) return own;
    std::vector<std::string> looked{own};
    const TPDFFace* face = nullptr;
    for (const TPDFFace& f : CPDFFaces)
        if (fileName == f.FileName) face = &f;
    if (face) {
        std::lock_guard lock(GSystemFontsLock);
        for (const std::string& folder : GSystemFonts.Folders) {
            const std::string path = folder + face->SystemFile;
            if (IsFontFile(path)) return path;
            looked.push_back(path);
        }
        if (GSystemFonts.AskFontconfig) {
            // The index operator adds an empty entry for a new pattern. Empty means "not found
            // yet", so a failed search is repeated at the next call, while a found path is reused
            // without starting fc-match again.
            std::string& found = GFontconfigFiles[face->Pattern];
            if (found.empty()) {
                // Another face stands in for a missing one; only the same face has every letter.
                const std::string file = FontconfigFile(face->Pattern);
                // fc-match answers with the nearest face it has. If it returns
                // ".../DejaVuSans.ttf" for the mono pattern, the name after the last slash differs
                // from DejaVuSansMono.ttf and the answer is dropped.
                const size_t slash = file.rfind('/');
                if (slash != std::string::npos && file.substr(slash + 1) == face->SystemFile && IsFontFile(file))
                    found = file;
            }
            if (!found.empty()) return found;
            looked.push_back(Format("fc-match \"%s\"", face->Pattern));
        }
    }
    RegisterPDFStrings();
    std::string where;
    for (const std::string& path : looked) where += (where.empty() ? "" : ", ") + path;
    throw Exception(Format(_RSPDFFontNotFound(), fileName, face ? face->SystemFile : fileName.c_str(), where));
}

// The library keeps the address of this object for the handler, which is why the class cannot be
// copied. ErrorNumber and DetailNumber are declared before FHandle, so they are already zero when
// HPDF_New runs; declared after it, their initialisation would wipe an error reported during that
// call.
TPDFDocument::TPDFDocument() : FHandle(HPDF_New(ErrorHandler, this)) {
    if (!FHandle) RaiseLibHaru(HPDF_FAILD_TO_ALLOC_MEM, 0);
}

TPDFDocument::~TPDFDocument() { HPDF_Free(FHandle); }

// Nothing is reset here: after one failure each later Check throws the same codes again, so a
// document with an error cannot be carried on by accident.
void TPDFDocument::Check() const {
    if (ErrorNumber != 0) RaiseLibHaru(ErrorNumber, DetailNumber);
}

void TPDFDocument::StartTextExport() {
    HPDF_SetCompressionMode(FHandle, HPDF_COMP_ALL);
    // The name "UTF-8" is unknown to the library until this call, so it must precede the choice of
    // encoder.
    HPDF_UseUTFEncodings(FHandle);
    HPDF_SetCurrentEncoder(FHandle, "UTF-8");
    Check();
}

TPDFFontHandle TPDFDocument::LoadFont(const std::string& fileName) {
    const std::string path = PDFFontFile(fileName);
    const char* name = HPDF_LoadTTFontFromFile(FHandle, path.c_str(), HPDF_TRUE);
    Check();
    // Covers a null name with no recorded error, which Check would let pass.
    if (!name) RaiseLibHaru(HPDF_TTF_INVALID_FOMAT, 0);
    HPDF_Font font = HPDF_GetFont(FHandle, name, "UTF-8");
    Check();
    // The width itself is not wanted: measuring marks the glyphs as used, in the order of
    // CGlyphPrimer. The length is in bytes, and the 1 taken off is the terminating zero.
    HPDF_Font_TextWidth(font, reinterpret_cast<const HPDF_BYTE*>(CGlyphPrimer), sizeof CGlyphPrimer - 1);
    Check();
    return font;
}

TPDFDocumentHandle CreatePDFFromPNG(const std::string& png) {
    // The error handler needs an object that outlives the document: the handle is handed over
    // to the caller, so errors are caught through a holder that lives only for this build.
    struct TBuild {
        unsigned long ErrorNumber = 0;
        unsigned long DetailNumber = 0;
    } build;
    // The lambda captures nothing, so it converts to the plain function pointer the C library
    // expects; build arrives through userData.
    auto handler = [](HPDF_STATUS errorNo, HPDF_STATUS detailNo, void* userData) {
        auto* b = static_cast<TBuild*>(userData);
        if (b->ErrorNumber == 0) {
            b->ErrorNumber = errorNo;
            b->DetailNumber = detailNo;
        }
    };
    HPDF_Doc pdf = HPDF_New(handler, &build);
    if (!pdf) RaiseLibHaru(HPDF_FAILD_TO_ALLOC_MEM, 0);
    // The handle has no owner inside this function, so it is freed before the throw. The codes
    // live in build and survive that.
    auto check = [&] {
        if (build.ErrorNumber == 0) return;
        HPDF_Free(pdf);
        RaiseLibHaru(build.ErrorNumber, build.DetailNumber);
    };
    HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    HPDF_Page page = HPDF_AddPage(pdf);
    check();
    HPDF_Image image = HPDF_LoadPngImageFromMem(pdf, reinterpret_cast<const HPDF_BYTE*>(png.data()),
                                                HPDF_UINT(png.size()));
    check();
    const HPDF_UINT width = HPDF_Image_GetWidth(image);
    const HPDF_UINT height = HPDF_Image_GetHeight(image);
    // One pixel becomes one PDF unit of 1/72 inch: an image of 720 x 360 pixels gives a page of 10
    // x 5 inches.
    HPDF_Page_SetWidth(page, HPDF_REAL(width));
    HPDF_Page_SetHeight(page, HPDF_REAL(height));
    HPDF_Page_DrawImage(page, image, 0, 0, HPDF_REAL(width), HPDF_REAL(height));
    check();
    // From here on errors go nowhere: the document belongs to the caller.
    HPDF_SetErrorHandler(pdf, nullptr);
    return pdf;
}

std::string ConvertPNGToPDF(const std::string& png) {
    HPDF_Doc pdf = CreatePDFFromPNG(png);
    try {
        std::string result = SavePDFToMemoryStream(pdf);
        HPDF_Free(pdf);
        return result;
    } catch (...) {
        HPDF_Free(pdf);
        throw;
    }
}

std::string SavePDFToMemoryStream(TPDFDocumentHandle pdf) {
    std::string stream;
    // The codes come from the document itself, because one made by CreatePDFFromPNG no longer has
    // a handler that records them.
    if (HPDF_SaveToStream(pdf) != HPDF_OK) RaiseLibHaru(HPDF_GetError(pdf), HPDF_GetErrorDetail(pdf));
    HPDF_ResetStream(pdf);
    HPDF_BYTE buffer[4096];
    for (;;) {
        // The size goes in as the room in the buffer and comes back as the bytes read, so it is
        // set anew each time. A file of 10000 bytes arrives as 4096, 4096 and 1808, then 0 ends
        // the loop.
        HPDF_UINT32 size = sizeof buffer;
        HPDF_ReadFromStream(pdf, buffer, &size);
        if (size == 0) break;
        stream.append(reinterpret_cast<const char*>(buffer), size);
    }
    // The end of the stream is reported as an error of the read; it is none.
    HPDF_ResetError(pdf);
    return stream;
}

float DrawPDFLogo(TPDFDocument& pdf, TPDFPageHandle page, float pageWidth, float pageHeight) {
    if (!ImagesDataModule || ImagesDataModule->CommonImageList.Count() < 2) return 0;
    const TImageListItem& logo = ImagesDataModule->CommonImageList.Item(1);
    HPDF_Image image = HPDF_LoadPngImageFromMem(pdf, reinterpret_cast<const HPDF_BYTE*>(logo.PNG.data()),
                                                HPDF_UINT(logo.PNG.size()));
    pdf.Check();
    const HPDF_REAL width = HPDF_REAL(HPDF_Image_GetWidth(image));
    const HPDF_REAL height = HPDF_REAL(HPDF_Image_GetHeight(image));
    // PDF coordinates start at the bottom left. On a page of 595 x 842 a logo of 100 x 40 is
    // placed at x = 471, y = 778.
    HPDF_Page_DrawImage(page, image, pageWidth - width - 24, pageHeight - height - 24, width, height);
    pdf.Check();
    return height;
}

std::vector<std::string> PDFRowsCutLines(int maxRows) {
    RegisterPDFStrings();
    return {Format(_RSPDFRowsCut(), maxRows), _RSPDFWholePeriod()};
}

std::string PDFLine(std::string_view text) {
    // Far past any page's edge; the library refuses strings over 65 535 bytes.
    constexpr size_t CPDFMaxLineLength = 4000;
    // Line breaks are replaced first, so the cut counts the text as it will be drawn. At up to 4
    // bytes for a code point, 4000 of them take at most 16000 bytes, well under the library's
    // limit.
    return Utf8Left(ExportLineText(text), CPDFMaxLineLength);
}

}  // namespace varno
