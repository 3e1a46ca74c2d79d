#include "vq2/ui/window_layout.h"

#include <array>

namespace vq2::ui {
namespace {

// The numbers are left, top, width and height. Order matters: BuildControls gives the first button
// the focus and chains the tab order from there. The last button ends at 328 + 89 = 417, inside
// the width of 427.
constexpr std::array kControlTable = {
    // The label's right edge is at 425 and its bottom edge at 129.
    ControlLayout{kStatusLabel, "", 8, 16, 417, 113},
    ControlLayout{"Command1", "FS Info", 8, 152, 89, 25},
    ControlLayout{"Command2", "Image File Info", 112, 152, 89, 25},
    ControlLayout{"Command3", "File Info", 216, 152, 89, 25},
    ControlLayout{"Command4", "Exit", 328, 152, 89, 25},
};

// Menus that both programs share.
constexpr std::array kWindowsFileMenu = {
    MenuEntry{"WinOpenFile", "Open Windows File"},
    MenuEntry{"WinSaveFile", "Save as Windows File"},  // does nothing
};

constexpr std::array kDirectoryMenu = {
    MenuEntry{"fsCurDir", "Current FS Directory"},
    MenuEntry{"fsChDir", "Change FS Directory"},
    MenuEntry{"fsMkDir", "Make FS Directory"},
    MenuEntry{"fsDirList", "Current FS Directory List"},
    MenuEntry{"fsRmDir", "Delete FS Directory"},
    MenuEntry{"fsMvDir", "Move FS Directory"},  // does nothing
};

// KIVO.
constexpr std::array kKivoImageMenu = {
    MenuEntry{"kivoNewImage", "New KIVO Image"},
    MenuEntry{"kivoOpenImage", "Open KIVO Image"},
    MenuEntry{"kivoSaveImage", "Save KIVO Image"},
    MenuEntry{"kivoSectorMap", "Sector Map..."},
    MenuEntry{"kivoSeparator", "-"},
    MenuEntry{"fdfdExit", "Exit"},
};

// WithMnemonic searches these texts for the letter to underline, so rewording one can move it:
// fsSaveStartupFile looks for "t" and shows as "Save as FS S&tartup File".
constexpr std::array kKivoFileMenu = {
    MenuEntry{"fsOpenFile", "Open FS File"},
    MenuEntry{"fsOpenNextFile", "Open Next FS File"},
    MenuEntry{"fsSaveFile", "Save as FS File"},
    MenuEntry{"fsSaveStartupFile", "Save as FS Startup File"},
    MenuEntry{"fsDeleteFile", "Delete FS File"},
    MenuEntry{"fsRenameFile", "Rename FS File"},
    MenuEntry{"fsStartupFileInfo", "FS Startup File Info"},
    MenuEntry{"fsDeleteStartupFile", "Delete FS Startup File"},
};

constexpr std::array kHelpMenu = {
    MenuEntry{"mnuAbout", "About ..."},
};

constexpr std::array kKivoMenus = {
    Menu{"kivoImage", "KIVO Image", kKivoImageMenu},
    Menu{"WinFile", "Windows File", kWindowsFileMenu},
    Menu{"fsFile", "FS File", kKivoFileMenu},
    Menu{"fsDir", "FS Directory", kDirectoryMenu},
    Menu{"mnuHelp", "Help", kHelpMenu},
};

// disk_kivo: its first menu builds a volume on the chosen medium and copies
// the medium to an image, "FS File" has "Move FS File", and there is no
// "Help". Both first menus end with the sector map before "Exit".
constexpr std::array kDriveMenu = {
    MenuEntry{"kivoNewImage", "New Corvane FS"},
    MenuEntry{"kivoCopyDisk", "Copy Disk to Image File..."},
    MenuEntry{"kivoSectorMap", "Sector Map..."},
    MenuEntry{"kivoWriteImage", "Write Image File to Disk..."},
    MenuEntry{"kivoSeparator", "-"},
    MenuEntry{"fdfdExit", "Exit"},
};

// Apart from fsMoveFile this repeats kKivoFileMenu, so a change meant for both programs goes into
// both tables.
constexpr std::array kDiskKivoFileMenu = {
    MenuEntry{"fsOpenFile", "Open FS File"},
    MenuEntry{"fsOpenNextFile", "Open Next FS File"},
    MenuEntry{"fsSaveFile", "Save as FS File"},
    MenuEntry{"fsSaveStartupFile", "Save as FS Startup File"},
    MenuEntry{"fsDeleteFile", "Delete FS File"},
    MenuEntry{"fsMoveFile", "Move FS File"},  // does nothing
    MenuEntry{"fsRenameFile", "Rename FS File"},
    MenuEntry{"fsStartupFileInfo", "FS Startup File Info"},
    MenuEntry{"fsDeleteStartupFile", "Delete FS Startup File"},
};

// Both programs share the name kivoImage and its letters "KR": "KIVO Image" takes the K, while "FS
// Drive" has none and becomes "FS D&rive".
constexpr std::array kDiskKivoMenus = {
    Menu{"kivoImage", "FS Drive", kDriveMenu},
    Menu{"WinFile", "Windows File", kWindowsFileMenu},
    Menu{"fsFile", "FS File", kDiskKivoFileMenu},
    Menu{"fsDir", "FS Directory", kDirectoryMenu},
};

}  // namespace

const std::span<const ControlLayout> kControls = kControlTable;

// The size is that of the client area without the menu bar: the buttons end at 152 + 25 = 177,
// which leaves 16 of 193 below them.
const WindowLayout kKivoWindow{
    "Form1", " Corvane FS 1.44 MB Floppy Disk Image Manager  v1.2", 427, 193,
    kKivoMenus};

const WindowLayout kDiskKivoWindow{"Form1",
                                   " Corvane VQ2 Floppy Disk Manager v1.1 ",
                                   427, 195, kDiskKivoMenus};

}  // namespace vq2::ui
