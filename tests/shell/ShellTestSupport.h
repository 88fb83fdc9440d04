// The service tests' set-up with a running journal whose handed-over entries are collected.
#pragma once

#include <vector>

#include "tests/services/ServicesTestSupport.h"
#include "tests/storage/JournalTestSupport.h"

namespace varno::test {

class TJournalledServicesTest : public TServicesTest {
protected:
    void SetUp() override {
        TServicesTest::SetUp();
        GJournal = std::make_unique<TJournal>();
        GJournal->SetJournalEventCallback([this](const TJournalEntry& entry) { FEntries.push_back(entry); });
        GJournal->InitializeJournal();
    }
    void TearDown() override {
        TApplicationFrames::GetInstance().Clear();
        GDevices.reset();
        GJournal.reset();
        TThread::CheckSynchronize(0);
        TServicesTest::TearDown();
    }
    // Waits, pumping the main-thread queue, for Count entries.
    bool WaitEntries(size_t count) {
        return PumpUntil([&] { return FEntries.size() >= count; });
    }

    std::vector<TJournalEntry> FEntries;
};

}  // namespace varno::test
