// The programs' image lists, drawn once at start-up as PNG images: the device menus' 16 x 16
// images by fixed index, the two logos (web page header, PDF exports), and the grid view's own
// list. Drawing needs the QGuiApplication that both programs create first; nothing of Qt shows
// in this header.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace varno {

struct TImageListItem {
    std::string Name;
    int Width = 0;
    int Height = 0;
    std::string PNG;  // empty for an index the list leaves free
};

class TImageList {
public:
    explicit TImageList(std::string name) : FName(std::move(name)) {}
    const std::string& Name() const { return FName; }
    int Count() const { return int(FItems.size()); }
    // Raises for an index outside the list.
    const TImageListItem& Item(int index) const;
    // -1 when no image has that name.
    int IndexOf(const std::string& name) const;
    // Puts the image at Index, leaving empty places before it.
    void Put(int index, TImageListItem item);

private:
    std::string FName;
    std::vector<TImageListItem> FItems;
};

// Indexes of DeviceMenuImageList that menu items of the device classes name by number.
enum TDeviceMenuImage : int {
    dmiAddDatabase = 0, dmiRemoveDatabase, dmiClock, dmiHourGlass, dmiRadiolocator, dmiPackage, dmiAddDevice,
    dmiDatabaseRefresh, dmiDriveRefresh, dmiAddManual, dmiRemoveManual, dmiDatabase, dmiMicroSDCard, dmiManual,
    dmiRadio
};

class TImagesDataModule {
public:
    // Raises when there is no QGuiApplication.
    TImagesDataModule();

    TImageList DeviceMenuImageList{"DeviceMenuImageList"};
    // 0 "VarnoLogo" (150 x 64), 1 "KivLogo" (64 x 64).
    TImageList CommonImageList{"CommonImageList"};
};

// Created first at start-up and freed last.
extern std::unique_ptr<TImagesDataModule> ImagesDataModule;

// The grid view's list "ImageList": 5 parameter, 6 automatic archive, 7 real-time poll (also the
// view's icon), 15 calculated view, 17 manual archive; drawn at the first call.
const TImageList& GridStatisticImageList();
// The journal view's list "ImageList": 10 warning, 11 error; drawn at the first call.
const TImageList& JournalImageList();
// The device list window's list "ImageList" (indexes of DevicesTreeImages); drawn at the first call.
const TImageList& DevicesTreeImageList();
// The chart view's list "ImageList": 5 parameter, 15 calculated view, 38 the view's icon.
const TImageList& ChartStatisticImageList();
// The mimic panel's list "ImageList": its toolbar glyphs (0 add, 1 settings, 2 save picture,
// 3 move, 4 resize, 5 copy).
const TImageList& MonitoringImageList();

}  // namespace varno
