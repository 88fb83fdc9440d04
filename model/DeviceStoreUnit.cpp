#include "model/DeviceStoreUnit.h"

#include <mutex>

#include "core/ExceptionsUnit.h"

namespace varno {

namespace {
std::mutex& FactoryLock() {
    // A local static is built on first use, so the lock and the factory work even when another
    // unit's static initialisation calls in early.
    static std::mutex lock;
    return lock;
}

TDeviceStoreFactory& Factory() {
    static TDeviceStoreFactory factory;
    return factory;
}

// The store of a device made while no factory is installed.
class TNoDeviceStore : public IDeviceStore {
public:
    TSQLiteConnection& FDConnection() override { Raise(); }
    // Callers that ask first get by without a database: TDeviceDownloadSession, for one, opens no
    // transaction when this is false.
    bool Connected() const override { return false; }
    std::shared_ptr<TSQLiteReadPool> ReadPool() override { Raise(); }
    void Initialize() override { Raise(); }
    void OpenAhead() override { Raise(); }
    void ExecuteSQL(const std::string&) override {}
    void Close() override {}
    bool SyncLog() override { return false; }
    void CheckpointWithoutSync() override {}
    bool SyncFile() override { return false; }
    void AddChannelColumn(const TChannel&) override {}
    void AddParameterColumns(const TParameter&) override {}
    void RenameObjectColumns(const TGUID&, const TGUID&) override {}
    bool StorePoll() override { Raise(); }
    bool TimeToWriteToDatabase() override { Raise(); }
    TDateTime NextDatabaseWrite() const override { return FNextDatabaseWrite; }
    // The time is really kept, because TDevice::OnStartPoll sets it whatever store the device has;
    // raising here would stop the start of polling.
    void SetNextDatabaseWrite(TDateTime value) override { FNextDatabaseWrite = value; }
    void WriteToDatabaseRealTime() override { Raise(); }
    void WriteToDatabaseDownload(int64_t, const TFieldDataArray&, int32_t) override { Raise(); }
    std::string SelectStatisticSQL(const std::vector<TParameter*>&, int64_t, int64_t, bool, bool, bool,
                                   bool) const override {
        Raise();
    }
    int64_t FirstStoredTime(int64_t, int64_t) override { Raise(); }
    std::unique_ptr<TStatisticQuery> QueryStatistic(const std::vector<TParameter*>&, int64_t, int64_t, bool,
                                                    bool, bool, bool) override {
        Raise();
    }
    std::unique_ptr<TStatisticCursor> OpenStatisticCursor(const std::vector<TParameter*>&, int64_t,
                                                          int64_t) override {
        Raise();
    }
    TFieldDataArray CalculateInternalCalculatedParametersValues(const TFieldDataArray&) override { Raise(); }
    void RecalculateCalculatedParameters(int64_t, int64_t, const std::function<void(int)>&) override {
        Raise();
    }
    std::unique_ptr<TSQLiteBackup> CreateFDSQLiteBackup() override { Raise(); }
    std::unique_ptr<IDeviceDownloadSession> BeginDownloadSession() override { Raise(); }

private:
    // Being noreturn lets the methods above that have a return type consist of this call alone,
    // without a dummy value.
    [[noreturn]] static void Raise() { throw Exception("No device store installed"); }

    TDateTime FNextDatabaseWrite = 0;
};
}  // namespace

void SetDeviceStoreFactory(TDeviceStoreFactory factory) {
    std::lock_guard lock(FactoryLock());
    Factory() = std::move(factory);
}

// TDevice calls this from its constructor, so the factory receives a device whose derived part and
// later members do not exist yet. It may keep the reference, but must not rely on overrides of the
// derived class.
std::unique_ptr<IDeviceStore> CreateDeviceStore(TDevice& device) {
    TDeviceStoreFactory factory;
    {
        std::lock_guard lock(FactoryLock());
        // The copy lets the factory run after the lock is released, so a slow factory does not
        // hold up other threads, and one that calls back into this unit does not deadlock.
        factory = Factory();
    }
    return factory ? factory(device) : std::make_unique<TNoDeviceStore>();
}

}  // namespace varno
