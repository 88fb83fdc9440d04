/*
 * Runs the modal dialog behind the Select... functions and plugs those functions into the runner
 * tables. A selection builds a form, hands it the caller's accept function wrapped to take untyped
 * objects, runs it and casts the result back to the requested class. While the form runs, a combo
 * box picks a device list window, whose devices, channels and parameters fill a tree, each node
 * carrying its object's address. An idle handler keeps asking whether the present choice passes
 * and sets the OK button to match. The accept function must be in place before Execute, because it
 * also decides the node colours.
 */
#include "desktop/views/SelectDeviceTreeElementUnit.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "core/StringsUnit.h"
#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/views/ViewWidgetsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/UsersUnit.h"

namespace varno {

namespace {

// Selects the class test in IsOfClass. A calculated parameter is also a TParameter, so it passes
// for both Parameter and CalculatedParameter, while a channel passes for none of the three.
enum class TAcceptableClass { Device, Parameter, CalculatedParameter };

using TAcceptElement = std::function<bool(IGUIDAble*)>;
using TAcceptElements = std::function<bool(const std::vector<IGUIDAble*>&)>;

// Item data role that holds the object's address. AddNode writes it and ObjectOf reads it.
constexpr int CObjectRole = Qt::UserRole;
// Both colours are black and differ in alpha alone: 0xFF is opaque, 0x80 about half transparent.
// The colour is a hint; an unacceptable node can still be clicked, and it is SelectedElement or
// TreeViewChangeCheck that turns it down.
const QColor CAcceptableColor(0, 0, 0, 0xFF);
const QColor CUnacceptableColor(0, 0, 0, 0x80);

bool IsOfClass(IGUIDAble* object, TAcceptableClass acceptable) {
    switch (acceptable) {
        case TAcceptableClass::Device:
            return dynamic_cast<TDevice*>(object) != nullptr;
        case TAcceptableClass::Parameter:
            return dynamic_cast<TParameter*>(object) != nullptr;
        case TAcceptableClass::CalculatedParameter:
            return dynamic_cast<TCalculatedParameter*>(object) != nullptr;
    }
    // Reached just for a value outside the three enumerators, which then counts as no match.
    return false;
}

// The stored integer must have been made from an IGUIDAble pointer, as AddNode does. Storing the
// address of a TDevice directly could give a different value if IGUIDAble is not its first base,
// and this cast would not correct it.
IGUIDAble* ObjectOf(const QTreeWidgetItem* item) {
    return item ? reinterpret_cast<IGUIDAble*>(item->data(0, CObjectRole).value<quintptr>()) : nullptr;
}

// The typed functions of the routines over the form's untyped elements: an element of another
// class is simply not acceptable.
template <typename T>
TAcceptElement Untyped(const std::function<bool(T&)>& accept) {
    // An empty function stays empty. Wrapping it would produce a callable that looks set, and the
    // form's tests for "no accept function" would stop working.
    if (!accept) return {};
    return [accept](IGUIDAble* object) {
        T* element = dynamic_cast<T*>(object);
        return element && accept(*element);
    };
}

// Keeps the order of the input and drops objects that are not a T, so a result shorter than the
// input tells the caller that the classes were mixed.
template <typename T>
std::vector<T*> Typed(const std::vector<IGUIDAble*>& objects) {
    std::vector<T*> elements;
    for (IGUIDAble* object : objects)
        if (T* element = dynamic_cast<T*>(object)) elements.push_back(element);
    return elements;
}

template <typename T>
TAcceptElements Untyped(const std::function<bool(const std::vector<T*>&)>& accept) {
    if (!accept) return {};
    return [accept](const std::vector<IGUIDAble*>& objects) {
        std::vector<T*> elements = Typed<T>(objects);
        // Typed drops foreign objects, so equal sizes prove that none was there. With two
        // parameters and one channel checked it returns 2 elements for 3 objects, and the set is
        // refused without calling accept.
        return elements.size() == objects.size() && accept(elements);
    };
}

// The form is used in three steps: construct it, assign the accept function that fits the mode,
// then call Execute. The result is read from the tree afterwards, so the form must still exist at
// that point.
class TSelectDeviceTreeElementForm : public QDialog {
public:
    TSelectDeviceTreeElementForm(const std::string& caption, TAcceptableClass acceptable, bool multiple,
                                 TDevicesTreeFrame* treeFrame)
        : QDialog(ActingWindow()),
          FAcceptableClass(acceptable),
          FMultiple(multiple),
          FDevicesTreeFrame(treeFrame) {
        setObjectName("SelectDeviceTreeElementForm");
        DevicesTreesComboBox = new QComboBox(this);
        DevicesTreesComboBox->setObjectName("DevicesTreesComboBox");
        TreeView = new QTreeWidget(this);
        TreeView->setObjectName("TreeView");
        TreeView->setHeaderHidden(true);
        TreeView->setSelectionMode(QAbstractItemView::SingleSelection);
        // A double click folds or unfolds a node; it never confirms.
        TreeView->setExpandsOnDoubleClick(false);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(DevicesTreesComboBox);
        layout->addWidget(TreeView, 1);
        AddOKCancelButtons(*this, *layout, OKButton, CancelButton);
        // Nothing is chosen yet; from here on SelectionIdle decides the state of the button.
        OKButton->setEnabled(false);
        connect(DevicesTreesComboBox, &QComboBox::currentIndexChanged, this, [this] { DevicesTreesComboBoxChange(); });
        // The tree's own reaction to a double click is switched off above. With both active, a
        // node would be toggled twice and end up as it was.
        connect(TreeView, &QTreeWidget::itemDoubleClicked, this,
                [](QTreeWidgetItem* item) { item->setExpanded(!item->isExpanded()); });
        // itemChanged reports changes of text, icon and colour as well as of the check state, so
        // the handler has to sort out the ones that matter.
        connect(TreeView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { TreeViewChangeCheck(item); });
        TranslateWidgets(*this, "TSelectDeviceTreeElementForm");
        setWindowTitle(QStr(caption));
        resize(430, 350);
        setMinimumSize(430, 350);
    }

