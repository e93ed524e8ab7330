// The command line of corvactl: global options, commands and their options.
//
//   corvactl [-i IFACE]... [--adapter N] [--json] [--capture FILE.pcap|-] [--data-dir DIR]
//            COMMAND [ARGS]
//
// Options may stand anywhere on the line (before or after the command words);
// "--" ends the options. Each command-specific option is refused for the
// other commands. Passwords are never taken from the command line.
//
// One table (OptionTable, CommandTable) holds every option and command: the
// parser (glibc's getopt_long), --help and the shell completions are made
// from it, and a test holds the man page to it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corva::cli {

enum class Command {
  kNone,  // no command given: general help when --help, else a usage error
  kDevices,
  kScan,
  kMonitor,
  kSetPassword,
  kRemote,  // "remote" without a subcommand: only with --help
  kRemoteList,
  kRemoteAdd,
  kRemoteRemove,
  kRemoteSetAll,
  kHistory,
  kInterfaces,
};

// What an option's value is, for the help and the shell completions.
enum class ValueKind {
  kNone,       // takes no value
  kInterface,  // a network interface name
  kAdapter,    // an adapter number
  kFile,       // a file name
  kDirectory,  // a directory
  kDuration,   // a span of time: 90s, 30m, 12h, 7d, 2w
  kListen,     // [ADDR:]PORT
  kText,       // anything else: nothing to complete
};

struct OptionSpec {
  std::string_view name;       // the long form, "--interface"
  char shortName;              // 'i'; 0: none
  ValueKind value;             // kNone: a flag
  std::string_view valueName;  // "IFACE"; "" for a flag
  Command command;             // kNone: a global option; else the command it belongs to
  bool repeatable;             // may be given more than once, each time counted
  std::string_view help;       // one paragraph; --help wraps it
};

struct CommandSpec {
  Command command;
  std::string_view name;      // the words, "remote list"
  std::string_view synopsis;  // as the program's help lists it, "remote remove ENTRY..."
  std::string_view summary;   // one paragraph; --help wraps it
};

// Every option, globals first; every command, in the order the help lists them.
std::span<const OptionSpec> OptionTable();
std::span<const CommandSpec> CommandTable();

// The usage lines of the program: every global option on them.
std::string UsageText();

inline constexpr int kMaxInterfaceName = 15;  // Linux IFNAMSIZ - 1
inline constexpr int kAdapterLimit = 16;      // --adapter takes 0..15
inline constexpr int kEntryLimit = 32;        // remote entries are 0..31
// monitor --listen: the metrics endpoint's default address and port.
inline constexpr char kDefaultListenAddress[] = "127.0.0.1";
inline constexpr int kDefaultListenPort = 9877;

struct Options {
  Command command = Command::kNone;
  bool help = false;     // print the help of `command` and exit 0
  bool version = false;  // --version: print the program's version and exit 0

  // Global options.
  std::vector<std::string> interfaces;  // -i, in the order given
  int adapter = -1;                     // --adapter; -1: the first adapter with a device
  bool json = false;
  std::string capture;  // --capture FILE; empty: none; "-": standard output
  std::string dataDir;  // --data-dir DIR; empty: CORVALINK_DATA_DIR or the XDG directories

  // Command options.
  bool restoreDefault = false;  // set-password --default
  bool showPasswords = false;   // remote list --show-passwords
  bool newPassword = false;     // remote set-all --new-password
  std::vector<int> entries;     // remote remove ENTRY..., ascending, without repeats
  bool listen = false;          // monitor --listen [ADDR:]PORT, as often as given
  struct ListenAddress {
    std::string address;  // numeric IPv4 or IPv6 address
    int port = 0;
  };
  std::vector<ListenAddress> listenAddresses;  // in the order given, without repeats
  bool listenSystemd = false;                  // --listen systemd: the sockets systemd passed
  std::string webConfigFile;  // monitor --web.config.file FILE; empty: plain HTTP, no passwords

  // history
  std::string since;                  // --since DURATION ("" : one day)
  std::string until;                  // --until TIME ("" : now)
  std::vector<std::string> stations;  // --station MAC, in the order given
  bool csv = false;                   // --csv
  bool stationTable = false;          // --stations
};

struct ParseResult {
  bool ok = false;
  Options options;
  std::string error;  // one line, without the program name, when !ok
};

// The value of --listen: "PORT", "ADDR", "ADDR:PORT", "[ADDR6]" or
// "[ADDR6]:PORT", where ADDR is a numeric IPv4 address or "localhost" and
// ADDR6 a numeric IPv6 address. The address defaults to 127.0.0.1, the port to
// kDefaultListenPort. False, with a message, for anything else.
bool ParseListenAddress(std::string_view text, std::string* address, int* port, std::string* error);

// Parses the arguments after the program name.
ParseResult ParseArguments(const std::vector<std::string_view>& args);

// The --help text of a command (kNone: the program's).
std::string HelpText(Command command);

// "scan", "remote add", ...; "" for kNone.
std::string_view CommandName(Command command);

}  // namespace corva::cli
