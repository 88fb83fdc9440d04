/*
 * Keeps each device tree window's nodes in step with the devices, channels and parameters of the
 * model, and saves, restores and looks up these windows. Attach builds and indexes nodes and
 * enters the window in the objects' VisualDelegates, Update recomputes text and pictures, and
 * Deattach undoes Attach. A window finds its nodes by GUID in its own FNodes, while an index
 * shared by the windows and guarded by IndexLock tells which windows hold a GUID. At start,
 * RestoreDevicesTreeFrames loads the saved windows and AdoptOrphanedDevices then gathers the
 * devices that none of them holds.
 */
#include "frames/DevicesTreeFrameUnit.h"

#include <shared_mutex>
#include <unordered_map>

#include <dirent.h>

#include <algorithm>
#include <atomic>

#include "frames/JournalFrameWritersUnit.h"
#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "core/UtilsUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"

namespace varno {

// Called by every window's constructor; call_once lets only the first call register the texts.
void RegisterDevicesTreeFrameStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDevicesTree, "Device tree"},
            {&_RSInactive, "INACTIVE"},
            {&_RSActiveNotificationsHint, "Has active notifications"},
            {&_RSActiveMQTTExportHint, "The device exports data to the MQTT broker"},
            {&_RSActiveThresholdsHint, "Has active thresholds"},
            {&_RSDevicesTreeNotEmpty, "The device tree form can only be deleted if there are no devices in it!"},
            {&_RSDevicesTreeIsSingle, "The program must have at least one device tree form!"},
            {&_RSOrphanedDevices, "Lost and found devices"},
            {&_RSAllDevicesNode, "My devices"},
        });
    });
}

