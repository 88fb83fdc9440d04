// The device list window without its widgets: the tree of devices, channels and parameters that
// the desktop shows and the web pages read, its window file devicestrees/<GUID>.ini, its part as
// a view of the objects it shows, and the routines over all such windows.
//
// Finding things: every window keeps its nodes by GUID (devices, channels, parameters and the
// thresholds of its parameters), and one index shared by all windows names the windows that hold
// each GUID, in creation order. Both are kept by Attach, Deattach, RemoveForever and the window's
// destructor, so a look-up costs the same with ten devices or ten thousand.
//
// Locks. The trees and the per-window index belong to the main thread. The shared index, the
// list of windows and the copies of their captions sit under one index lock, which is a leaf:
// nothing else is locked while it is held and it is held only for a map look-up or change. Any
// thread may take it while holding a device's lock (the full device document does); the main
// thread never takes a device's lock while holding it. There is no other lock of the windows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "frames/CommunicationTerminalSettingsFrameHelperUnit.h"

namespace varno {

class TDevice;
class TChannel;
class TParameter;

RESOURCESTRING(_RSDevicesTree, "Список устройств");
RESOURCESTRING(_RSInactive, "НЕАКТИВЕН");
RESOURCESTRING(_RSActiveNotificationsHint, "Есть активные оповещения");
RESOURCESTRING(_RSActiveMQTTExportHint, "Прибор экспортирует данные на MQTT-брокер");
RESOURCESTRING(_RSActiveThresholdsHint, "Есть активные пороговые значения");
RESOURCESTRING(_RSDevicesTreeNotEmpty,
               "Окно списка устройств можно удалить только если в нём отсутствуют приборы!");
RESOURCESTRING(_RSDevicesTreeIsSingle, "В программе должно присутствовать хотя бы одно окно списка устройств!");
RESOURCESTRING(_RSOrphanedDevices, "Потерянные и найденные приборы");
// Text of the root item.
RESOURCESTRING(_RSAllDevicesNode, "Все приборы");

void RegisterDevicesTreeFrameStrings();

// Images of the window's image list that the tree uses.
namespace DevicesTreeImages {
inline constexpr int DevicesTree = 0, Device = 6, Channel = 7, MeasuredParameter = 8, GreenLight = 18,
                     YellowLight = 19, RedLight = 20, BlackLight = 21, GreenFlag = 22, YellowFlag = 23,
                     OrangeFlag = 24, RedFlag = 25, Function = 27, Notifications = 29, OrangeLight = 31, MQTT = 34;
}

// A small picture at the right of a node: TagString names the image list, Tag the image.
struct TTreeStatusImage {
    std::string Name;
    std::string TagString;
    int Tag = 0;
    std::string Hint;
    bool operator==(const TTreeStatusImage&) const = default;
};

class TTreeNode {
public:
    enum class TPopupMenu { None, AllDevices, Device, Channel, Parameter };

    explicit TTreeNode(TTreeNode* parent = nullptr) : FParent(parent) {}
    TTreeNode(const TTreeNode&) = delete;
    TTreeNode& operator=(const TTreeNode&) = delete;

    // The device, channel or parameter the node shows; nullptr for the root.
    IGUIDAble* TagObject = nullptr;
    std::string Text;
    int ImageIndex = -1;
    bool IsExpanded = false;
    TPopupMenu PopupMenu = TPopupMenu::None;
    std::vector<TTreeStatusImage> StatusImages;
    // Raised each time a polled parameter's value is refreshed; the widget flashes the text.
    int UpdateFlashes = 0;

