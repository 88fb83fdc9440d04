// The device list window without widgets: its tree, node texts and icons, delegate duties,
// window file, restore at start-up and the window for devices that no window shows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/StringsUnit.h"
#include "model/ThresholdUnit.h"
#include "tests/services/ServicesTestSupport.h"

namespace varno::test {
namespace {

namespace Img = DevicesTreeImages;

// Each test starts with one device and one empty window. Attached, the device gives six nodes
// under the root: itself, channel 1 with one parameter, channel 2 with two.
class DevicesTreeFrameTest : public TServicesTest {
protected:
    void SetUp() override {
        TServicesTest::SetUp();
        // The GUID is fixed because a test below writes it literally into a window file.
        FDevice = AddDevice("{D0000001-0000-4000-8000-000000000001}", "Термогигрометр", "00000042");
        FChannel1 = FDevice->AddChannel("Канал 1");
        FTemperature = FDevice->AddDouble(FChannel1, "Температура", 1);
        FTemperature->Symbol = "T";
        FChannel2 = FDevice->AddChannel("Канал 2");
        FCounter = FDevice->AddInteger(FChannel2, "Счёт");
        FCounter2 = FDevice->AddInteger(FChannel2, "Счёт 2");
        FWindow = AddWindow("Цех");
    }

    // Texts of the nodes in pre-order, one level of indentation per depth.
    static std::vector<std::string> Outline(const TTreeNode& node, int depth = 0) {
        // The walk starts at the children, so the text of the node passed in is left out. A
        // parameter lies at depth 2 below the root and gets four spaces.
        std::vector<std::string> lines;
        for (int i = 0; i < node.Count(); ++i) {
            lines.push_back(std::string(size_t(depth) * 2, ' ') + node.Items(i)->Text);
            for (auto& line : Outline(*node.Items(i), depth + 1)) lines.push_back(line);
        }
        return lines;
    }
    static bool Holds(const std::vector<IVisualDelegate*>& list, IVisualDelegate* view) {
        // Exactly one entry is required, so a window that registers itself twice fails the check
        // just as one that never registered.
        return std::count(list.begin(), list.end(), view) == 1;
    }

