// The journal view's text, CSV and HTML exports of events whose message, source and user are
// arbitrary bytes: every export must finish, the text export must be valid UTF-8 with one line
// per event, and no message may open an HTML tag.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/CoreStartupUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "model/ModelStartupUnit.h"
#include "storage/JournalUnit.h"
#include "views/JournalFrameUnit.h"

namespace {

constexpr int64_t CT0 = 1704096000000;

sqlite3* Setup() {
    using namespace varno;
    InitializeCoreUnits();
    RegisterModelUnits();
    RegisterJournalStrings();
    RegisterJournalFrameStrings();
    char folder[] = "/tmp/fuzz_journal_view_XXXXXX";
    const std::string path = ::mkdtemp(folder);
    TPaths::SetExecutableFolderOverride(path + "/");
    TPaths::SetPortable(true);
    {
        TJournal journal;
        journal.InitializeJournal();
    }
    sqlite3* db = nullptr;
    sqlite3_open(TJournal::DatabaseFile().c_str(), &db);
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    static sqlite3* db = Setup();
    sqlite3_exec(db, "DELETE FROM [Events]", nullptr, nullptr, nullptr);
    // The input split at 0xFF bytes: each piece is one event's message; the first two bytes
    // choose the severity and whether the message also stands for the source and the user.
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces = SplitString(input, '\xFF');
    if (pieces.size() > 64) pieces.resize(64);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO [Events] ([DateTime],[Severity],[Source],[User],[Text]) VALUES (?,?,?,?,?)", -1,
                       &insert, nullptr);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& text = pieces[i];
        const int severity = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 4;
        const bool asSource = text.size() > 1 && text[1] & 1;
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, CT0 + int64_t(i) * 1000);
        sqlite3_bind_int(insert, 2, severity);
        sqlite3_bind_text(insert, 3, asSource ? text.data() : "", asSource ? int(text.size()) : 0, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, asSource ? text.data() : "", asSource ? int(text.size()) : 0, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, text.data(), int(text.size()), SQLITE_STATIC);
        sqlite3_step(insert);
    }
    sqlite3_finalize(insert);

    TJournalFrame frame(false);
    frame.TextFilter = pieces.size() > 1 ? Utf8Encode(Utf8Decode(pieces[1].substr(0, 3))) : std::string();
    frame.UpdateJournalFromAutoreport(UnixMsToDateTime(CT0), UnixMsToDateTime(CT0 + 100000));
    std::string txt, csv;
    std::vector<std::string> html;
    frame.SaveJournalTXT(txt, nullptr);
    frame.SaveJournalCSV(csv, nullptr);
    frame.ExportJournalHTMForWebInterface(html);
    if (!IsValidUtf8(txt)) std::abort();
    size_t lines = 0;
    for (char c : txt) lines += c == '\n';
    // Caption, header lines, three empty lines, the column header and one line per event.
    const size_t headerLines = SplitString(frame.ExportHeader(nullptr), '\n').size();
    if (lines != 1 + headerLines + 2 + 1 + size_t(frame.RowCount())) std::abort();
    if (html.size() != size_t(frame.RowCount()) + 9) std::abort();
    for (size_t i = 7; i + 2 < html.size(); ++i)
        for (size_t p = html[i].find('<'); p != std::string::npos; p = html[i].find('<', p + 1))
            if (html[i].compare(p, 4, "<td>") && html[i].compare(p, 5, "</td>") && html[i].compare(p, 4, "<tr>") &&
                html[i].compare(p, 5, "</tr>"))
                std::abort();
    return 0;
}