    TTreeNode* Parent() const { return FParent; }
    int Count() const { return int(FChildren.size()); }
    TTreeNode* Items(int index) const { return FChildren[size_t(index)].get(); }
    int IndexOf(const TTreeNode* child) const;
    TTreeNode* AddChild();
    // Frees the child and everything below it.
    void RemoveChild(TTreeNode* child);
    void ExpandAll();
    TTreeStatusImage* FindStatusImage(const std::string& name);

private:
    friend class TDevicesTreeFrame;
    TTreeNode* FParent;
    std::vector<std::unique_ptr<TTreeNode>> FChildren;
    // The GUIDs under which the window's index holds this node: its object's, then its thresholds'.
    std::vector<TGUID> FKeys;
};

// Also the helper of the terminal settings frames: its answers cover every device of the program.
class TDevicesTreeFrame : public TAttachableFrame, public IVisualDelegate, public TCommunicationTerminalRestrictions {
public:
    explicit TDevicesTreeFrame(bool aPersistent);
    ~TDevicesTreeFrame() override;

    // <views' folder>/devicestrees, created when missing.
    static std::string ConfigDirectory();
    std::string ClassConfigDirectory() const override { return ConfigDirectory(); }
    // Refuses to delete a window that holds devices, or the only device list window.
    void AssertDeleteIsPossible() override;
    int GetFrameIconImageIndex() const override { return 0; }
    TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteDevicesTrees; }
    TUserPermission GetEditPermission() const override { return TUserPermission::upEditDevicesTrees; }
    void OnIdle(bool& done) override;
    void OnRename() override;
    void SaveAttachableFrameIfPersistent() override;

    // IVisualDelegate; main thread only.
    void Attach(IGUIDAble* obj) override;
    void Update(IGUIDAble* obj) override;
    void Deattach(IGUIDAble* obj) override;
    void RemoveForever(IGUIDAble* obj) override;

    TTreeNode& AllDevicesNode() { return FAllDevicesNode; }
    const TTreeNode& AllDevicesNode() const { return FAllDevicesNode; }
    // First node in pre-order from Start (included) whose object has the GUID; nullptr when none.
    // A walk over the tree: for checks, not for the programs' look-ups.
    TTreeNode* FindNode(const TGUID& guid, TTreeNode* start) const;
    // The node of a device, channel or parameter, or the node of the parameter a threshold belongs
    // to, by the window's index; nullptr when the window does not show it. Main thread.
    TTreeNode* FindNode(const TGUID& guid) const;
    TTreeNode* FindNode(const IGUIDAble* object) const;
    // The devices of the window, in tree order.
    std::vector<TDevice*> AttachedDevices() const;

    // Writes the window file whole.
    void SaveDevicesTree();
    // Reads a window file into this window; devices and nodes that no longer exist are skipped.
    void LoadDevicesTree(const std::string& fileName);

    // Takes a new value, unique in the process, at every Attach, Update and Deattach, so that an
    // equal value means nodes untouched since. Code that changes a node itself calls
    // NodesChanged. Main thread.
    uint64_t NodesVersion() const { return FNodesVersion; }
    void NodesChanged();
    // The value the last NodesChanged of any window took; read on any thread: while it stays
    // the same, no window's nodes changed.
    static uint64_t LastNodesVersion();

    // Set by OnIdle: the add buttons invite the user while the window is empty.
    bool AddButtonsGlowing() const { return FAddButtonsGlowing; }

    // The widget's hook, main thread: Node and everything below it may have changed (the root
    // after a change of structure). Unset in the service.
    std::function<void(TTreeNode* node)> OnTreeChanged;

private:
    void AttachDevice(TDevice* device);
    void AttachChannel(TChannel* channel);
    void AttachParameter(TParameter* parameter);
    // Each returns the object's node (nullptr without one); Node, when given, is that node.
    TTreeNode* UpdateDevice(TDevice* device, TTreeNode* node = nullptr);
    TTreeNode* UpdateChannel(TChannel* channel, TTreeNode* node = nullptr);
    TTreeNode* UpdateParameter(TParameter* parameter, TTreeNode* node = nullptr);
    void UpdateChildren(TDevice& device, TTreeNode& node);
    void UpdateChildren(TChannel& channel, TTreeNode& node);
    bool FreshInThisPass(const TDevice* device) const;
    // The node of Object when it is Parent's child number Index (the usual case, no look-up),
    // else the indexed one.
    TTreeNode* ChildNode(const TTreeNode& parent, int index, const IGUIDAble* object) const;
    void DeattachDevice(TDevice* device);
    void DeattachChannel(TChannel* channel);
    void DeattachParameter(TParameter* parameter);
    void FreeNode(const TGUID& guid);
    void TreeChanged(TTreeNode* node);
    // Sets the node's object and files it under its GUID (and its thresholds' GUIDs).
    void IndexNode(TTreeNode* node, IGUIDAble* object);
    void IndexKey(TTreeNode* node, const TGUID& key);
    void SyncThresholdKeys(TTreeNode* node, const TParameter* parameter);
    // Takes the node and everything below it out of both indexes.
    void UnindexSubtree(TTreeNode* node);
    void UnindexKey(TTreeNode* node, const TGUID& key);
    static void SetStatusImage(TTreeNode& node, const std::string& name, bool present, int imageIndex,
                               const std::string& hint);