    // SelectElement sets the first one and SelectElements the second; the other stays empty.
    // Either may be empty too, and then the class test alone decides.
    TAcceptElement FAcceptElementFunction;
    TAcceptElements FAcceptElementsFunction;

    // Runs the dialog; true on OK.
    bool Execute() {
        // Filling waits until here instead of running in the constructor, because AddNode asks the
        // accept functions for the node colour and they are assigned after construction.
        FillDevicesTrees();
        // The handler is a local object, so it lasts exactly as long as the modal run below.
        TDialogIdleHandler idle(this, [this] { SelectionIdle(); });
        return ExecuteCentred(*this);
    }

    // The selected node's object when it may be chosen; single mode.
    IGUIDAble* SelectedElement() const {
        const QList<QTreeWidgetItem*> selected = TreeView->selectedItems();
        IGUIDAble* object = selected.isEmpty() ? nullptr : ObjectOf(selected.first());
        // The class is tested before the accept function is asked, so a selected channel gives
        // nullptr even when no accept function is set.
        if (!object || !IsOfClass(object, FAcceptableClass)) return nullptr;
        if (FAcceptElementFunction && !FAcceptElementFunction(object)) return nullptr;
        return object;
    }

    // Objects of checked nodes, depth first, each node before its children.
    std::vector<IGUIDAble*> CheckedObjects() const {
        std::vector<IGUIDAble*> objects;
        const std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
            if (item->checkState(0) == Qt::Checked)
                if (IGUIDAble* object = ObjectOf(item)) objects.push_back(object);
            // The children are visited whether or not the parent is checked, so a checked
            // parameter under an unchecked device is still found.
            for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
        };
        for (int i = 0; i < TreeView->topLevelItemCount(); ++i) walk(TreeView->topLevelItem(i));
        return objects;
    }