    // Borrowed pointers that the fixture does not delete. After TApplicationFrames frees or clears
    // the windows, FWindow must not be used again.
    TServedDevice* FDevice = nullptr;
    TChannel* FChannel1 = nullptr;
    TChannel* FChannel2 = nullptr;
    TMeasuredDoubleParameter* FTemperature = nullptr;
    TMeasuredIntegerParameter* FCounter = nullptr;
    TMeasuredIntegerParameter* FCounter2 = nullptr;
    TDevicesTreeFrame* FWindow = nullptr;
};

TEST_F(DevicesTreeFrameTest, ANewWindowIsEmptyWithItsRootAndCaption) {
    TDevicesTreeFrame window(false);
    EXPECT_EQ(window.Caption(), "Список устройств");
    EXPECT_EQ(window.AllDevicesNode().Text, "Все приборы");
    EXPECT_EQ(window.AllDevicesNode().ImageIndex, Img::DevicesTree);
    EXPECT_TRUE(window.AllDevicesNode().IsExpanded);
    EXPECT_EQ(window.AllDevicesNode().Count(), 0);
    // Window files are placed below the fixture's folder, so the files that the tests save and
    // restore stay within it.
    EXPECT_EQ(TDevicesTreeFrame::ConfigDirectory(), FFolder.Path() + "/varnoscopia/devicestrees");
}

TEST_F(DevicesTreeFrameTest, AttachShowsTheDeviceOnceAndCompletesWhatIsMissing) {
    FWindow->Attach(FDevice);
    // The repeated call has to find the existing node; a second one would make the root's count 2.
    FWindow->Attach(FDevice);
    const TTreeNode& root = FWindow->AllDevicesNode();
    ASSERT_EQ(root.Count(), 1);
    const TTreeNode* deviceNode = root.Items(0);
    EXPECT_EQ(deviceNode->TagObject, FDevice);
    EXPECT_EQ(deviceNode->PopupMenu, TTreeNode::TPopupMenu::Device);
    ASSERT_EQ(deviceNode->Count(), 2);
    EXPECT_EQ(deviceNode->Items(1)->TagObject, FChannel2);
    EXPECT_EQ(deviceNode->Items(1)->Items(1)->TagObject, FCounter2);
    EXPECT_EQ(deviceNode->Items(1)->Items(1)->PopupMenu, TTreeNode::TPopupMenu::Parameter);
    // Device, channel and parameter each keep their own delegate list, and attaching the device
    // must enter the window in the lists of all three levels.
    EXPECT_TRUE(Holds(FDevice->VisualDelegates, FWindow));
    EXPECT_TRUE(Holds(FChannel2->VisualDelegates, FWindow));
    EXPECT_TRUE(Holds(FCounter2->VisualDelegates, FWindow));

    auto* added = FDevice->AddDouble(FChannel1, "Влажность", 1);
    FWindow->Attach(FDevice);
    // deviceNode was taken before this Attach, so the check relies on the tree being completed in
    // place: rebuilding it would leave the pointer dangling.
    EXPECT_EQ(deviceNode->Items(0)->Count(), 2);
    EXPECT_EQ(deviceNode->Items(0)->Items(1)->TagObject, added);
    EXPECT_EQ(FWindow->AttachedDevices(), std::vector<TDevice*>{FDevice});
    EXPECT_EQ(FWindow->FindNode(added), deviceNode->Items(0)->Items(1));
}

TEST_F(DevicesTreeFrameTest, AChannelOfADeviceNotShownGetsNoNodeButTheWindowListens) {
    // With no device node there is no parent to hang the channel on, yet the registration takes
    // place.
    FWindow->Attach(FChannel1);
    EXPECT_EQ(FWindow->AllDevicesNode().Count(), 0);
    EXPECT_TRUE(Holds(FChannel1->VisualDelegates, FWindow));
    // Detaching has to undo the registration even though there is no node to remove.
    FWindow->Deattach(FChannel1);
    EXPECT_FALSE(Holds(FChannel1->VisualDelegates, FWindow));
}

TEST_F(DevicesTreeFrameTest, AnIdleDeviceShowsNamesAndInactiveMarks) {
    // The flags are set before Attach because the window fills in the node texts while attaching;
    // no Update follows.
    FDevice->Active = false;
    FChannel2->Active = false;
    FCounter->Active = false;
    FWindow->Attach(FDevice);
    const TTreeNode* deviceNode = FWindow->AllDevicesNode().Items(0);
    // The mark is not inherited: channel 1 stays plain under an inactive device, and the second
    // counter stays plain under an inactive channel.
    EXPECT_EQ(Outline(FWindow->AllDevicesNode()),
              (std::vector<std::string>{"Термогигрометр [НЕАКТИВЕН]", "  Канал 1", "    " + FTemperature->FullName(),
                                        "  Канал 2 [НЕАКТИВЕН]", "    " + FCounter->FullName() + " [НЕАКТИВЕН]",
                                        "    " + FCounter2->FullName()}));
    // Without polling the icon tells the kind of node, and being inactive does not change it.
    EXPECT_EQ(deviceNode->ImageIndex, Img::Device);
    EXPECT_EQ(deviceNode->Items(0)->ImageIndex, Img::Channel);
    EXPECT_EQ(deviceNode->Items(0)->Items(0)->ImageIndex, Img::MeasuredParameter);
    EXPECT_FALSE(deviceNode->IsExpanded);
}

TEST_F(DevicesTreeFrameTest, APolledDeviceShowsBlackLightsBeforeItsFirstPollAndValuesAfter) {
    FDevice->Polled = true;
    FWindow->Attach(FDevice);
    const TTreeNode* deviceNode = FWindow->AllDevicesNode().Items(0);
    const TTreeNode* temperatureNode = deviceNode->Items(0)->Items(0);
    EXPECT_EQ(deviceNode->ImageIndex, Img::BlackLight);
    EXPECT_EQ(deviceNode->Items(0)->ImageIndex, Img::BlackLight);
    EXPECT_EQ(temperatureNode->ImageIndex, Img::BlackLight);
    // Attach refreshes a new node once, although the node is reached through both its device and
    // its channel.
    EXPECT_EQ(temperatureNode->UpdateFlashes, 1);

    FDevice->Poll(NowUnixMs());
    FTemperature->Value = 21.5;
    FCounter->Error = true;
    FCounter->ErrorString = "сбой";
    // The fields above were changed directly on the model, so the window has to be told. Updating
    // the device refreshes its channels and parameters as well.
    FWindow->Update(FDevice);
    // A parameter's error stays with its own node: the counter turns red while the device remains
    // green.
    EXPECT_EQ(deviceNode->ImageIndex, Img::GreenLight);
    EXPECT_EQ(deviceNode->Items(0)->ImageIndex, Img::GreenLight);
    EXPECT_EQ(temperatureNode->Text, FTemperature->ValueAndShortName());
    EXPECT_EQ(temperatureNode->ImageIndex, Img::GreenLight);
    const TTreeNode* counterNode = deviceNode->Items(1)->Items(0);
    EXPECT_EQ(counterNode->ImageIndex, Img::RedLight);
    // With an error the value gives way to "---", followed by the short name and the error text in
    // braces.
    EXPECT_EQ(counterNode->Text, Format("--- [%s] {%s}", FCounter->ShortName(), FCounter->ErrorAndWarningString()));

    // While a poll runs only the device's light changes.
    const std::string shown = temperatureNode->Text;
    FDevice->PollInProcess = true;
    // If the window still read values during a poll, 99 would replace the text saved above.
    FTemperature->Value = 99;
    FWindow->Update(FDevice);
    EXPECT_EQ(deviceNode->ImageIndex, Img::YellowLight);
    EXPECT_EQ(temperatureNode->Text, shown);
}

// The model tells a window of the device, then of each channel and parameter, in one pass: the
// window refreshes each node once per pass, and still refreshes a channel told of on its own.
TEST_F(DevicesTreeFrameTest, OnePassOfTheModelRefreshesEachNodeOnce) {
    FDevice->Polled = true;
    FDevice->Poll(NowUnixMs());
    FWindow->Attach(FDevice);
    const TTreeNode* temperatureNode = FWindow->FindNode(FTemperature);
    const TTreeNode* channelNode = FWindow->FindNode(FChannel1);
    // Attach has already counted refreshes, so the test compares against this baseline instead of
    // a fixed number.
    const int flashes = temperatureNode->UpdateFlashes;

    FTemperature->Value = 22.5;
    // The parameter could be refreshed three times in this pass: through the device, through its
    // channel and by its own notification. Only the first may count.
    FDevice->SynchronizedUpdateVisualDelegates();
    EXPECT_EQ(temperatureNode->UpdateFlashes, flashes + 1);
    EXPECT_EQ(temperatureNode->Text, FTemperature->ValueAndShortName());

    // A poll in flight: the device turns yellow, values stay, and the pass still counts once.
    FDevice->PollInProcess = true;
    FTemperature->Value = 99;
    const std::string shown = temperatureNode->Text;
    FDevice->SynchronizedUpdateVisualDelegates();
    EXPECT_EQ(FWindow->FindNode(FDevice)->ImageIndex, Img::YellowLight);
    EXPECT_EQ(temperatureNode->Text, shown);
    EXPECT_EQ(temperatureNode->UpdateFlashes, flashes + 1);
    // Has to be cleared before the next step, since values are not refreshed while a poll is in
    // progress.
    FDevice->PollInProcess = false;

    // After the pass, a channel's own update is not taken for part of it.
    FChannel1->Error = true;
    FChannel1->ErrorString = "обрыв";
    FTemperature->Value = 23.5;
    // This adds two refreshes to the parameter. From the baseline the sum is 1 for the first
    // device pass, 0 for the one in flight and 2 here, which makes flashes + 3.
    FChannel1->SynchronizedUpdateVisualDelegates();
    EXPECT_EQ(channelNode->ImageIndex, Img::RedLight);
    EXPECT_EQ(channelNode->Text, Format("%s {%s}", FChannel1->Name, FChannel1->ErrorAndWarningString()));
    // A failed channel makes its parameter's light black, even though the parameter has no error
    // of its own.
    EXPECT_EQ(temperatureNode->ImageIndex, Img::BlackLight);
    // Through the channel's node, and then told of directly: a channel's pass is not a device's.
    EXPECT_EQ(temperatureNode->UpdateFlashes, flashes + 3);
}

TEST_F(DevicesTreeFrameTest, AnInactiveParameterOfAPolledDeviceShowsTheMarkInPlaceOfTheValue) {
    FDevice->Polled = true;
    // The poll comes first so that the black light below can only come from the inactive
    // parameter, not from a device still waiting for its first poll.
    FDevice->Poll(NowUnixMs());
    FCounter->Active = false;
    FWindow->Attach(FDevice);
    const TTreeNode* counterNode = FWindow->FindNode(FCounter);
    // Here the mark stands where the value would be, before the short name; in an unpolled device
    // it follows the full name.
    EXPECT_EQ(counterNode->Text, Format("НЕАКТИВЕН [%s]", FCounter->ShortName()));
    EXPECT_EQ(counterNode->ImageIndex, Img::BlackLight);
}

TEST_F(DevicesTreeFrameTest, TheMostSignificantViolatedThresholdFlagsTheParameter) {
    FDevice->Polled = true;
    FDevice->Poll(NowUnixMs());
    FTemperature->Value = 30;
    // The less significant threshold goes in first, so an icon taken simply from the first
    // violated threshold would be the wrong one.
    for (auto significance : {TThresholdSignificance::Medium, TThresholdSignificance::High}) {
        auto threshold = FTemperature->CreateThreshold();
        // Borrowed from the unique pointer, so it may be used only until the threshold is moved
        // into the parameter's list.
        auto* numeric = dynamic_cast<TDoubleThreshold*>(threshold.get());
        numeric->Direction = TThresholdDirection::Up;
        numeric->Value = 25;
        numeric->Significance = significance;
        // Evaluates the threshold against the current value, 30 above the limit of 25, which is
        // why the value was set before the loop.
        numeric->Proceed();
        FTemperature->Thresholds.push_back(std::move(threshold));
    }
    FWindow->Attach(FDevice);
    const TTreeNode* node = FWindow->FindNode(FTemperature);
    EXPECT_EQ(node->ImageIndex, Img::RedFlag);
    // Two violated thresholds still give a single status image. It says that thresholds are
    // active, while the node's main icon carries the significance.
    ASSERT_EQ(node->StatusImages.size(), 1u);
    EXPECT_EQ(node->StatusImages[0].Name, "ActiveThresholdsImage");
    EXPECT_EQ(node->StatusImages[0].TagString, "ImageList");
    EXPECT_EQ(node->StatusImages[0].Tag, Img::GreenFlag);
    EXPECT_EQ(node->StatusImages[0].Hint, "Есть активные пороговые значения");
    FTemperature->Thresholds.clear();
    // Clearing the list does not tell the window; the flag and the status image go away with this
    // update.
    FWindow->Update(FTemperature);
    EXPECT_TRUE(node->StatusImages.empty());
    EXPECT_EQ(node->ImageIndex, Img::GreenLight);
}

TEST_F(DevicesTreeFrameTest, DeattachAndRemoveForeverFreeTheNodesAndLeaveTheLists) {
    FWindow->Attach(FDevice);
    FWindow->RemoveForever(FCounter);
    EXPECT_EQ(FWindow->FindNode(FCounter), nullptr);
    EXPECT_FALSE(Holds(FCounter->VisualDelegates, FWindow));
    // The test never calls SaveDevicesTree, yet the window file has to exist after the removal.
    EXPECT_TRUE(std::ifstream(FWindow->ConfigFile()).good());
    // Detaching the device takes the whole branch with it, so the window must also leave the lists
    // of the channels and parameters below.
    FWindow->Deattach(FDevice);
    EXPECT_EQ(FWindow->AllDevicesNode().Count(), 0);
    EXPECT_FALSE(Holds(FDevice->VisualDelegates, FWindow));
    EXPECT_FALSE(Holds(FTemperature->VisualDelegates, FWindow));
}

TEST_F(DevicesTreeFrameTest, DestroyingAWindowLeavesEveryList) {
    {
        TDevicesTreeFrame window(false);
        window.Attach(FDevice);
        // FWindow has not attached the device, so the only entry is the local window.
        EXPECT_EQ(FDevice->VisualDelegates.size(), 1u);
    }
    // A destroyed window left in one of these lists would be a dangling pointer that the model
    // calls on its next update.
    EXPECT_TRUE(FDevice->VisualDelegates.empty());
    EXPECT_TRUE(FCounter2->VisualDelegates.empty());
}

// The window file decides who sees which devices: never writable by other accounts, also under
// the service's umask(0) and for a file once left wider.
TEST_F(DevicesTreeFrameTest, TheWindowFileIsWrittenForTheGroupOnly) {
    // The umask belongs to the whole process. It is put back before the first ASSERT, because a
    // failing ASSERT returns at once and would leave it at 0 for later tests.
    const mode_t old = ::umask(0);
    FWindow->SaveDevicesTree();
    ::chmod(FWindow->ConfigFile().c_str(), 0666);
    // The first save creates the file and this one meets a file widened to 0666, so narrowing only
    // at creation would not pass.
    FWindow->SaveDevicesTree();
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(FWindow->ConfigFile().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission and special bits; 0660 is read
    // and write for owner and group.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(DevicesTreeFrameTest, TheWindowFileListsDevicesAndNodesInTreeOrder) {
    auto* second = AddDevice("{D0000002-0000-4000-8000-000000000002}", "Второй", "00000043");
    // Attached first so that it becomes Device0: the file follows the order in the tree, not the
    // order in which the devices were created.
    FWindow->Attach(second);
    FWindow->Attach(FDevice);
    FWindow->FindNode(FChannel2)->IsExpanded = true;
    FWindow->SaveDevicesTree();
    TMemIniFile ini(FWindow->ConfigFile());
    // The root is not listed. Node0 is the second device, which has no channels; Node1 is the
    // first device, Node2 and Node3 its first channel and parameter, Node4 to Node6 the second
    // channel with its counters.
    EXPECT_EQ(ini.ReadSections(),
              (std::vector<std::string>{"AttachableFrame", "Device0", "Device1", "Node0", "Node1", "Node2", "Node3",
                                        "Node4", "Node5", "Node6"}));
    EXPECT_EQ(ini.ReadString("AttachableFrame", "Caption", ""), "Цех");
    EXPECT_EQ(ini.ReadString("Device0", "GUID", ""), "{D0000002-0000-4000-8000-000000000002}");
    EXPECT_EQ(ini.ReadString("Node1", "GUID", ""), FDevice->GUID.ToString());
    EXPECT_EQ(ini.ReadString("Node4", "GUID", ""), FChannel2->GUID().ToString());
    EXPECT_EQ(ini.ReadString("Node4", "Expanded", ""), "1");
    EXPECT_EQ(ini.ReadString("Node5", "Expanded", ""), "0");
}

TEST_F(DevicesTreeFrameTest, LoadingStopsAtAGapAndSkipsWhatNoLongerExists) {
    auto* second = AddDevice("{D0000002-0000-4000-8000-000000000002}", "Второй", "00000043");
    auto* third = AddDevice("{D0000003-0000-4000-8000-000000000003}", "Третий", "00000044");
    // Device1 names an unknown device and Device2 is no GUID; both are skipped and Device3 is
    // still read. Device4 is missing, so reading ends there and Device5 is never reached. Node1 is
    // unknown too, but does not keep Node2 from being applied.
    FFolder.WriteFile("tree.ini",
                      "[AttachableFrame]\nGUID={E0000001-0000-4000-8000-000000000001}\nCaption=Склад\n"
                      "[Device0]\nGUID={D0000002-0000-4000-8000-000000000002}\n"
                      "[Device1]\nGUID={D0000009-0000-4000-8000-000000000009}\n"
                      "[Device2]\nGUID=not a guid\n"
                      "[Device3]\nGUID={D0000001-0000-4000-8000-000000000001}\n"
                      "[Device5]\nGUID={D0000003-0000-4000-8000-000000000003}\n"
                      "[Node0]\nGUID={D0000002-0000-4000-8000-000000000002}\nExpanded=1\n"
                      "[Node1]\nGUID={F0000009-0000-4000-8000-000000000009}\nExpanded=1\n"
                      "[Node2]\nGUID=" + FChannel2->GUID().ToString() + "\nExpanded=1\n");
    TDevicesTreeFrame window(true);
    window.LoadDevicesTree(FFolder.File("tree.ini"));
    // The identity and the caption come from the file and replace those the window was constructed
    // with.
    EXPECT_EQ(window.GUID().ToString(), "{E0000001-0000-4000-8000-000000000001}");
    EXPECT_EQ(window.Caption(), "Склад");
    EXPECT_EQ(window.AttachedDevices(), (std::vector<TDevice*>{second, FDevice}));
    // The third device exists in the model, so only the gap in the numbering keeps it out of the
    // window.
    EXPECT_EQ(FindDevicesTreeFrameOfDevice(third), nullptr);
    EXPECT_TRUE(window.FindNode(second)->IsExpanded);
    EXPECT_TRUE(window.FindNode(FChannel2)->IsExpanded);
    // A node that the file does not mention stays collapsed.
    EXPECT_FALSE(window.FindNode(FChannel1)->IsExpanded);
}

TEST_F(DevicesTreeFrameTest, RestoreRecreatesEveryWindowFromItsFile) {
    auto* second = AddDevice("{D0000002-0000-4000-8000-000000000002}", "Второй", "00000043");
    FWindow->Attach(FDevice);
    FWindow->SaveDevicesTree();
    {
        // The scope ends the window's life but not its file, so the restore below has two window
        // files to read.
        TDevicesTreeFrame other(true);
        other.SetCaption("Склад");
        other.Attach(second);
        other.Attach(FDevice);
        other.SaveDevicesTree();
    }
    // It lies in the same directory and has the section of a window, but must not become one: two
    // windows are expected below, not three.
    FFolder.WriteFile("varnoscopia/devicestrees/notes.ini", "[AttachableFrame]\nCaption=x\n");
    TApplicationFrames::GetInstance().Clear();
    EXPECT_TRUE(DevicesTreeFrames().empty());

    RestoreDevicesTreeFrames();
    const auto frames = DevicesTreeFrames();
    ASSERT_EQ(frames.size(), 2u);
    // Restored windows must be persistent ones.
    for (auto* frame : frames) EXPECT_TRUE(frame->Persistent());
    TDevicesTreeFrame* owner = FindDevicesTreeFrameOfDevice(second);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->Caption(), "Склад");
    EXPECT_EQ(owner->AttachedDevices(), (std::vector<TDevice*>{second, FDevice}));
    // The first window in order that holds the device answers.
    EXPECT_EQ(FindDevicesTreeFrameOfDevice(FDevice), frames[0]);
    std::string caption;
    TGUID guid;
    ASSERT_TRUE(FindDevicesTreeOfDevice(*second, caption, guid));
    EXPECT_EQ(caption, "Склад");
    EXPECT_EQ(guid, owner->GUID());
}

TEST_F(DevicesTreeFrameTest, DevicesThatNoWindowShowsAreAdoptedByALostAndFoundWindow) {
    auto* second = AddDevice("{D0000002-0000-4000-8000-000000000002}", "Второй", "00000043");
    auto* third = AddDevice("{D0000003-0000-4000-8000-000000000003}", "Третий", "00000044");
    // Leaves the fixture's device and the third one without a window; these two are to be adopted,
    // in the order they were added.
    FWindow->Attach(second);
    TDevicesTreeFrame* orphanage = AdoptOrphanedDevices();
    ASSERT_NE(orphanage, nullptr);
    EXPECT_EQ(orphanage->Caption(), "Потерянные и найденные приборы");
    EXPECT_TRUE(orphanage->Persistent());
    EXPECT_EQ(orphanage->AttachedDevices(), (std::vector<TDevice*>{FDevice, third}));
    // Adopted devices are shown unfolded, down to the parameter nodes, whereas a plain Attach
    // leaves a device collapsed.
    EXPECT_TRUE(orphanage->FindNode(FChannel2)->IsExpanded);
    EXPECT_TRUE(orphanage->FindNode(FCounter)->IsExpanded);
    // The new window has already been saved by the adoption itself; no save is called here.
    TMemIniFile ini(orphanage->ConfigFile());
    EXPECT_EQ(ini.ReadString("AttachableFrame", "Caption", ""), "Потерянные и найденные приборы");
    EXPECT_EQ(ini.ReadString("Device1", "GUID", ""), third->GUID.ToString());
    // The adopted devices now have a window, so a second call finds nothing to do and returns null
    // instead of making an empty window.
    EXPECT_EQ(AdoptOrphanedDevices(), nullptr);
}

TEST_F(DevicesTreeFrameTest, DeletingIsRefusedForAFullOrTheOnlyWindow) {
    RegisterDevicesTreeFrameStrings();
    try {
        // FWindow is empty, so the refusal here can only be because it is the last window.
        FWindow->AssertDeleteIsPossible();
        // Reached only if nothing was thrown; FAIL records the failure and returns from the test.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "В программе должно присутствовать хотя бы одно окно списка устройств!");
    }
    TDevicesTreeFrame* other = AddWindow("Другой");
    EXPECT_NO_THROW(FWindow->AssertDeleteIsPossible());
    // With two windows present, the device inside is the only remaining reason for refusal.
    other->Attach(FDevice);
    // Switching the language between the two checks shows that the message is looked up when the
    // exception is thrown.
    UseEnglish();
    try {
        other->AssertDeleteIsPossible();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "The device tree form can only be deleted if there are no devices in it!");
    }
    EXPECT_TRUE(TApplicationFrames::GetInstance().Free(FWindow));
    EXPECT_EQ(DevicesTreeFrames(), std::vector<TDevicesTreeFrame*>{other});
}

TEST_F(DevicesTreeFrameTest, AnEmptyWindowInvitesTheUserToAddDevices) {
    // Starts as false so that the check below proves OnIdle set it.
    bool done = false;
    FWindow->OnIdle(done);
    EXPECT_TRUE(done);
    EXPECT_TRUE(FWindow->AddButtonsGlowing());
    FWindow->Attach(FDevice);
    // The glow is read only after another idle call, which lets the window take the newly attached
    // device into account.
    FWindow->OnIdle(done);
    EXPECT_FALSE(FWindow->AddButtonsGlowing());
}

}  // namespace
}  // namespace varno::test
