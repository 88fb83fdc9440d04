// Whatever a peer sends a remote device: the first line is the answer to a poll, the rest are
// archive rows. Polling builds, copies or rejects without a crash; the rows are stored or
// skipped. No value text reaches a statement: a statement that fails, or a table that is gone
// afterwards, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/ExceptionsUnit.h"
#include "storage/SQLiteUnit.h"
#include "core/PathsUnit.h"
#include "model/DeviceKivRemoteUnit.h"
#include "model/ModelStartupUnit.h"

namespace {

using namespace varno;

class TFuzzTerminal : public TCommunicationTerminal, public ICommunicationTerminalKivEthernet {
public:
    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;
    void Save(TCustomIniFile& ini, const std::string& section) override { TCommunicationTerminal::Save(ini, section); }
    void Load(TCustomIniFile& ini, const std::string& section) override { TCommunicationTerminal::Load(ini, section); }
    bool Ping(std::string& answer) override { return Data(answer, "ping"); }
    bool List(std::string& answer) override { return Data(answer, "list"); }
    bool Data(std::string& answer, const std::string&) override {
        answer = Answer;
        return true;
    }
    bool Archive(int64_t, int64_t, std::vector<std::string>& lines, const TProgressProcedure&) override {
        lines = Rows;
        return true;
    }
    std::string Answer;
    std::vector<std::string> Rows;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    static const bool ready = [] {
        const auto folder = std::filesystem::temp_directory_path() / ("fuzz_remote_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        TPaths::SetPortable(true);
        TPaths::SetExecutableFolderOverride(folder.string() + "/");
        RegisterModelUnits();
        RegisterDeviceKivRemoteClasses();
        return true;
    }();
    (void)ready;
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto terminal = std::make_shared<TFuzzTerminal>();
    size_t start = 0;
    for (size_t end; (end = input.find('\n', start)) != std::string::npos; start = end + 1) {
        if (terminal->Answer.empty() && start == 0)
            terminal->Answer = input.substr(0, end);
        else
            terminal->Rows.push_back(input.substr(start, end - start));
    }
    if (start == 0) terminal->Answer = input;
    auto device = TDevice::Create<TDeviceKivRemote>();
    device->GUID = StringToGUID("{0F0F0F0F-0000-4000-8000-000000000001}");
    std::filesystem::remove(device->DatabaseFile());
    device->InitializeDatabase();
    device->CommunicationTerminal = terminal;
    for (int poll = 0; poll < 2; ++poll) {
        try {
            device->ReadDevice();
        } catch (const std::exception&) {
            // The poll cycle journals what escapes a poll.
        }
    }
    std::vector<std::string> rows;
    try {
        if (device->DownloadRemoteStatistic(0, 1, rows, nullptr)) device->ParseRemoteStatistic(rows, nullptr);
    } catch (const ESQLiteError&) {
        std::abort();
    }
    if (!device->Store().FDConnection().TableExists("STATISTIC")) std::abort();
    return 0;
}