    // The checked objects of the mode's class.
    std::vector<IGUIDAble*> CheckedElements() const {
        std::vector<IGUIDAble*> objects = CheckedObjects();
        // TreeViewChangeCheck already removes marks from nodes of another class; filtering again
        // here makes the result independent of that handler.
        std::erase_if(objects, [this](IGUIDAble* o) { return !IsOfClass(o, FAcceptableClass); });
        return objects;
    }

private:
    void FillDevicesTrees() {
        // Without the block, adding the first entry would change the current index and fill the
        // tree while the list is still being built. The tree is filled once by the direct call at
        // the end, which is needed for the same reason: no signal arrives.
        DevicesTreesComboBox->blockSignals(true);
        DevicesTreesComboBox->clear();
        std::vector<TDevicesTreeFrame*> windows = DevicesTreeFrames();
        // A given window replaces the full list, so the combo box then has a single entry.
        if (FDevicesTreeFrame) windows = {FDevicesTreeFrame};
        for (TDevicesTreeFrame* window : windows) {
            // A window the user may not access is still listed, marked as restricted, but its
            // entry is added without the window pointer, so its devices are not reached through
            // it.
            if (IsObjectAccessible(window->GUID()))
                TComboBoxHelper::AddItem(*DevicesTreesComboBox, window->Caption(), window);
            else
                TComboBoxHelper::AddItem(*DevicesTreesComboBox,
                                         Format("%s %s", window->Caption(), _RSAccessRestricted()));
        }
        if (DevicesTreesComboBox->count() > 0) DevicesTreesComboBox->setCurrentIndex(0);
        DevicesTreesComboBox->blockSignals(false);
        DevicesTreesComboBoxChange();
    }

    // A null parent makes a top level node. The conversion to IGUIDAble happens at the call,
    // before the address is turned into an integer, which is what ObjectOf relies on.
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, IGUIDAble* object, const std::string& text, int image) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeView);
        item->setText(0, QStr(text));
        item->setIcon(0, DevicesTreeIcon(image));
        item->setData(0, CObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(object)));
        item->setForeground(0, Acceptable(object) ? CAcceptableColor : CUnacceptableColor);
        // Setting a check state is what makes the box appear, so single mode leaves it unset.
        if (FMultiple) item->setCheckState(0, Qt::Unchecked);
        return item;
    }

    // Judges one node by itself, for its colour. In multiple mode the accept function gets a list
    // of one, so a rule about several elements, such as equal value types, can pass here for two
    // nodes and still refuse them together. The wrapped functions test the class themselves, hence
    // no IsOfClass call before them.
    bool Acceptable(IGUIDAble* object) const {
        if (FAcceptElementFunction) return FAcceptElementFunction(object);
        if (FAcceptElementsFunction) return FAcceptElementsFunction({object});
        return IsOfClass(object, FAcceptableClass);
    }

    void DevicesTreesComboBoxChange() {
        // Building the nodes fires itemChanged repeatedly; the flag makes TreeViewChangeCheck
        // ignore it until the tree is complete.
        FFilling = true;
        // Clearing discards the marks along with the nodes, so a choice never spans two windows.
        TreeView->clear();
        auto* window = static_cast<TDevicesTreeFrame*>(TComboBoxHelper::GetSelectedData(*DevicesTreesComboBox));
        // When devices are wanted the top level is enough and the branches stay folded; for
        // parameters both levels are opened so that the leaves show.
        const bool expandDevices = FAcceptableClass != TAcceptableClass::Device;
        if (window) {
            namespace Img = DevicesTreeImages;
            for (TDevice* device : window->AttachedDevices()) {
                QTreeWidgetItem* deviceNode = AddNode(nullptr, device, device->Name, Img::Device);
                for (const auto& channel : device->Channels) {
                    QTreeWidgetItem* channelNode = AddNode(deviceNode, channel.get(), channel->Name, Img::Channel);
                    for (const auto& parameter : channel->Parameters) {
                        // A parameter that is neither measured nor calculated gets image number
                        // -1.
                        const int image = dynamic_cast<TMeasuredParameter*>(parameter.get())     ? Img::MeasuredParameter
                                          : dynamic_cast<TCalculatedParameter*>(parameter.get()) ? Img::Function
                                                                                                 : -1;
                        AddNode(channelNode, parameter.get(), parameter->GetFullName(), image);
                    }
                    channelNode->setExpanded(expandDevices);
                }
                deviceNode->setExpanded(expandDevices);
            }
        }
        FFilling = false;
    }

    // Vets a node the user has just checked. The accept function sees the whole checked set
    // including the new node: with A checked and B being added it gets both, and on refusal B
    // alone loses its mark. Unchecking fires itemChanged again, but that call returns at once
    // because the state is no longer Checked.
    void TreeViewChangeCheck(QTreeWidgetItem* item) {
        if (FFilling || !FMultiple || item->checkState(0) != Qt::Checked) return;
        IGUIDAble* object = ObjectOf(item);
        bool keep = object && IsOfClass(object, FAcceptableClass);
        if (keep && FAcceptElementsFunction) keep = FAcceptElementsFunction(CheckedObjects());
        if (!keep) item->setCheckState(0, Qt::Unchecked);
    }

    void SelectionIdle() {
        bool allowed;
        if (FMultiple) {
            const std::vector<IGUIDAble*> elements = CheckedElements();
            // The set is judged again here because removing a mark is not vetted: a set that
            // passed may fail once one of its elements is gone. An empty set is refused before the
            // accept function is asked.
            allowed = !elements.empty() && (!FAcceptElementsFunction || FAcceptElementsFunction(elements));
        } else {
            allowed = SelectedElement() != nullptr;
        }
        OKButton->setEnabled(allowed);
    }

    TAcceptableClass FAcceptableClass;
    bool FMultiple;
    TDevicesTreeFrame* FDevicesTreeFrame;
    // True while the tree is being rebuilt.
    bool FFilling = false;
    QComboBox* DevicesTreesComboBox;
    QTreeWidget* TreeView;
    QPushButton* OKButton;
    QPushButton* CancelButton;
};

