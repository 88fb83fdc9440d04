// The look-ups by GUID of the device list windows against a plain search over every tree, with
// thousands of devices in three windows, through moves, a deleted window, a restore and a removal.
#include <gtest/gtest.h>

#include "core/StringsUnit.h"
#include "model/DeviceJSONUnit.h"
#include "model/ThresholdUnit.h"
#include "tests/services/ServicesTestSupport.h"

namespace varno::test {
namespace {

constexpr int CDevices = 2000;

class DevicesTreeIndexTest : public TServicesTest {
protected:
    void SetUp() override {
        TServicesTest::SetUp();
        for (int i = 0; i < CDevices; ++i) {
            auto* device = AddDevice(Format("{D%07X-0000-4000-8000-000000000001}", i), Format("Прибор %d", i),
                                     Format("%08d", i));
            TChannel* channel = device->AddChannel("Канал");
            TParameter* parameter = device->AddDouble(channel, "Температура", 1);
            parameter->Thresholds.push_back(parameter->CreateThreshold());
            FDevices.push_back(device);
        }
        FNorth = AddWindow("Север");
        FSouth = AddWindow("Юг");
        FShared = AddWindow("Общий");
        for (int i = 0; i < CDevices; ++i) (i < CDevices / 2 ? FNorth : FSouth)->Attach(FDevices[size_t(i)]);
        // One device in two windows: the first window in creation order names it.
        FShared->Attach(FDevices[7]);
        FShared->Attach(FDevices[1500]);
    }

    // The windows whose trees hold a node of the GUID, by walking every node of every window.
    static std::vector<TDevicesTreeFrame*> PlainSearch(const TGUID& guid) {
        std::vector<TDevicesTreeFrame*> frames;
        for (TDevicesTreeFrame* frame : DevicesTreeFrames())
            if (frame->FindNode(guid, &frame->AllDevicesNode())) frames.push_back(frame);
        return frames;
    }

    // Every look-up of every device, channel, parameter and threshold agrees with the plain search.
    void ExpectLookupsAgree() {
        for (TServedDevice* device : FDevices) {
            const TChannel* channel = device->Channels[0].get();
            const TParameter* parameter = channel->Parameters[0].get();
            const TThreshold* threshold = parameter->Thresholds[0].get();
            const auto expected = PlainSearch(device->GUID);
            ASSERT_EQ(DevicesTreeFramesOf(device->GUID), expected) << device->Name;
            EXPECT_EQ(DevicesTreeFramesOf(channel->GUID()), PlainSearch(channel->GUID())) << device->Name;
            EXPECT_EQ(DevicesTreeFramesOf(parameter->GUID()), PlainSearch(parameter->GUID())) << device->Name;
            // A threshold is found at its parameter's node.
            EXPECT_EQ(DevicesTreeFramesOf(threshold->GUID()), PlainSearch(parameter->GUID())) << device->Name;
            for (TDevicesTreeFrame* frame : expected) {
                const TTreeNode* node = frame->FindNode(parameter->GUID(), &frame->AllDevicesNode());
                EXPECT_EQ(frame->FindNode(parameter), node);
                EXPECT_EQ(frame->FindNode(threshold->GUID()), node);
            }
            EXPECT_EQ(FindDevicesTreeFrameOfDevice(device), expected.empty() ? nullptr : expected.front());
            const std::string document = FullJSON(*device);
            if (expected.empty()) {
                EXPECT_EQ(document.find("devicesTreeName"), std::string::npos) << device->Name;
            } else {
                const std::string names = Format("\"devicesTreeName\":\"%s\",\"devicesTreeID\":%u",
                                                 expected.front()->Caption(), JSONObjectID(expected.front()->GUID()));
                EXPECT_NE(document.find(names), std::string::npos) << device->Name << ": " << document;
            }
        }
    }

    std::vector<TServedDevice*> FDevices;
    TDevicesTreeFrame* FNorth = nullptr;
    TDevicesTreeFrame* FSouth = nullptr;
    TDevicesTreeFrame* FShared = nullptr;
};

TEST_F(DevicesTreeIndexTest, LookupsFollowMovesDeletionRestoreAndRemoval) {
    ExpectLookupsAgree();
    EXPECT_EQ(DevicesTreeFramesOf(FDevices[7]->GUID), (std::vector<TDevicesTreeFrame*>{FNorth, FShared}));
    EXPECT_EQ(DevicesTreeNodesOf(FDevices[7]->GUID).size(), 2u);

    // Moves between windows, both ways, and into the window that already shows it.
    for (int i : {10, 11, 1999}) {
        TServedDevice* device = FDevices[size_t(i)];
        TDevicesTreeFrame* from = i < CDevices / 2 ? FNorth : FSouth;
        TDevicesTreeFrame* to = from == FNorth ? FSouth : FNorth;
        from->Deattach(device);
        to->Attach(device);
    }
    FSouth->Deattach(FDevices[1500]);
    ExpectLookupsAgree();
    EXPECT_EQ(DevicesTreeFramesOf(FDevices[1500]->GUID), std::vector<TDevicesTreeFrame*>{FShared});

    // Thresholds that come and go are found once the parameter is updated.
    TParameter* parameter = FDevices[3]->Channels[0]->Parameters[0].get();
    const TGUID dropped = parameter->Thresholds[0]->GUID();
    parameter->Thresholds.clear();
    parameter->Thresholds.push_back(parameter->CreateThreshold());
    FNorth->Update(parameter);
    EXPECT_TRUE(DevicesTreeFramesOf(dropped).empty());
    ExpectLookupsAgree();

    // A deleted window takes its look-ups with it.
    for (TDevicesTreeFrame* frame : DevicesTreeFrames()) frame->SaveDevicesTree();
    for (TDevice* device : FShared->AttachedDevices()) FShared->Deattach(device);
    ASSERT_TRUE(TApplicationFrames::GetInstance().Free(FShared));
    FShared = nullptr;
    EXPECT_TRUE(DevicesTreeFramesOf(FDevices[1500]->GUID).empty());
    ExpectLookupsAgree();

    // Restored from the window files as at start-up: the deleted window's file is still there.
    TApplicationFrames::GetInstance().Clear();
    for (TServedDevice* device : FDevices) EXPECT_TRUE(DevicesTreeFramesOf(device->GUID).empty());
    RestoreDevicesTreeFrames();
    ASSERT_EQ(DevicesTreeFrames().size(), 3u);
    ExpectLookupsAgree();

    // Removed for good from every window that shows it.
    TServedDevice* removed = FDevices[7];
    for (TDevicesTreeFrame* frame : DevicesTreeFramesOf(removed->GUID)) frame->RemoveForever(removed);
    EXPECT_TRUE(DevicesTreeFramesOf(removed->GUID).empty());
    EXPECT_TRUE(DevicesTreeFramesOf(removed->Channels[0]->GUID()).empty());
    ExpectLookupsAgree();
}

}  // namespace
}  // namespace varno::test