namespace {

// The index lock (see the header): the list of windows, the caption copies and the shared index.
// Look-ups share it: every request of every connection makes some.
std::shared_mutex& IndexLock() {
    static std::shared_mutex lock;
    return lock;
}

// Every window in creation order.
std::vector<TDevicesTreeFrame*>& Registry() {
    static std::vector<TDevicesTreeFrame*> frames;
    return frames;
}

// GUID of a device, channel, parameter or threshold -> the windows that hold it, in creation order.
std::unordered_map<TGUID, std::vector<TDevicesTreeFrame*>>& SharedIndex() {
    static std::unordered_map<TGUID, std::vector<TDevicesTreeFrame*>> index;
    return index;
}

// The counter is not atomic: the constructor calls this while it holds IndexLock exclusively.
// Numbers are never reused, so they give a lasting creation order.
uint64_t NextFrameOrder() {
    static uint64_t order = 0;
    return ++order;
}

// Attaching an object again must not enter the window twice, or one change would reach it twice.
template <typename T>
void AddUnique(std::vector<T*>& list, T* item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

// Gives the free functions below the caption copy. The caller holds IndexLock, because OnRename
// writes the copy under it, and so must not keep the reference after unlocking.
struct TDevicesTreeIndexAccess {
    static const std::string& Caption(const TDevicesTreeFrame* frame) { return frame->FSharedCaption; }
};

// --- TTreeNode -------------------------------------------------------------------------------

int TTreeNode::IndexOf(const TTreeNode* child) const {
    for (size_t i = 0; i < FChildren.size(); ++i)
        if (FChildren[i].get() == child) return int(i);
    return -1;
}

// Nodes sit behind unique_ptr, so their addresses, which FNodes keeps, stay valid when the vector
// grows.
TTreeNode* TTreeNode::AddChild() {
    FChildren.push_back(std::make_unique<TTreeNode>(this));
    return FChildren.back().get();
}

// Destroys the child with its whole subtree; a node that is no child of this one is ignored. Its
// keys have to leave the index first, as FreeNode sees to, or FNodes would point at freed nodes.
void TTreeNode::RemoveChild(TTreeNode* child) {
    const int index = IndexOf(child);
    if (index >= 0) FChildren.erase(FChildren.begin() + index);
}

void TTreeNode::ExpandAll() {
    IsExpanded = true;
    for (auto& child : FChildren) child->ExpandAll();
}

// The pointer goes into the StatusImages vector and holds only until an image is added or removed.
TTreeStatusImage* TTreeNode::FindStatusImage(const std::string& name) {
    for (auto& image : StatusImages)
        if (image.Name == name) return &image;
    return nullptr;
}

// --- TDevicesTreeFrame -------------------------------------------------------------------------

TDevicesTreeFrame::TDevicesTreeFrame(bool aPersistent) : TAttachableFrame(aPersistent) {
    RegisterDevicesTreeFrameStrings();
    NodesChanged();
    FAllDevicesNode.Text = _RSAllDevicesNode();
    FAllDevicesNode.ImageIndex = DevicesTreeImages::DevicesTree;
    FAllDevicesNode.IsExpanded = true;
    FAllDevicesNode.PopupMenu = TTreeNode::TPopupMenu::AllDevices;
    {
        // The block ends before SetCaption: that calls OnRename, which takes the same lock, and a
        // shared_mutex cannot be locked twice by one thread.
        std::lock_guard lock(IndexLock());
        FOrder = NextFrameOrder();
        Registry().push_back(this);
    }
    SetCaption(_RSDevicesTree());
}

TDevicesTreeFrame::~TDevicesTreeFrame() {
    // Backwards, because each Deattach removes the child at i. Deattach also calls OnTreeChanged,
    // so a view that is still connected is told from inside the destructor.
    for (int i = FAllDevicesNode.Count() - 1; i >= 0; --i)
        if (IGUIDAble* object = FAllDevicesNode.Items(i)->TagObject) Deattach(object);
    // Nodes whose object went without a Deattach leave the index too.
    UnindexSubtree(&FAllDevicesNode);
    // Taken only now, since the unindexing above locks it for each key by itself.
    std::lock_guard lock(IndexLock());
    auto& registry = Registry();
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
}

std::string TDevicesTreeFrame::ConfigDirectory() {
    return SubConfigDirectory("devicestrees");
}

void TDevicesTreeFrame::OnRename() {
    // Other threads read this copy through FindDevicesTreeOf. The base class's caption is changed
    // without a lock and is not for them.
    std::lock_guard lock(IndexLock());
    FSharedCaption = Caption();
}

void TDevicesTreeFrame::AssertDeleteIsPossible() {
    // A window that holds devices is refused first, even when it is also the only one. The count
    // in the next check includes this window, so 1 means the last.
    if (!AttachedDevices().empty()) throw Exception(_RSDevicesTreeNotEmpty());
    if (DevicesTreeFrames().size() <= 1) throw Exception(_RSDevicesTreeIsSingle());
}

void TDevicesTreeFrame::OnIdle(bool& done) {
    FAddButtonsGlowing = AttachedDevices().empty();
    done = true;
}

void TDevicesTreeFrame::SaveAttachableFrameIfPersistent() {
    if (Persistent()) SaveDevicesTree();
}

// --- Lookups -----------------------------------------------------------------------------------

TTreeNode* TDevicesTreeFrame::FindNode(const TGUID& guid, TTreeNode* start) const {
    // A depth-first search by the tagged objects alone, below any starting node. It does not know
    // thresholds, which have no nodes of their own; the overload on FNodes does.
    if (!start) return nullptr;
    if (start->TagObject && start->TagObject->GetGUID() == guid) return start;
    for (int i = 0; i < start->Count(); ++i)
        if (TTreeNode* found = FindNode(guid, start->Items(i))) return found;
    return nullptr;
}

// A threshold's GUID leads to the node of its parameter, because IndexKey files both under that
// node.
TTreeNode* TDevicesTreeFrame::FindNode(const TGUID& guid) const {
    const auto it = FNodes.find(guid);
    return it == FNodes.end() ? nullptr : it->second;
}

TTreeNode* TDevicesTreeFrame::FindNode(const IGUIDAble* object) const {
    return object ? FindNode(object->GetGUID()) : nullptr;
}

// Files a key under a node in three places: FNodes for look-up, the node's FKeys so it can be
// taken out later, and the shared index. The lock covers only the shared index; FNodes belongs to
// the thread that changes the window.
void TDevicesTreeFrame::IndexKey(TTreeNode* node, const TGUID& key) {
    FNodes[key] = node;
    if (std::find(node->FKeys.begin(), node->FKeys.end(), key) == node->FKeys.end()) node->FKeys.push_back(key);
    std::lock_guard lock(IndexLock());
    auto& frames = SharedIndex()[key];
    if (std::find(frames.begin(), frames.end(), this) != frames.end()) return;
    // Inserted by creation order, not appended, since callers take the front entry as the oldest
    // window. If windows 1 and 3 hold the key, window 2 goes between them.
    const auto at = std::find_if(frames.begin(), frames.end(),
                                 [this](const TDevicesTreeFrame* f) { return f->FOrder > FOrder; });
    frames.insert(at, this);
}

// Leaves the node's FKeys alone, because UnindexSubtree is iterating over it during the call;
// callers clean that list themselves.
void TDevicesTreeFrame::UnindexKey(TTreeNode* node, const TGUID& key) {
    const auto it = FNodes.find(key);
    // A key that has since been filed under another node stays, together with the window's entry
    // in the shared index.
    if (it == FNodes.end() || it->second != node) return;
    FNodes.erase(it);
    std::lock_guard lock(IndexLock());
    auto& index = SharedIndex();
    if (const auto entry = index.find(key); entry != index.end()) {
        auto& frames = entry->second;
        frames.erase(std::remove(frames.begin(), frames.end(), this), frames.end());
        // Empty entries go, so the index does not grow with GUIDs that no window holds any more.
        if (frames.empty()) index.erase(entry);
    }
}

// The object's own GUID is filed before any threshold, so it is FKeys[0]; SyncThresholdKeys relies
// on that. A node that changes to an object with another GUID first drops the old keys of its
// whole subtree.
void TDevicesTreeFrame::IndexNode(TTreeNode* node, IGUIDAble* object) {
    if (node->TagObject && node->TagObject->GetGUID() != object->GetGUID()) UnindexSubtree(node);
    node->TagObject = object;
    IndexKey(node, object->GetGUID());
    if (const auto* parameter = dynamic_cast<const TParameter*>(object)) SyncThresholdKeys(node, parameter);
}

void TDevicesTreeFrame::SyncThresholdKeys(TTreeNode* node, const TParameter* parameter) {
    // Thresholds come and go while the parameter stays: compare before changing anything, so the
    // check on every update costs a few comparisons.
    const auto& keys = node->FKeys;
    // FKeys holds the parameter's GUID and then the thresholds in order, hence the + 1. Keys {P,
    // A, B} against thresholds {A, C} agree in size but differ at B, so A and B are dropped and A
    // and C filed. A mere change of order also counts as a difference.
    bool same = keys.size() == parameter->Thresholds.size() + 1;
    for (size_t i = 0; same && i < parameter->Thresholds.size(); ++i)
        same = keys[i + 1] == parameter->Thresholds[i]->GUID();
    if (same) return;
    // A copy, because the loop erases from the very list that keys refers to. The first key, the
    // parameter's own, is kept.
    const std::vector<TGUID> old(keys.begin() + (keys.empty() ? 0 : 1), keys.end());
    for (const TGUID& key : old) {
        UnindexKey(node, key);
        node->FKeys.erase(std::remove(node->FKeys.begin(), node->FKeys.end(), key), node->FKeys.end());
    }
    for (const auto& threshold : parameter->Thresholds) IndexKey(node, threshold->GUID());
}

// Removes keys only; the nodes stay in the tree until their parent drops them.
void TDevicesTreeFrame::UnindexSubtree(TTreeNode* node) {
    for (const TGUID& key : node->FKeys) UnindexKey(node, key);
    node->FKeys.clear();
    for (auto& child : node->FChildren) UnindexSubtree(child.get());
}

// Devices sit directly under the root, so one level is enough. The order is that of the tree, and
// SaveDevicesTree writes it in that order.
std::vector<TDevice*> TDevicesTreeFrame::AttachedDevices() const {
    std::vector<TDevice*> devices;
    for (int i = 0; i < FAllDevicesNode.Count(); ++i)
        if (auto* device = dynamic_cast<TDevice*>(FAllDevicesNode.Items(i)->TagObject)) devices.push_back(device);
    return devices;
}

namespace {
// Process-wide, so that a window made anew never repeats a value of one gone.
std::atomic<uint64_t> GNodesVersions{0};
}  // namespace

// Every call takes a number of its own, so no two windows ever carry the same version and 0 is
// never handed out.
void TDevicesTreeFrame::NodesChanged() {
    FNodesVersion = GNodesVersions.fetch_add(1, std::memory_order_acq_rel) + 1;
}

// The newest number given to any window. While it stays the same, no window has gone through
// NodesChanged, which saves asking each one.
uint64_t TDevicesTreeFrame::LastNodesVersion() {
    return GNodesVersions.load(std::memory_order_acquire);
}

// --- Attach ------------------------------------------------------------------------------------

void TDevicesTreeFrame::Attach(IGUIDAble* obj) {
    NodesChanged();
    if (auto* device = dynamic_cast<TDevice*>(obj))
        AttachDevice(device);
    else if (auto* channel = dynamic_cast<TChannel*>(obj))
        AttachChannel(channel);
    else if (auto* parameter = dynamic_cast<TParameter*>(obj))
        AttachParameter(parameter);
    else
        return;
    // The attach calls only build and index nodes; this fills in their text and pictures, for a
    // device with its whole subtree.
    Update(obj);
    TreeChanged(&FAllDevicesNode);
}

void TDevicesTreeFrame::AttachDevice(TDevice* device) {
    TTreeNode* node = FindNode(device);
    // An existing node is reused, so attaching a device again picks up new channels and parameters
    // without doubling the old ones.
    if (!node) node = FAllDevicesNode.AddChild();
    // Has to come before the channels: AttachChannel finds its parent through the index and makes
    // no node when the device is not in it.
    IndexNode(node, device);
    node->PopupMenu = TTreeNode::TPopupMenu::Device;
    for (const auto& channel : device->Channels) AttachChannel(channel.get());
    // Inactive devices start folded. An active one keeps the state its node has, which matters
    // when it is attached again.
    if (!device->Active) node->IsExpanded = false;
    AddUnique<IVisualDelegate>(device->VisualDelegates, this);
}

// Without a node for the owning device the window makes no channel or parameter nodes, yet it is
// still entered among the channel's delegates.
void TDevicesTreeFrame::AttachChannel(TChannel* channel) {
    if (TTreeNode* deviceNode = FindNode(channel->Owner())) {
        TTreeNode* node = FindNode(channel);
        if (!node) node = deviceNode->AddChild();
        IndexNode(node, channel);
        node->PopupMenu = TTreeNode::TPopupMenu::Channel;
        for (const auto& parameter : channel->Parameters) AttachParameter(parameter.get());
        if (!channel->Active) node->IsExpanded = false;
    }
    AddUnique<IVisualDelegate>(channel->VisualDelegates, this);
}

void TDevicesTreeFrame::AttachParameter(TParameter* parameter) {
    if (TTreeNode* channelNode = FindNode(parameter->Owner())) {
        TTreeNode* node = FindNode(parameter);
        if (!node) node = channelNode->AddChild();
        // Files the parameter's thresholds as well, so that a threshold's GUID finds this window.
        IndexNode(node, parameter);
        node->PopupMenu = TTreeNode::TPopupMenu::Parameter;
    }
    AddUnique<IVisualDelegate>(parameter->VisualDelegates, this);
}

// --- Update ------------------------------------------------------------------------------------

void TDevicesTreeFrame::Update(IGUIDAble* obj) {
    // Counts even when the shortcut below returns, so a reader comparing versions may see a new
    // number though no node differs.
    NodesChanged();
    // The channel and parameter calls that follow a device's call in its pass find its subtree
    // fresh. Without a view to tell there is nothing left to do, and the casts below would cost
    // more than the rest of the call.
    if (!OnTreeChanged && FFreshDevice && obj != FFreshDevice && FreshInThisPass(FFreshDevice)) return;
    TTreeNode* node = nullptr;
    // Parameters first: they are most of the calls, and a cast that fails costs the most.
    if (auto* parameter = dynamic_cast<TParameter*>(obj)) {
        // A parameter that its device's call has just refreshed is not computed again; node stays
        // null and the look-up below finds it for the view.
        if (!FreshInThisPass(parameter->Owner()->Owner())) node = UpdateParameter(parameter);
    } else if (auto* channel = dynamic_cast<TChannel*>(obj)) {
        if (!FreshInThisPass(channel->Owner())) node = UpdateChannel(channel);
    } else if (auto* device = dynamic_cast<TDevice*>(obj)) {
        node = UpdateDevice(device);
        // The device's node refreshed its whole subtree: the channel and parameter calls of
        // this pass find it fresh.
        FFreshDevice = node ? device : nullptr;
        // Device and pass are remembered together, since FreshInThisPass needs both: the same
        // device in a later pass has to be computed again.
        FFreshPass = CurrentDeviceUpdatePass();
    }
    // Without a view nobody listens: the service's windows skip the look-up.
    if (!OnTreeChanged) return;
    // Reached with a null node when the object was fresh, or when it has no node here; in the
    // second case the view hears nothing.
    if (!node) node = FindNode(obj);
    if (node) TreeChanged(node);
}

// A pass number of 0 never counts as fresh, so calls made under it are always computed in full.
bool TDevicesTreeFrame::FreshInThisPass(const TDevice* device) const {
    return FFreshDevice == device && FFreshPass != 0 && FFreshPass == CurrentDeviceUpdatePass();
}

// Tries the child at the model's own position first, which spares a hash look-up per object on
// every update. If the tree lacks channel 0, channel 1 sits at position 0; the pointer test at
// position 1 then fails and the index finds it.
TTreeNode* TDevicesTreeFrame::ChildNode(const TTreeNode& parent, int index, const IGUIDAble* object) const {
    if (index < parent.Count()) {
        TTreeNode* child = parent.Items(index);
        if (child->TagObject == object) return child;
    }
    return FindNode(object);
}

void TDevicesTreeFrame::TreeChanged(TTreeNode* node) {
    if (OnTreeChanged) OnTreeChanged(node);
}

// Adds or removes the picture only when its presence changes. One already shown keeps the index
// and hint it was added with.
void TDevicesTreeFrame::SetStatusImage(TTreeNode& node, const std::string& name, bool present, int imageIndex,
                                       const std::string& hint) {
    auto& images = node.StatusImages;
    auto it = std::find_if(images.begin(), images.end(), [&](const TTreeStatusImage& i) { return i.Name == name; });
    if (present && it == images.end())
        images.push_back({name, "ImageList", imageIndex, hint});
    else if (!present && it != images.end())
        images.erase(it);
}

// Callers that already have the node pass it in; otherwise it is looked up. Null means that this
// window does not hold the device.
TTreeNode* TDevicesTreeFrame::UpdateDevice(TDevice* device, TTreeNode* node) {
    if (!node) node = FindNode(device);
    if (!node) return nullptr;
    const TPolledStateRead state(*device);
    // During a poll only the light changes and the old text stays. The children are still visited,
    // because UpdateParameter brings the threshold keys up to date even then.
    if (device->PollInProcess) {
        node->ImageIndex = DevicesTreeImages::YellowLight;
        UpdateChildren(*device, *node);
        return node;
    }
    std::string text = device->Name;
    if (!device->Active) text = Format("%s [%s]", device->Name, _RSInactive());
    const bool polled = device->IsExchangeUp();
    // Another thread holds what its poll wrote: the node shows it at that thread's own update.
    if (polled && !state.Still()) return node;
    // The order decides: no exchange shows the plain device picture, no poll yet a black light,
    // and after that an error outranks outdated data. With a period of 60000 ms and the clock at
    // 1000000, data stamped 930000 is orange and data stamped 940000 still green.
    if (!polled) {
        node->ImageIndex = DevicesTreeImages::Device;
    } else if (device->LastPoll == 0) {
        node->ImageIndex = DevicesTreeImages::BlackLight;
    } else {
        if (device->Error)
            node->ImageIndex = DevicesTreeImages::RedLight;
        else if (device->CanDataBeOutdated() &&
                 NowUnixMsWholeSecond() - device->PollPeriod > device->CurrentDataTimestamp())
            node->ImageIndex = DevicesTreeImages::OrangeLight;
        else
            node->ImageIndex = DevicesTreeImages::GreenLight;
        if (const std::string errors = device->ErrorAndWarningString(); !errors.empty())
            text = Format("%s {%s}", text, errors);
    }
    node->Text = text;
    SetStatusImage(*node, "ActiveNotificationsImage", device->HasActiveNotificationsWithRecipients(),
                   DevicesTreeImages::Notifications, _RSActiveNotificationsHint());
    SetStatusImage(*node, "ActiveMQTTExportImage", device->DataExportMQTT && device->MQTTDataExportAllowed(),
                   DevicesTreeImages::MQTT, _RSActiveMQTTExportHint());
    UpdateChildren(*device, *node);
    return node;
}

// Walks the model, not the nodes. A channel without a node here is passed over, as nodes are made
// only by the attach calls.
void TDevicesTreeFrame::UpdateChildren(TDevice& device, TTreeNode& node) {
    for (size_t i = 0; i < device.Channels.size(); ++i) {
        TChannel* channel = device.Channels[i].get();
        if (TTreeNode* child = ChildNode(node, int(i), channel)) UpdateChannel(channel, child);
    }
}

TTreeNode* TDevicesTreeFrame::UpdateChannel(TChannel* channel, TTreeNode* node) {
    if (!node) node = FindNode(channel);
    if (!node) return nullptr;
    const TDevice* device = channel->Owner();
    const TPolledStateRead state(*device);
    if (device->PollInProcess) {
        // Nothing of the channel itself changes during a poll; the walk goes on for the
        // parameters' threshold keys.
        UpdateChildren(*channel, *node);
        return node;
    }
    std::string text = channel->Name;
    const bool polled = device->IsExchangeUp();
    if (polled && !state.Still()) return node;
    if (!polled) {
        if (!channel->Active) text = Format("%s [%s]", channel->Name, _RSInactive());
        node->ImageIndex = DevicesTreeImages::Channel;
    } else if (!channel->IsActive()) {
        node->ImageIndex = DevicesTreeImages::BlackLight;
        text = Format("%s [%s]", channel->Name, _RSInactive());
    } else if (device->LastPoll == 0) {
        node->ImageIndex = DevicesTreeImages::BlackLight;
    } else {
        // An error of the device turns its channels black, not red, so red marks the level at
        // which the error arose.
        node->ImageIndex = device->Error    ? DevicesTreeImages::BlackLight
                           : channel->Error ? DevicesTreeImages::RedLight
                                            : DevicesTreeImages::GreenLight;
        if (const std::string errors = channel->ErrorAndWarningString(); !errors.empty())
            text = Format("%s {%s}", text, errors);
    }
    node->Text = text;
    UpdateChildren(*channel, *node);
    return node;
}

void TDevicesTreeFrame::UpdateChildren(TChannel& channel, TTreeNode& node) {
    for (size_t i = 0; i < channel.Parameters.size(); ++i) {
        TParameter* parameter = channel.Parameters[i].get();
        if (TTreeNode* child = ChildNode(node, int(i), parameter)) UpdateParameter(parameter, child);
    }
}

TTreeNode* TDevicesTreeFrame::UpdateParameter(TParameter* parameter, TTreeNode* node) {
    if (!node) node = FindNode(parameter);
    if (!node) return nullptr;
    // Before the early returns, so that look-ups by a threshold's GUID are right even during a
    // poll.
    SyncThresholdKeys(node, parameter);
    const TChannel* channel = parameter->Owner();
    const TDevice* device = channel->Owner();
    const TPolledStateRead state(*device);
    if (device->PollInProcess) return node;
    std::string text = parameter->FullName();
    const bool polled = device->IsExchangeUp();
    if (polled && !state.Still()) return node;
    // Without exchange the picture tells calculated from measured parameters, and the text is the
    // full name without a value.
    if (!polled) {
        if (!parameter->Active) text = Format("%s [%s]", text, _RSInactive());
        node->ImageIndex = dynamic_cast<const TCalculatedParameter*>(parameter) ? DevicesTreeImages::Function
                                                                                : DevicesTreeImages::MeasuredParameter;
    } else if (!parameter->IsActive()) {
        node->ImageIndex = DevicesTreeImages::BlackLight;
        text = Format("%s [%s]", _RSInactive(), parameter->ShortName());
    } else {
        if (device->LastPoll == 0) {
            node->ImageIndex = DevicesTreeImages::BlackLight;
        } else {
            // This placeholder stands until neither the channel nor the parameter reports an
            // error; only then does the value replace it.
            text = Format("--- [%s]", parameter->ShortName());
            if (channel->IsError()) {
                node->ImageIndex = DevicesTreeImages::BlackLight;
            } else if (parameter->Error) {
                node->ImageIndex = DevicesTreeImages::RedLight;
            } else {
                text = parameter->ValueAndShortName();
                // The most significant violated threshold alone picks the flag: red for High,
                // orange for Medium, yellow for the rest, and a green light when none is violated.
                const TThreshold* violated = parameter->MostSignificantViolatedThreshold();
                if (!violated)
                    node->ImageIndex = DevicesTreeImages::GreenLight;
                else if (violated->Significance == TThresholdSignificance::High)
                    node->ImageIndex = DevicesTreeImages::RedFlag;
                else if (violated->Significance == TThresholdSignificance::Medium)
                    node->ImageIndex = DevicesTreeImages::OrangeFlag;
                else
                    node->ImageIndex = DevicesTreeImages::YellowFlag;
            }
        }
        if (const std::string errors = parameter->ErrorAndWarningString(); !errors.empty())
            text = Format("%s {%s}", text, errors);
    }
    node->Text = text;
    SetStatusImage(*node, "ActiveThresholdsImage", parameter->HasActiveThresholds(), DevicesTreeImages::GreenFlag,
                   _RSActiveThresholdsHint());
    // Counts the updates that got this far with the exchange up. Those that returned early or ran
    // without exchange leave it as it was.
    if (polled) ++node->UpdateFlashes;
    return node;
}

// --- Deattach ----------------------------------------------------------------------------------

void TDevicesTreeFrame::FreeNode(const TGUID& guid) {
    TTreeNode* node = FindNode(guid);
    // The last test matters because a threshold's GUID finds its parameter's node: freeing by such
    // a GUID must not remove the parameter. The root has no parent and is never freed.
    if (!node || !node->Parent() || node->TagObject == nullptr || node->TagObject->GetGUID() != guid) return;
    // Before the removal, which destroys the nodes that hold the lists of keys.
    UnindexSubtree(node);
    node->Parent()->RemoveChild(node);
}

void TDevicesTreeFrame::Deattach(IGUIDAble* obj) {
    NodesChanged();
    if (auto* device = dynamic_cast<TDevice*>(obj))
        DeattachDevice(device);
    else if (auto* channel = dynamic_cast<TChannel*>(obj))
        DeattachChannel(channel);
    else if (auto* parameter = dynamic_cast<TParameter*>(obj))
        DeattachParameter(parameter);
    // Reports the root, as the nodes that went can no longer be passed to the view.
    TreeChanged(&FAllDevicesNode);
}

void TDevicesTreeFrame::DeattachDevice(TDevice* device) {
    auto& list = device->VisualDelegates;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // Goes through the model even though freeing the device's node would drop the whole subtree:
    // every channel and parameter has to lose its pointer to this window too.
    for (const auto& channel : device->Channels) DeattachChannel(channel.get());
    FreeNode(device->GUID);
}

void TDevicesTreeFrame::DeattachChannel(TChannel* channel) {
    auto& list = channel->VisualDelegates;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    for (const auto& parameter : channel->Parameters) DeattachParameter(parameter.get());
    FreeNode(channel->GUID());
}

void TDevicesTreeFrame::DeattachParameter(TParameter* parameter) {
    auto& list = parameter->VisualDelegates;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    FreeNode(parameter->GUID());
}

// Saves at once, so that a removed device does not come back when the window file is next loaded.
void TDevicesTreeFrame::RemoveForever(IGUIDAble* obj) {
    Deattach(obj);
    SaveDevicesTree();
}

// --- Window file -------------------------------------------------------------------------------

void TDevicesTreeFrame::SaveDevicesTree() {
    TMemIniFile ini(ConfigFile());
    // The file decides which devices a user may see: the programs' group only.
    ini.SetFileMode(0660);
    // Sections left from a longer tree would be read again: after going from three devices to two,
    // an old Device2 would bring the third one back.
    ini.Clear();
    SaveAttachableFrame(ini);
    // Numbered without gaps, because LoadDevicesTree stops at the first number that is missing.
    int n = 0;
    for (TDevice* device : AttachedDevices()) ini.WriteGUID(Format("Device%d", n++), "GUID", device->GUID);
    n = 0;
    // A lambda has no name for itself inside its body, so it gets itself as a parameter in order
    // to recurse. Nodes are numbered parents first, and one without an object uses up no number.
    auto saveNodeState = [&](auto&& self, const TTreeNode& node) -> void {
        if (node.TagObject) {
            const std::string section = Format("Node%d", n++);
            ini.WriteGUID(section, "GUID", node.TagObject->GetGUID());
            ini.WriteBool(section, "Expanded", node.IsExpanded);
        }
        for (int i = 0; i < node.Count(); ++i) self(self, *node.Items(i));
    };
    for (int i = 0; i < FAllDevicesNode.Count(); ++i) saveNodeState(saveNodeState, *FAllDevicesNode.Items(i));
    ini.UpdateFile();
}

void TDevicesTreeFrame::LoadDevicesTree(const std::string& fileName) {
    TMemIniFile ini(fileName);
    // A malformed GUID of the window itself throws out of here before any device is attached; only
    // the GUIDs of devices and nodes are forgiven below.
    LoadAttachableFrame(ini);
    // A GUID text that is not a GUID counts as naming nothing.
    auto readGUID = [&ini](const std::string& section, TGUID& guid) {
        try {
            guid = ini.ReadGUID(section, "GUID", TGUID{});
            return true;
        } catch (const EConvertError&) {
            return false;
        }
    };
    for (int n = 0; ini.SectionExists(Format("Device%d", n)); ++n) {
        TGUID guid;
        if (!readGUID(Format("Device%d", n), guid)) continue;
        // A stored device that no longer exists is skipped, and the numbers after it are still
        // read.
        if (TDevice* device = FindDeviceByGUID(guid)) Attach(device);
    }
    // One pass over the tree instead of one search per stored node.
    std::unordered_map<TGUID, TTreeNode*> nodes;
    std::vector<TTreeNode*> pending{&FAllDevicesNode};
    while (!pending.empty()) {
        TTreeNode* node = pending.back();
        pending.pop_back();
        // Holds the objects' own GUIDs only, not those of thresholds, which matches what
        // SaveDevicesTree writes per node.
        if (node->TagObject) nodes.emplace(node->TagObject->GetGUID(), node);
        for (int i = 0; i < node->Count(); ++i) pending.push_back(node->Items(i));
    }
    // Runs after all devices are attached, since only then do the nodes exist and since attaching
    // folds inactive ones. The stored state wins; without a stored value the node keeps its own.
    for (int n = 0; ini.SectionExists(Format("Node%d", n)); ++n) {
        const std::string section = Format("Node%d", n);
        TGUID guid;
        if (!readGUID(section, guid)) continue;
        if (const auto it = nodes.find(guid); it != nodes.end())
            it->second->IsExpanded = ini.ReadBool(section, "Expanded", it->second->IsExpanded);
    }
    // The calls made while attaching came before the expanded states were set, so the view is told
    // once more.
    TreeChanged(&FAllDevicesNode);
}

// --- Module routines ---------------------------------------------------------------------------

TApplicationFrames& TApplicationFrames::GetInstance() {
    // Never destroyed: windows owned by the application end with the process, and a destructor
    // run at exit would reach devices that the shutdown has freed already.
    static auto* instance = new TApplicationFrames;
    return *instance;
}

// False means that the application does not own the frame, and nothing is freed.
bool TApplicationFrames::Free(TAttachableFrame* frame) {
    auto it = std::find_if(FFrames.begin(), FFrames.end(), [frame](const auto& f) { return f.get() == frame; });
    if (it == FFrames.end()) return false;
    // Taken out of the list first, so that its destructor finds it gone.
    std::unique_ptr<TAttachableFrame> owned = std::move(*it);
    FFrames.erase(it);
    owned.reset();
    return true;
}

void TApplicationFrames::Clear() {
    // Last made, first freed. The list is read anew in every round, so a destructor that takes out
    // other frames does not upset the loop.
    while (!FFrames.empty()) {
        std::unique_ptr<TAttachableFrame> last = std::move(FFrames.back());
        FFrames.pop_back();
        last.reset();
    }
}

// Returns a copy, so the caller can walk it without the lock. The copy does not keep the windows
// alive.
std::vector<TDevicesTreeFrame*> DevicesTreeFrames() {
    std::shared_lock lock(IndexLock());
    return Registry();
}

std::vector<TDevicesTreeFrame*> DevicesTreeFramesOf(const TGUID& guid) {
    std::shared_lock lock(IndexLock());
    const auto& index = SharedIndex();
    const auto it = index.find(guid);
    return it == index.end() ? std::vector<TDevicesTreeFrame*>{} : it->second;
}

// The lock is gone once the list of windows is copied, and FindNode reads FNodes without one, so
// this belongs on the thread that changes the windows.
std::vector<TTreeNode*> DevicesTreeNodesOf(const TGUID& guid) {
    std::vector<TTreeNode*> nodes;
    for (TDevicesTreeFrame* frame : DevicesTreeFramesOf(guid))
        if (TTreeNode* node = frame->FindNode(guid)) nodes.push_back(node);
    return nodes;
}

// When several windows hold the device, the oldest answers, as the index lists them in creation
// order.
TDevicesTreeFrame* FindDevicesTreeFrameOfDevice(const TDevice* device) {
    if (!device) return nullptr;
    std::shared_lock lock(IndexLock());
    const auto& index = SharedIndex();
    const auto it = index.find(device->GUID);
    return it == index.end() || it->second.empty() ? nullptr : it->second.front();
}

// Leaves both output arguments untouched when no window holds the GUID.
bool FindDevicesTreeOf(const TGUID& guid, std::string& caption, TGUID& windowGUID) {
    std::shared_lock lock(IndexLock());
    const auto& index = SharedIndex();
    const auto it = index.find(guid);
    if (it == index.end() || it->second.empty()) return false;
    const TDevicesTreeFrame* frame = it->second.front();
    // Copied while the lock is held, since a rename may replace the text right after.
    caption = TDevicesTreeIndexAccess::Caption(frame);
    windowGUID = frame->GUID();
    return true;
}

bool FindDevicesTreeOfDevice(const TDevice& device, std::string& caption, TGUID& guid) {
    return FindDevicesTreeOf(device.GUID, caption, guid);
}

std::vector<std::string> GUIDIniFiles(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, not an error.
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (IsGUIDIniFile(folder, entry->d_name)) names.emplace_back(entry->d_name);
        closedir(dir);
    }
    // readdir promises no order. Sorting makes windows restored from these names come back in the
    // same order at each start.
    std::sort(names.begin(), names.end());
    return names;
}

// A frame joins the application's list only after its file has loaded. One that fails is
// journalled, if there is a journal, and destroyed at the end of its round, and the next file
// follows.
void RestoreFramesFromFolder(const std::string& folder,
                             const std::function<std::unique_ptr<TAttachableFrame>()>& create,
                             const std::function<void(TAttachableFrame& frame, const std::string& path)>& load) {
    for (const auto& name : GUIDIniFiles(folder)) {
        std::unique_ptr<TAttachableFrame> frame = create();
        const std::string path = folder + "/" + name;
        try {
            load(*frame, path);
        } catch (const std::exception& e) {
            if (GJournal)
                JournalAttachableFrameError(*GJournal, frame.get(), Format("%s: %s", path, e.what()));
            continue;
        }
        TApplicationFrames::GetInstance().Add(std::move(frame));
    }
}

// Loading gives each window the GUID stored in its file, so later saves go to a file named after
// that GUID. Windows are made in file-name order, which thereby becomes their creation order.
void RestoreDevicesTreeFrames() {
    const std::string folder = TDevicesTreeFrame::ConfigDirectory();
    for (const auto& name : GUIDIniFiles(folder)) {
        auto* frame = TApplicationFrames::GetInstance().Add(std::make_unique<TDevicesTreeFrame>(true));
        frame->LoadDevicesTree(folder + "/" + name);
    }
}

// Must follow the restoring of the saved windows, or every device would count as orphaned. Returns
// null when no device needed a home.
TDevicesTreeFrame* AdoptOrphanedDevices() {
    if (!GDevices) return nullptr;
    TDevicesTreeFrame* orphanage = nullptr;
    for (const auto& device : *GDevices) {
        if (FindDevicesTreeFrameOfDevice(device.get())) continue;
        // Made at the first orphan only, so a start without orphans adds no empty window.
        if (!orphanage) {
            orphanage = TApplicationFrames::GetInstance().Add(std::make_unique<TDevicesTreeFrame>(true));
            orphanage->SetCaption(_RSOrphanedDevices());
        }
        orphanage->Attach(device.get());
        if (TTreeNode* node = orphanage->FindNode(device.get())) node->ExpandAll();
    }
    // Saved at once, so the next start restores it like any other window and its devices are no
    // longer orphans.
    if (orphanage) orphanage->SaveDevicesTree();
    return orphanage;
}

}  // namespace varno