// Writes the output just on success, so after Cancel the caller's pointer keeps its old value. The
// selection is evaluated again after the dialog closes, which runs the class test and the accept
// function once more.
template <typename T>
bool SelectElement(T*& element, const std::string& caption, TAcceptableClass acceptable, TDevicesTreeFrame* treeFrame,
                   const std::function<bool(T&)>& acceptElement) {
    TSelectDeviceTreeElementForm form(caption, acceptable, false, treeFrame);
    form.FAcceptElementFunction = Untyped(acceptElement);
    if (!form.Execute()) return false;
    T* chosen = dynamic_cast<T*>(form.SelectedElement());
    if (!chosen) return false;
    element = chosen;
    return true;
}

template <typename T>
bool SelectElements(std::vector<T*>& elements, const std::string& caption, TAcceptableClass acceptable,
                    TDevicesTreeFrame* treeFrame, const std::function<bool(const std::vector<T*>&)>& acceptElements) {
    // Cleared before the dialog runs, so Cancel leaves an empty list and not the previous choice.
    elements.clear();
    TSelectDeviceTreeElementForm form(caption, acceptable, true, treeFrame);
    form.FAcceptElementsFunction = Untyped(acceptElements);
    if (!form.Execute()) return false;
    elements = Typed<T>(form.CheckedElements());
    return true;
}

}  // namespace

