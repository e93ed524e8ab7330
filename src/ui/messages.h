// The message texts of the window: box titles and texts, the lines under a
// box's text, status lines and the status column's words. Each is an English
// source string of the one context kMessagesContext; it is translated where
// it is shown (Message() in ui/page.h).
#pragma once

#include <QtGlobal>

namespace corva::ui {

// The translation context of the message texts that the pages share. A text
// marked QT_TRANSLATE_NOOP("corva::ui::Messages", …) is an English source
// string of that context; it is translated where it is shown.
inline constexpr char kMessagesContext[] = "corva::ui::Messages";

// --- Device page ---------------------------------------------------------------

inline constexpr char kInvalidConfigurationTitle[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Invalid Configuration");
inline constexpr char kInvalidConfigurationText[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages",
                      "Your Powerline hardware is not compatible with the Corvalink.\n"
                      "Please check your user's manual for a list of compatable hardware.");
inline constexpr char kAnalyzingText[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Analyzing your powerline network, please wait....");
inline constexpr char kScanningAdaptersText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages", "Scanning for powerline network adapters, please wait....");
inline constexpr char kNoPermissionTitle[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "No Access to the Network Adapters");
inline constexpr char kNoPrivilegeText[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages",
                      "Corvalink may not use the network adapters. Ask an administrator to add "
                      "you to the group corvalink, then log in again.");
inline constexpr char kNoHelperText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages", "Corvalink cannot find its network helper. Install Corvalink again.");
inline constexpr char kHelperLostTitle[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Connection to the Network Helper Lost");
inline constexpr char kHelperLostText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "The connection to the network helper was lost: nothing can be sent to or received from "
    "the powerline devices. Press Refresh to start it again.");
inline constexpr char kKeysNotBackTitle[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Local Device Keys Not Restored");
inline constexpr char kKeysNotBackText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "The keys of the local device could not be put back (the adapter or the network helper "
    "went away). It may be left on a temporary key and not reach the other devices. When the "
    "adapter is back, press Set Local on the Security page.");
inline constexpr char kDeviceKindName[] = QT_TRANSLATE_NOOP("corva::ui::Messages", "PLC Device");
// Under "Invalid Configuration": why no interface qualified, and where to look.
inline constexpr char kNoPrivilegeInfo[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "The network interfaces could not be opened: this user is not allowed to use the adapters.");
inline constexpr char kNoInterfaceInfo[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "No network interface was found that is up and is Ethernet (loopback is not used). "
    "Plug the powerline adapter in and check that its interface is up.");
//: %1 lists the network interfaces that were looked at, each with why it was not
//: used: "eth0 (no carrier), docker0 (bridge master; its ports are probed)".
inline constexpr char kInterfacesLookedAtInfo[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "Interfaces looked at: %1. No compatible powerline device answered on any of them.");
// Why an interface was not probed (or was, without an answer), after its name
// in the list above; one per verdict of the link layer's interface rule.
inline constexpr char kVerdictProbedInfo[] = QT_TRANSLATE_NOOP("corva::ui::Messages", "probed");
inline constexpr char kVerdictMissingInfo[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "no such interface");
inline constexpr char kVerdictDownInfo[] = QT_TRANSLATE_NOOP("corva::ui::Messages", "down");
inline constexpr char kVerdictNoCarrierInfo[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "no carrier");
inline constexpr char kVerdictLoopbackInfo[] = QT_TRANSLATE_NOOP("corva::ui::Messages", "loopback");
inline constexpr char kVerdictNotEthernetInfo[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "not Ethernet");
inline constexpr char kVerdictTunnelInfo[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "tunnel; never opened");
inline constexpr char kVerdictBridgeInfo[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "bridge master; its ports are probed");
inline constexpr char kVerdictBondInfo[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "bond master; its ports are probed");
inline constexpr char kVerdictSubInterfaceInfo[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "sub-interface (VLAN, macvlan or ipvlan)");
inline constexpr char kVerdictTunTapInfo[] = QT_TRANSLATE_NOOP("corva::ui::Messages", "tun/tap");
inline constexpr char kVerdictWirelessInfo[] = QT_TRANSLATE_NOOP("corva::ui::Messages", "wireless");
inline constexpr char kVerdictContainerInfo[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "container link");
inline constexpr char kVerdictVirtualInfo[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "virtual, no wire");
inline constexpr char kVerdictNotNamedInfo[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "not named");
//: %1 is the most adapters Corvalink opens at once (16).
inline constexpr char kVerdictTooManyInfo[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "%1 adapters are open already");
// A named interface (corvalink.conf's `interfaces =`, WIREPKT_INTERFACES) that
// cannot be used: said by name, never as incompatible hardware.
inline constexpr char kInterfaceProblemTitle[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Network Interface Not Usable");
//: %1 is where the interface was named: corvalink.conf or WIREPKT_INTERFACES.
inline constexpr char kInterfaceProblemText[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "A network interface named in %1 cannot be used.");
inline constexpr char kInterfaceProblemInfo[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "Name the interface of the powerline adapter, or remove the name to let Corvalink choose.");
//: The README's section title stays in English: the README is in English.
inline constexpr char kTroubleshootingInfo[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages", "The README's section \"Troubleshooting\" tells what to check.");
// The current device's network adapter was unplugged or its interface went
// down: the state line, the status line and the Network page say so until the
// device answers again.
inline constexpr char kDeviceGoneText[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "The powerline adapter is not connected");
// The current device left its last statistics request unanswered: the state
// line, the status line and the Network page say so until it answers again.
inline constexpr char kDeviceSilentText[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "The local powerline device does not answer");
// No statistics reply has rated the stations yet (after a start, a scan with
// clearing or a reconnection): the status line shows no quality.
inline constexpr char kQualityUnknownText[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Link Quality: not measured yet");
// The scan after a new network password found no other station.
inline constexpr char kNoOtherStationText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "No other device answers with this network password; give them the same password on the "
    "Advanced page.");
// The current local device now answers as a kind the program cannot use.
inline constexpr char kDeviceIncompatibleText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "The local powerline device now reports a kind Corvalink cannot use; it is no longer used");
// The engine's link-quality texts, shown in the status line as the engine
// tells them.
inline constexpr const char* kLinkQualityTexts[] = {
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Link Quality: Poor"),
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Link Quality: Fair"),
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Link Quality: Excellent"),
};

// --- Passwords -------------------------------------------------------------------

inline constexpr char kInvalidPasswordTitle[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Invalid Password Entry");
inline constexpr char kInvalidNetworkPasswordText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "The Network Password Entered is Invalid.\nPlease Enter a Valid Network Password");
// The password rules' lines (keys::PasswordRuleText) as the window shows them
// in refused passwords' boxes. The length line takes its limits as arguments.
//: %1 and %2 are the shortest and the longest password's length (4 and 24).
inline constexpr char kPasswordLengthText[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Password length illegal, use %1-%2 chars");
inline constexpr char kPasswordCharacterText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages", "Illegal character in password, CTRL and ALT characters not allowed.");
// The rules, stated next to every password field before anything is typed,
// and under a refused password's message.
//: %1 and %2 are the shortest and the longest password's length (4 and 24).
inline constexpr char kPasswordRulesText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "%1 to %2 characters: letters A\u2060–\u2060Z, a\u2060–\u2060z, digits, space and ASCII "
    "punctuation.");
//: %1 is the first character of the typed password that the rules refuse,
//: in quotes, or its code (U+0009) when it is a control character.
inline constexpr char kRefusedCharacterInfo[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "%1 cannot be used in a password.");
//: %1 counts the characters typed into the password field.
inline constexpr char kTypedCountInfo[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "You typed %1 characters.");

// --- Advanced page and transaction window ------------------------------------------

inline constexpr char kInvalidDevicePasswordText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "The Device Password Entered is Invalid.\nPlease Enter a Valid Device Password");
inline constexpr char kDuplicatePasswordTitle[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Duplicate Password Entry");
inline constexpr char kDuplicatePasswordText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "The Device Password Entered has already been added.\nPlease Enter Another Device Password");
inline constexpr char kNoResponseTitle[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "No Response From Device");
inline constexpr char kNoResponseText[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages",
                      "A Device With The Entered Password Was Not Detected. \nPlease Verify The "
                      "Password and Check The Connection To Your Device.");
// A key operation needs the local device's real parameter block first.
inline constexpr char kNoParametersTitle[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "No Parameters From The Local Device");
inline constexpr char kNoParametersText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "The local powerline device has not reported its parameters, so nothing was sent. Check "
    "that the powerline adapter is plugged in and up, then try again.");
// The local device's own keys were sent back but it did not confirm them.
inline constexpr char kKeysNotRestoredTitle[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Local Device Did Not Confirm");
inline constexpr char kKeysNotRestoredText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "The local powerline device did not confirm that its own keys were put back, so no "
    "remote device could be confirmed. Check that the powerline adapter is plugged in and "
    "up, then press Set All again.");
inline constexpr char kTableFullTitle[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Remote Device Table Full");
//: %1 is the number of remote device entries (32).
inline constexpr char kTableFullText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "All %1 remote device entries are in use.\nRemove a device before adding another one.");
// The Status columns (the Advanced page's list, the transaction window's
// results) hold these texts; the lists show them translated.
inline constexpr char kStatusOk[] = QT_TRANSLATE_NOOP("corva::ui::Messages", "OK");
inline constexpr char kStatusFail[] = QT_TRANSLATE_NOOP("corva::ui::Messages", "FAIL");

// --- Every page --------------------------------------------------------------------

// The OK button of the window's message boxes.
inline constexpr char kOkButtonText[] = QT_TRANSLATE_NOOP("corva::ui::Messages", "OK");
// A save of wizard.data failed: the file keeps its earlier contents.
inline constexpr char kNotSavedTitle[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Settings Not Saved");
inline constexpr char kNotSavedText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "The settings could not be saved: wizard.data keeps its earlier contents.\n"
    "Check that its folder can be written and that the disk is not full, then try again.");
// Before a key operation, while no parameter block has come from the local device.
inline constexpr char kReadingParametersText[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages", "Reading the local device's parameters...");

// --- Start ---------------------------------------------------------------------------

inline constexpr char kInUseByCorvactlText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages", "Corvalink is in use by corvactl; try again when it has finished.");
//: %1 is the command that holds the adapters ("corvactl set-all"), %2 its process number.
inline constexpr char kInUseByCommandText[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages",
                      "Corvalink is in use by “%1” (process %2); try again when it has "
                      "finished.");
//: %1 is the process number of "corvactl monitor".
inline constexpr char kInUseByMonitorText[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "Corvalink is in use by “corvactl monitor” (process %1), which watches the network "
    "until it is stopped.");
inline constexpr char kInUseByMonitorInfo[] = QT_TRANSLATE_NOOP(
    "corva::ui::Messages",
    "Stop the service with “systemctl stop corvalink-monitor”, or end “corvactl "
    "monitor” where it was started, then start Corvalink again. Meanwhile “corvactl "
    "history” shows the rates the monitor records.");
//: %1 says why the lock file could not be used.
inline constexpr char kLockUnusableText[] =
    QT_TRANSLATE_NOOP("corva::ui::Messages",
                      "Corvalink cannot tell whether corvactl or another Corvalink is running "
                      "(%1); it does not start, so that two programs never change the same "
                      "settings.");

}  // namespace corva::ui
