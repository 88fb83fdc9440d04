/*
 * Checks how a device, its channels and its parameters call the views in their VisualDelegates
 * lists, and how the pointers between the two sides are dropped when either goes away. Recording
 * views write "name:call" into one shared log, so a single comparison covers both which calls were
 * made and their order. Later tests put real frames and a monitoring element in the same lists and
 * watch the list sizes instead. The last test leaves the views aside and looks objects up by GUID.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/PathsUnit.h"
#include "core/ThreadUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TempFolder.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/MonitoringElementUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno::test {
namespace {

// The device is held by pointer so that a test can destroy it midway; FChannel and FParameter
// belong to it and dangle afterwards. Views are locals of the test body and die before the
// fixture's device, so a test must empty the lists or destroy the device before it ends.
class VisualDelegateTest : public TModelTest {
protected:
    void SetUp() override {
        TModelTest::SetUp();
        FDevice = std::make_unique<TTestDevice>();
        FChannel = FDevice->AddChannel("C");
        FParameter = AddParameter<TMeasuredDoubleParameter>(FChannel);
    }
    std::unique_ptr<TTestDevice> FDevice;
    TChannel* FChannel = nullptr;
    TMeasuredDoubleParameter* FParameter = nullptr;
    std::vector<std::string> FLog;
};

TEST_F(VisualDelegateTest, RemoveForeverCallsTheFirstViewUntilTheListIsEmpty) {
    TRecordingView a("a", &FLog), b("b", &FLog), c("c", &FLog);
    FParameter->VisualDelegates = {&a, &b, &c};
    FParameter->SynchronizedRemoveForeverVisualDelegates();
    // Each view appears once, front first, so each call must have taken its view out of the list
    // before the next was picked.
    EXPECT_EQ(FLog, (std::vector<std::string>{"a:RemoveForever", "b:RemoveForever", "c:RemoveForever"}));
    EXPECT_TRUE(FParameter->VisualDelegates.empty());
}

TEST_F(VisualDelegateTest, DestructionDeattachesFromTheLastView) {
    TRecordingView a("a", &FLog), b("b", &FLog);
    FParameter->VisualDelegates = {&a, &b};
    FChannel->VisualDelegates = {&a};
    FDevice->VisualDelegates = {&b};
    FDevice.reset();
    // Read from the bottom of the tree upwards: the parameter's list {a, b} from its end gives b,
    // a; then the channel's a; then the device's b.
    EXPECT_EQ(FLog, (std::vector<std::string>{"b:Deattach", "a:Deattach", "a:Deattach", "b:Deattach"}));
}

TEST_F(VisualDelegateTest, ChannelCallsItsViewsThenItsParameters) {
    TRecordingView channelView("channel", &FLog), parameterView("parameter", &FLog);
    FChannel->VisualDelegates = {&channelView};
    FParameter->VisualDelegates = {&parameterView};
    FChannel->SynchronizedAttachVisualDelegates();
    FChannel->SynchronizedUpdateVisualDelegates();
    FChannel->SynchronizedRemoveForeverVisualDelegates();
    // For each of the three calls the channel's own view comes before the parameter's.
    EXPECT_EQ(FLog, (std::vector<std::string>{"channel:Attach", "parameter:Attach", "channel:Update",
                                              "parameter:Update", "channel:RemoveForever",
                                              "parameter:RemoveForever"}));
    EXPECT_TRUE(FChannel->VisualDelegates.empty());
    EXPECT_TRUE(FParameter->VisualDelegates.empty());
}

TEST_F(VisualDelegateTest, CallsFromAWorkerThreadRunInTheMainThread) {
    // Marks this thread as the one that carries out synchronized calls; it has to be done before
    // the worker makes one.
    TThread::SetMainThread();
    TRecordingView view("v", &FLog);
    FParameter->VisualDelegates = {&view};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        FParameter->SynchronizedUpdateVisualDelegates();
        done = true;
    });
    // The worker's update is run from here by CheckSynchronize, so this thread must keep calling
    // it rather than go straight to join. The flag is set only after the update has returned.
    for (int i = 0; i < 500 && !done; ++i) TThread::CheckSynchronize(10);
    worker.join();
    EXPECT_EQ(FLog, (std::vector<std::string>{"v:Update"}));
    // The view dies at the end of this body, before the device does; left in the list, it would be
    // called by the device's destruction.
    FParameter->VisualDelegates.clear();
}

TEST_F(VisualDelegateTest, ViewsLeaveTheDeviceAndEverythingBelowIt) {
    // Declared before the frames, so it is destroyed after them and is there for as long as they
    // may save their files.
    TPortableFolder folder;
    TDevicesTreeFrame tree(true);
    TGridStatisticFrame grid(true);
    TChartStatisticFrame chart(false);
    TSummaryStatisticFrame summary(false);
    for (IVisualDelegate* view : std::initializer_list<IVisualDelegate*>{&tree, &grid, &chart, &summary}) {
        FDevice->VisualDelegates.push_back(view);
        FChannel->VisualDelegates.push_back(view);
        FParameter->VisualDelegates.push_back(view);
    }
    FParameter->SynchronizedRemoveForeverVisualDelegates();
    EXPECT_TRUE(FParameter->VisualDelegates.empty());
    // Removing the parameter empties only its own list; the four views stay with the channel.
    EXPECT_EQ(FChannel->VisualDelegates.size(), 4u);
    // The grid view and the device tree save their files when an object is deleted.
    EXPECT_TRUE(FileExists(grid.ConfigFile()));
    EXPECT_TRUE(FileExists(tree.ConfigFile()));
    // Gives the parameter a view again, so that the device's destruction below has one to detach
    // at every level.
    FParameter->VisualDelegates = {&chart};
    // Only the device is passed, yet the tree must leave the channel's list as well: both go from
    // 4 views to 3.
    tree.Deattach(FDevice.get());
    EXPECT_EQ(FDevice->VisualDelegates.size(), 3u);
    EXPECT_EQ(FChannel->VisualDelegates.size(), 3u);
    FDevice.reset();  // every remaining view leaves on destruction
}

TEST_F(VisualDelegateTest, MonitoringElementForgetsItsParameter) {
    TTextMonitoringElement element;
    element.SetParameter(FParameter);
    EXPECT_EQ(FParameter->VisualDelegates.size(), 1u);
    FParameter->SynchronizedRemoveForeverVisualDelegates();
    EXPECT_EQ(element.Parameter(), nullptr);
    // Attached a second time to cover the other way of losing a parameter: destruction of the
    // device instead of RemoveForever. Both must leave the element with a null pointer.
    element.SetParameter(FParameter);
    FDevice.reset();
    EXPECT_EQ(element.Parameter(), nullptr);
    {
        TTestDevice device;
        auto* p = AddParameter<TMeasuredIntegerParameter>(device.AddChannel("x"));
        TTextMonitoringElement shortLived;
        shortLived.SetParameter(p);
    }  // the element leaves the list before the device goes
}

TEST_F(VisualDelegateTest, DeviceLookups) {
    FParameter->Thresholds.push_back(FParameter->CreateThreshold());
    TThreshold* threshold = FParameter->Thresholds[0].get();
    EXPECT_EQ(FDevice->FindObject(FDevice->GUID), FDevice.get());
    EXPECT_EQ(FDevice->FindObject(FChannel->GUID()), FChannel);
    EXPECT_EQ(FDevice->FindObject(FParameter->GUID()), FParameter);
    // FindObject covers the device, its channels and its parameters; a threshold is found only
    // through FindThreshold.
    EXPECT_EQ(FDevice->FindObject(threshold->GUID()), nullptr);
    EXPECT_EQ(FDevice->FindThreshold(threshold->GUID()), threshold);
    EXPECT_TRUE(FDevice->IsChild(FParameter));
    EXPECT_TRUE(FDevice->IsChild(FChannel));
    // A device does not count as its own child.
    EXPECT_FALSE(FDevice->IsChild(FDevice.get()));
    EXPECT_EQ(FDevice->MeasuredParameters().size(), 1u);
    EXPECT_TRUE(FDevice->CalculatedParameters().empty());
    FDevice->Name = "Dev";
    FDevice->TechNumber = "00000001";
    EXPECT_EQ(FDevice->NameAndTechNumber(), "Dev [00000001]");
}

}  // namespace
}  // namespace varno::test