// The texts are added under the once flag, while the runner entries are assigned on each call;
// repeating that is harmless, as the same functions are stored again.
void RegisterSelectDeviceTreeElementForm() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSAccessRestricted, "<access restricted>"},
            {&_RSSelectParameter, "Select parameter"},
            {&_RSSelectParameters, "Select parameters"},
            {&_RSSelectCalculatedParameters, "Select calculated parameters"},
            {&_RSSelectDevice, "Select device"},
            {&_RSSelectDevices, "Select devices"},
        });
        RegisterEnglishUIStrings({{"TSelectDeviceTreeElementFormCancelButtonText", "Cancel"}});
    });
    TDevicesTreeRunners& runners = DevicesTreeRunners();
    // These runners pass the address of their window, which limits the dialog to that one window.
    runners.SelectDevices = [](TDevicesTreeFrame& window, const TDevicesTreeRunners::TAcceptance<TDevice>& accept,
                               std::vector<TDevice*>& choice) { return SelectDevices(choice, &window, accept); };
    runners.SelectParameters = [](TDevicesTreeFrame& window, const TDevicesTreeRunners::TAcceptance<TParameter>& accept,
                                  std::vector<TParameter*>& choice) { return SelectParameters(choice, &window, accept); };
    // The runner works with TParameter lists and the dialog with TCalculatedParameter lists.
    // Vectors of different pointer types do not convert, so the acceptance call and the result are
    // both copied element by element.
    runners.SelectCalculatedParameters = [](TDevicesTreeFrame& window,
                                            const TDevicesTreeRunners::TAcceptance<TParameter>& accept,
                                            std::vector<TParameter*>& choice) {
        std::vector<TCalculatedParameter*> chosen;
        // Stays empty when the caller gave no acceptance. The lambda holds accept by reference,
        // which is enough because the modal dialog ends before this runner returns.
        std::function<bool(const std::vector<TCalculatedParameter*>&)> narrowed;
        if (accept)
            narrowed = [&accept](const std::vector<TCalculatedParameter*>& elements) {
                return accept(std::vector<TParameter*>(elements.begin(), elements.end()));
            };
        choice.clear();
        if (!SelectCalculatedParameters(chosen, &window, narrowed)) return false;
        choice.assign(chosen.begin(), chosen.end());
        return true;
    };
    // No window is passed here, so the parameters of the listed device windows can be chosen
    // without an accept function.
    ViewDialogRunners().SelectParameters = [](std::vector<TParameter*>& parameters) {
        return SelectParameters(parameters);
    };
}

bool SelectParameter(TParameter*& parameter, TDevicesTreeFrame* treeFrame,
                     const std::function<bool(TParameter&)>& acceptElement) {
    return SelectElement(parameter, _RSSelectParameter(), TAcceptableClass::Parameter, treeFrame, acceptElement);
}

bool SelectParameters(std::vector<TParameter*>& parameters, TDevicesTreeFrame* treeFrame,
                      const std::function<bool(const std::vector<TParameter*>&)>& acceptElements) {
    return SelectElements(parameters, _RSSelectParameters(), TAcceptableClass::Parameter, treeFrame, acceptElements);
}

bool SelectCalculatedParameters(std::vector<TCalculatedParameter*>& parameters, TDevicesTreeFrame* treeFrame,
                                const std::function<bool(const std::vector<TCalculatedParameter*>&)>& acceptElements) {
    // Every element must be calculated before the caller's function is asked.
    const std::function<bool(const std::vector<TCalculatedParameter*>&)> accept =
        [acceptElements](const std::vector<TCalculatedParameter*>& elements) {
            return !acceptElements || acceptElements(elements);
        };
    return SelectElements(parameters, _RSSelectCalculatedParameters(), TAcceptableClass::CalculatedParameter,
                          treeFrame, accept);
}

bool SelectDevice(TDevice*& device, TDevicesTreeFrame* treeFrame, const std::function<bool(TDevice&)>& acceptElement) {
    return SelectElement(device, _RSSelectDevice(), TAcceptableClass::Device, treeFrame, acceptElement);
}

bool SelectDevices(std::vector<TDevice*>& devices, TDevicesTreeFrame* treeFrame,
                   const std::function<bool(const std::vector<TDevice*>&)>& acceptElements) {
    return SelectElements(devices, _RSSelectDevices(), TAcceptableClass::Device, treeFrame, acceptElements);
}

}  // namespace varno
