// Identifiers of the menu, the dialog layouts, their controls and the
// commands, shared by the layout data (resources/*.json) and the code.
#pragma once

namespace sifterly::ids {

// Resources.
inline constexpr int kMainMenu = 1;
inline constexpr int kMainDialog = 1;
inline constexpr int kDirDialog = 2;
inline constexpr int kMoreDialog = 3;
inline constexpr int kProductInfoDialog = 4;
inline constexpr int kClosedFolderPicture = 1;
inline constexpr int kOpenFolderPicture = 2;

// Standard buttons.
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;

// Submenus.
inline constexpr int kFileMenu = 100;
inline constexpr int kActionsMenu = 200;
inline constexpr int kHelpMenu = 300;
inline constexpr int kOptionsMenu = 400;

// Commands of menu items and push buttons.
inline constexpr int kDoIt = 103;
inline constexpr int kSaveQuery = 113;      // also Save of the More Actions dialog
inline constexpr int kDeleteQuery = 114;    // also Delete of the More Actions dialog
inline constexpr int kHelp = 115;           // Help button and "General help..."
inline constexpr int kCopy = 117;
inline constexpr int kMove = 118;
inline constexpr int kDelete = 119;
inline constexpr int kMore = 120;
inline constexpr int kSelectAll = 133;
inline constexpr int kProductInfo = 137;
inline constexpr int kOpenList = 138;
inline constexpr int kSaveListAs = 141;
inline constexpr int kTypeToSearch = 150;   // the checkable "Search as you type"
inline constexpr int kExit = 24310;

// Commands posted by the search threads to the main dialog.
inline constexpr int kScanFinished = 112;
inline constexpr int kShowProgress = 121;
inline constexpr int kShowScanError = 122;

// Controls of the main dialog.
inline constexpr int kTemplatesEdit = 101;
inline constexpr int kResultsList = 102;
inline constexpr int kDoItButton = 103;
inline constexpr int kResultsLabel = 104;
inline constexpr int kTemplatesLabel = 105;
inline constexpr int kTotalsLine = 106;
inline constexpr int kQueryLabel = 107;
inline constexpr int kQueryEdit = 108;
inline constexpr int kNameLabel = 109;
inline constexpr int kFirstDriveBox = 110;
inline constexpr int kNameCombo = 111;
inline constexpr int kDrivesLabel = 112;
inline constexpr int kSaveButton = 113;
inline constexpr int kDeleteButton = 114;
inline constexpr int kHelpButton = 115;
inline constexpr int kQueryGroup = 116;
inline constexpr int kProgressLine = 121;
inline constexpr int kSelectAllButton = 133;
inline constexpr int kSelectedLine = 142;
inline constexpr int kContainingLabel = 143;
inline constexpr int kContainingEdit = 144;
inline constexpr int kMatchCaseBox = 145;
inline constexpr int kRegexBox = 146;
inline constexpr int kSourceLine = 147; // where the list's answer came from
inline constexpr int kDriveBoxBase = 1000; // box j >= 1 is kDriveBoxBase + j

// Controls of the directory dialog.
inline constexpr int kDirectoryEdit = 130;
inline constexpr int kDirectoryLabel = 101;
inline constexpr int kDriveCombo = 131;
inline constexpr int kDirectoryTree = 132;
inline constexpr int kDriveLabel = 102;
inline constexpr int kTreeLabel = 103;

// Controls of the More Actions dialog.
inline constexpr int kActionNameLabel = 101;
inline constexpr int kActionNameCombo = 136;
inline constexpr int kProgramLabel = 102;
inline constexpr int kProgramEdit = 135;
inline constexpr int kParamsLabel = 103;
inline constexpr int kParamsEdit = 134;
inline constexpr int kFindFileButton = 139; // its own identifier, unique in the dialog

// Controls of the product information box.
inline constexpr int kProductTitle = 101;
inline constexpr int kProductVersion = 102;
inline constexpr int kProductFrame = 104;

// Help panel of the More Actions dialog.
inline constexpr int kActionHelpPanel = 3100;

} // namespace sifterly::ids
