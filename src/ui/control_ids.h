// The names of the window's controls and the fixed values of its pages, each
// written once here: the pages, the window events and the window tests use these.
//
// A control with an identifier in its page's template carries that number in
// its object name ("button1067"); controls without one get a descriptive name.
#pragma once

namespace corva::ui::ids {

// The main window.
inline constexpr char kMainWindow[] = "mainWindow";
inline constexpr char kTabs[] = "tabs";
inline constexpr char kButtons[] = "buttons";  // OK and Cancel
inline constexpr char kTabFramePrefix[] = "tabFrame";

// Page templates, in template units (width, height).
inline constexpr int kPageWidth = 295;
inline constexpr int kPageHeight = 220;
inline constexpr int kAdvancedPageWidth = 290;
inline constexpr int kAdvancedPageHeight = 226;

// The one progress-bar identifier, on the Device page and in the scan dialog.
inline constexpr char kProgress[] = "progress1018";
// The static text above a page's controls.
inline constexpr char kIntro[] = "staticIntro";

namespace device {
inline constexpr char kPage[] = "devicePage";
inline constexpr char kList[] = "list1061";
inline constexpr char kConnect[] = "button1067";
inline constexpr char kRefresh[] = "button1068";
inline constexpr char kProgress[] = "progress1018";
inline constexpr char kStatus[] = "status1083";
inline constexpr char kState[] = "edit1012";
inline constexpr char kStateLabel[] = "staticState";
// List columns: their places and template widths (pixels at the template font).
inline constexpr int kDeviceColumn = 0;
inline constexpr int kMacColumn = 1;
inline constexpr int kDeviceColumnWidth = 148;
inline constexpr int kMacColumnWidth = 100;
// A scan steps the page's bar by this much every monitor tick.
inline constexpr int kProgressStep = 2;
}  // namespace device

namespace network {
inline constexpr char kPage[] = "networkPage";
inline constexpr char kList[] = "list1061";
inline constexpr char kScan[] = "button1062";
// Shown under the list while the current device's adapter is gone.
inline constexpr char kGone[] = "staticGone";
inline constexpr int kMacColumn = 0;
inline constexpr int kRateColumn = 1;
inline constexpr int kMacColumnWidth = 100;
inline constexpr int kRateColumnWidth = 100;
// Rates are shown with two decimals.
inline constexpr int kRateDecimals = 2;
}  // namespace network

// The question when OK finds a typed password that was not set.
inline constexpr char kUnsetPasswordQuestion[] = "unsetPasswordQuestion";

namespace security {
inline constexpr char kPage[] = "securityPage";
inline constexpr char kEdit[] = "edit1028";
inline constexpr char kRestoreDefault[] = "button1062";
inline constexpr char kSetLocal[] = "button1080";
inline constexpr char kGroup[] = "groupNetworkPassword";
inline constexpr char kNote[] = "staticNote";
inline constexpr char kResult[] = "staticResult";
inline constexpr char kOtherStations[] = "staticOtherStations";
inline constexpr char kRestoreQuestion[] = "restoreQuestion";
}  // namespace security

namespace advanced {
inline constexpr char kPage[] = "advancedPage";
inline constexpr char kAdd[] = "button1082";
inline constexpr char kNetworkPassword[] = "edit1030";
inline constexpr char kDevicePassword[] = "edit1013";
inline constexpr char kShowDevicePassword[] = "checkShowDevicePassword";
inline constexpr char kList[] = "list1019";
inline constexpr char kSetAll[] = "button1080";
inline constexpr char kRemove[] = "button1081";
inline constexpr char kRemoteGroup[] = "groupRemotePasswords";
inline constexpr char kDeviceGroup[] = "groupDevicePassword";
inline constexpr char kNetworkGroup[] = "groupNetworkPassword";
inline constexpr char kResult[] = "staticResult";
inline constexpr char kRemoveQuestion[] = "removeQuestion";
// List columns: the password and the status as in the template, then the
// device's MAC address once it is known.
inline constexpr int kPasswordColumn = 0;
inline constexpr int kStatusColumn = 1;
inline constexpr int kMacColumn = 2;
inline constexpr int kPasswordColumnWidth = 139;
inline constexpr int kStatusColumnWidth = 45;
inline constexpr int kMacColumnWidth = 100;
// A masked password: this many bullets, then at most four readable characters.
inline constexpr int kMaskBullets = 8;
inline constexpr char16_t kMaskBullet = u'\u2022';
}  // namespace advanced

namespace about {
inline constexpr char kPage[] = "aboutPage";
inline constexpr char kGroup[] = "groupVersion";
inline constexpr char kVersionLabel[] = "staticVersionLabel";
inline constexpr char kVersion[] = "staticVersion";
inline constexpr char kNotice[] = "staticNotice";
inline constexpr char kName[] = "staticName";
inline constexpr char kLicenseLine[] = "staticLicense";
inline constexpr char kLicenseButton[] = "buttonLicense";
inline constexpr char kLicenseDialog[] = "licenseDialog";
inline constexpr char kLicenseText[] = "editLicense";
inline constexpr char kLinks[] = "staticLinks";
inline constexpr char kNoDocumentation[] = "noDocumentationBox";
// The license text, built into the program.
inline constexpr char kLicenseResource[] = ":/corvatool/LICENSE";
}  // namespace about

namespace scan {
inline constexpr char kDialog[] = "scanDialog";
inline constexpr char kText[] = "staticScanning";
inline constexpr char kProgress[] = "progress1018";
inline constexpr int kProgressStep = 1;
inline constexpr char kButtons[] = "buttonsScan";
}  // namespace scan

namespace progress {
// The window shown while a key transaction blocks.
inline constexpr char kWindow[] = "transactionProgress";
inline constexpr char kHeadline[] = "staticHeadline";
inline constexpr char kResults[] = "listResults";
inline constexpr char kClose[] = "buttonClose";
}  // namespace progress

// The window's size at its first run, in template units: the History page
// shows its chart and at least six table rows without scrolling sideways.
inline constexpr int kDefaultWidth = 540;
inline constexpr int kDefaultHeight = 400;

// Remembered window geometry (QSettings, in the user's configuration directory).
inline constexpr char kSettingsOrganization[] = "corvalink";
inline constexpr char kSettingsApplication[] = "corvatool";
inline constexpr char kGeometryKey[] = "window/geometry";

// The local socket a running corvatool listens on, so that a second start can
// bring its window to the front.
inline constexpr char kRaiseSocketPrefix[] = "corvatool-raise-";

}  // namespace corva::ui::ids