    mutable TTreeNode FAllDevicesNode;
    bool FAddButtonsGlowing = true;
    uint64_t FNodesVersion = 0;
    std::unordered_map<TGUID, TTreeNode*> FNodes;
    // The device whose subtree this window refreshed, and in which update pass.
    const TDevice* FFreshDevice = nullptr;
    uint64_t FFreshPass = 0;
    // Creation order, which decides which window answers first; the caption copy is read by
    // other threads under the index lock.
    uint64_t FOrder = 0;
    std::string FSharedCaption;
    friend struct TDevicesTreeIndexAccess;
};

// The windows the application object owns (in the service nobody else owns windows). Clear
// frees them in reverse order; it must run before the devices are freed. Without a Clear they
// end with the process.
class TApplicationFrames {
public:
    static TApplicationFrames& GetInstance();
    template <typename T>
    T* Add(std::unique_ptr<T> frame) {
        T* raw = frame.get();
        FFrames.push_back(std::move(frame));
        return raw;
    }
    // Frees one window the application owns; false when it owns no such window.
    bool Free(TAttachableFrame* frame);
    void Clear();

private:
    std::vector<std::unique_ptr<TAttachableFrame>> FFrames;
};

// Every device list window, in creation order.
std::vector<TDevicesTreeFrame*> DevicesTreeFrames();
// The windows that show the device, channel, parameter or threshold with the GUID, in creation
// order. Main thread (the windows may be freed once it runs again).
std::vector<TDevicesTreeFrame*> DevicesTreeFramesOf(const TGUID& guid);
// Their nodes of it, one per window, in the same order. Main thread.
std::vector<TTreeNode*> DevicesTreeNodesOf(const TGUID& guid);
// The first window that shows the device; nullptr when none. Main thread.
TDevicesTreeFrame* FindDevicesTreeFrameOfDevice(const TDevice* device);
// The caption and GUID of that window, safe from any thread (the device documents are built on
// polling and connection threads, under the device's lock); false when no window shows the device.
bool FindDevicesTreeOfDevice(const TDevice& device, std::string& caption, TGUID& guid);
// The same for any GUID the index holds; safe from any thread.
bool FindDevicesTreeOf(const TGUID& guid, std::string& caption, TGUID& windowGUID);
// The names of the "{GUID}.ini" files of Folder, sorted.
std::vector<std::string> GUIDIniFiles(const std::string& folder);
// Creates a window for each such file and loads it; the window then belongs to the application
// object. A file that fails to load is journalled as the window's error and skipped.
void RestoreFramesFromFolder(const std::string& folder,
                             const std::function<std::unique_ptr<TAttachableFrame>()>& create,
                             const std::function<void(TAttachableFrame& frame, const std::string& path)>& load);
// Re-creates every persistent window from the files of the device-tree folder, owned by the
// application object, in the folder's name order.
void RestoreDevicesTreeFrames();
// Gathers the devices that no window shows into a new persistent window captioned
// _RSOrphanedDevices, expanded and saved; returns it, or nullptr when every device has a window.
TDevicesTreeFrame* AdoptOrphanedDevices();

}  // namespace varno
