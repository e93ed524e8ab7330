#include "cli/options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace corva::cli {
namespace {

constexpr std::string_view kGlobalOptionsHelp =
    "Global options (anywhere on the line):\n"
    "  -i, --interface IFACE  use only this network interface, whatever its kind\n"
    "                         (tunnels never); repeat for more. Without -i, the\n"
    "                         'interfaces =' line of corvalink.conf, else the\n"
    "                         physical Ethernet ports (see 'corvactl interfaces')\n"
    "  --adapter N            work on adapter N (see 'corvactl devices'); default:\n"
    "                         the lowest-numbered adapter with a powerline device\n"
    "  --json                 print JSON instead of text (shape: corvactl(1))\n"
    "  --capture FILE.pcap    also write every management frame sent and received\n"
    "                         to FILE.pcap (pcap format, readable by tcpdump)\n"
    "  --data-dir DIR         keep every file (wizard.data, plc.log, corvalink.conf,\n"
    "                         history.sqlite) in DIR; also CORVALINK_DATA_DIR=DIR\n"
    "  -h, --help             show this help\n"
    "  --version              print the version and exit\n";

constexpr std::string_view kExitHelp =
    "Exit status:\n"
    "  0  done\n"
    "  1  the operation failed on the network (a device did not answer)\n"
    "  2  bad usage or bad input, a refused password included\n"
    "  3  no compatible powerline device found, or the adapters cannot be opened\n"
    "  4  another instance of corvatool or corvactl is running\n"
    "  5  the configuration or state directory cannot be made or written\n"
    "  6  may not use the network adapters (not in the group corvalink, or the\n"
    "     network helper is missing or lost its capability); nothing was sent\n"
    "  7  a file is refused (wizard.data unreadable, corvalink.conf not a regular\n"
    "     file, a capture file that is a link or another user's); nothing was sent\n"
    "  8  a named interface (-i, WIREPKT_INTERFACES, corvalink.conf) is missing,\n"
    "     down, without carrier, loopback, a tunnel or not Ethernet; nothing was sent\n"
    "  9  a key was sent but the local device did not confirm it (set-password:\n"
    "     its stored parameters do not hold the key; set-all and add: it did not\n"
    "     confirm its own keys put back); run the command again\n"
    " 10  the network helper ended during the command (no scan is recorded)\n"
    " 11  a device took the new network password but wizard.data could not be written\n"
    " 12  standard output could not be written (a full disk, for example)\n"
    "129, 130, 143  ended early by SIGHUP, SIGINT or SIGTERM; a key operation puts the\n"
    "     local device's keys back first and says what state each device is in\n";

constexpr std::string_view kFilesHelp =
    "Files (shared with corvatool):\n"
    "  $XDG_CONFIG_HOME/corvalink/wizard.data      settings (~/.config/corvalink)\n"
    "  $XDG_CONFIG_HOME/corvalink/corvalink.conf   factory default password, history\n"
    "  $XDG_STATE_HOME/corvalink/plc.log           key event log (~/.local/state/corvalink)\n"
    "  $XDG_STATE_HOME/corvalink/history.sqlite    rate history\n"
    "With --data-dir DIR or CORVALINK_DATA_DIR=DIR, all of them are in DIR.\n";

constexpr std::string_view kPasswordHelp =
    "Passwords are never taken from the command line: they are asked on the\n"
    "terminal without echo, or read as one line from standard input when it is\n"
    "not a terminal. A password has 4 to 24 characters from space to 0x7F.\n";

bool ParseNumber(std::string_view text, int limit, int* value) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end || v < 0 || v >= limit) return false;
  *value = v;
  return true;
}

// Command words to commands.
struct Word {
  std::string_view name;
  Command command;
};
constexpr Word kTopCommands[] = {
    {"devices", Command::kDevices},       {"scan", Command::kScan},
    {"monitor", Command::kMonitor},       {"set-password", Command::kSetPassword},
    {"remote", Command::kRemote},         {"history", Command::kHistory},
    {"interfaces", Command::kInterfaces},
};
constexpr Word kRemoteCommands[] = {
    {"list", Command::kRemoteList},
    {"add", Command::kRemoteAdd},
    {"remove", Command::kRemoteRemove},
    {"set-all", Command::kRemoteSetAll},
};

std::string Quoted(std::string_view s) {
  // Built piece by piece: GCC 12 at -O3 reports a false -Wrestrict inside
  // std::string for a literal prepended to a temporary string.
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('\'');
  out.append(s);
  out.push_back('\'');
  return out;
}

}  // namespace

bool ParseListenAddress(std::string_view text, std::string* address, int* port,
                        std::string* error) {
  constexpr int kPortLimit = 65536;
  std::string_view host;
  std::string_view portText;
  const auto bad = [&](const std::string& why) {
    *error = "--listen " + Quoted(text) + ": " + why;
    return false;
  };
  if (text.empty()) return bad("give a port, ADDR:PORT or an address");
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return bad("no ']' after the IPv6 address");
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return bad("expected ':PORT' after ']'");
      portText = rest.substr(1);
      if (portText.empty()) return bad("no port after ':'");
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &a6) != 1) {
      return bad("not a numeric IPv6 address");
    }
  } else {
    const size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      portText = text.substr(colon + 1);
      if (host.empty()) {
        return bad("give the address to listen on, e.g. 0.0.0.0:" +
                   std::to_string(kDefaultListenPort) + " for every IPv4 address");
      }
      if (portText.empty()) return bad("no port after ':'");
    } else if (!text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      portText = text;
    } else {
      host = text;
    }
    if (host == "localhost") host = kDefaultListenAddress;
    in_addr a4{};
    if (!host.empty() && inet_pton(AF_INET, std::string(host).c_str(), &a4) != 1) {
      return bad("not a numeric IPv4 address (write an IPv6 address in brackets)");
    }
  }
  int p = kDefaultListenPort;
  if (!portText.empty() && (!ParseNumber(portText, kPortLimit, &p) || p == 0)) {
    return bad("the port is a number from 1 to 65535");
  }
  *address = host.empty() ? std::string(kDefaultListenAddress) : std::string(host);
  *port = p;
  return true;
}

std::string_view CommandName(Command command) {
  switch (command) {
    case Command::kNone:
      return "";
    case Command::kDevices:
      return "devices";
    case Command::kScan:
      return "scan";
    case Command::kMonitor:
      return "monitor";
    case Command::kSetPassword:
      return "set-password";
    case Command::kRemote:
      return "remote";
    case Command::kRemoteList:
      return "remote list";
    case Command::kRemoteAdd:
      return "remote add";
    case Command::kRemoteRemove:
      return "remote remove";
    case Command::kRemoteSetAll:
      return "remote set-all";
    case Command::kHistory:
      return "history";
    case Command::kInterfaces:
      return "interfaces";
  }
  return "";
}

ParseResult ParseArguments(const std::vector<std::string_view>& args) {
  ParseResult r;
  Options& o = r.options;
  std::vector<std::string_view> words;  // command words and their operands, in order
  bool helpWord = false;                // "corvactl help [COMMAND]"
  bool optionsEnded = false;

  auto fail = [&r](std::string message) {
    r.ok = false;
    r.error = std::move(message);
    return r;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      words.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }

    // Options with a value: "--name VALUE", "--name=VALUE", and "-iIFACE" for -i.
    std::string_view name = a;
    std::string_view value;
    bool hasValue = false;
    if (a.size() > 2 && a[0] == '-' && a[1] == 'i') {
      name = "-i";
      value = a.substr(2);
      hasValue = true;
    } else if (const size_t eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      hasValue = true;
    }
    const bool takesValue = name == "-i" || name == "--interface" || name == "--adapter" ||
                            name == "--capture" || name == "--listen" || name == "--data-dir" ||
                            name == "--web.config.file" || name == "--since" || name == "--until" ||
                            name == "--station";
    if (takesValue && !hasValue) {
      if (i + 1 >= args.size()) return fail("option " + std::string(name) + " needs a value");
      value = args[++i];
    } else if (!takesValue && hasValue) {
      return fail("option " + std::string(name) + " takes no value");
    }

    if (name == "-i" || name == "--interface") {
      if (value.empty() || value.size() > static_cast<size_t>(kMaxInterfaceName) ||
          value.find(',') != std::string_view::npos || value.find('/') != std::string_view::npos) {
        return fail("invalid interface name " + Quoted(value));
      }
      o.interfaces.emplace_back(value);
    } else if (name == "--adapter") {
      if (!ParseNumber(value, kAdapterLimit, &o.adapter)) {
        return fail("--adapter needs an adapter number from 0 to 15, not " + Quoted(value));
      }
    } else if (name == "--capture") {
      if (value.empty()) return fail("--capture needs a file name");
      o.capture = std::string(value);
    } else if (name == "--listen") {
      o.listen = true;
      std::string error;
      Options::ListenAddress given;
      if (value == "systemd") {
        o.listenSystemd = true;
      } else if (!ParseListenAddress(value, &given.address, &given.port, &error)) {
        return fail(error);
      } else if (std::none_of(o.listenAddresses.begin(), o.listenAddresses.end(),
                              [&](const auto& b) {
                                return b.address == given.address && b.port == given.port;
                              })) {
        o.listenAddresses.push_back(given);
      }
    } else if (name == "--web.config.file") {
      // Empty: none, so that the service unit can pass an unset variable.
      o.webConfigFile = std::string(value);
    } else if (name == "--data-dir") {
      if (value.empty()) return fail("--data-dir needs a directory");
      o.dataDir = std::string(value);
    } else if (name == "--since") {
      o.since = std::string(value);
    } else if (name == "--until") {
      o.until = std::string(value);
    } else if (name == "--station") {
      o.stations.emplace_back(value);
    } else if (name == "--csv") {
      o.csv = true;
    } else if (name == "--stations") {
      o.stationTable = true;
    } else if (name == "--json") {
      o.json = true;
    } else if (name == "-h" || name == "--help") {
      o.help = true;
    } else if (name == "--version") {
      o.version = true;
    } else if (name == "--default") {
      o.restoreDefault = true;
    } else if (name == "--show-passwords") {
      o.showPasswords = true;
    } else if (name == "--new-password") {
      o.newPassword = true;
    } else {
      return fail("unknown option " + Quoted(a));
    }
  }

  // Command words.
  size_t next = 0;
  if (next < words.size() && words[next] == "help") {
    helpWord = true;
    ++next;
  }
  if (next < words.size()) {
    const auto top = std::find_if(std::begin(kTopCommands), std::end(kTopCommands),
                                  [&](const Word& w) { return w.name == words[next]; });
    if (top == std::end(kTopCommands)) return fail("unknown command " + Quoted(words[next]));
    o.command = top->command;
    ++next;
    if (o.command == Command::kRemote && next < words.size()) {
      const auto sub = std::find_if(std::begin(kRemoteCommands), std::end(kRemoteCommands),
                                    [&](const Word& w) { return w.name == words[next]; });
      if (sub == std::end(kRemoteCommands)) {
        return fail("unknown remote command " + Quoted(words[next]) +
                    " (list, add, remove or set-all)");
      }
      o.command = sub->command;
      ++next;
    }
  }
  if (helpWord) o.help = true;
  if (o.help || o.version) {
    r.ok = true;  // help and --version win over everything else on the line
    return r;
  }

  if (o.command == Command::kNone) return fail("no command given");
  if (o.command == Command::kRemote) {
    return fail("remote needs a subcommand: list, add, remove or set-all");
  }

  // Operands.
  if (o.command == Command::kRemoteRemove) {
    if (next == words.size()) return fail("remote remove needs at least one entry number");
    for (; next < words.size(); ++next) {
      int entry = 0;
      if (!ParseNumber(words[next], kEntryLimit, &entry)) {
        return fail("entry numbers are 0 to 31, not " + Quoted(words[next]));
      }
      o.entries.push_back(entry);
    }
    std::sort(o.entries.begin(), o.entries.end());
    o.entries.erase(std::unique(o.entries.begin(), o.entries.end()), o.entries.end());
  } else if (next < words.size()) {
    return fail("unexpected argument " + Quoted(words[next]) + " for " +
                std::string(CommandName(o.command)));
  }

  // Command options belong to one command each.
  if (o.restoreDefault && o.command != Command::kSetPassword) {
    return fail("--default is an option of set-password");
  }
  if (o.showPasswords && o.command != Command::kRemoteList) {
    return fail("--show-passwords is an option of remote list");
  }
  if (o.newPassword && o.command != Command::kRemoteSetAll) {
    return fail("--new-password is an option of remote set-all");
  }
  if (o.listen && o.command != Command::kMonitor) return fail("--listen is an option of monitor");
  if (!o.webConfigFile.empty() && !o.listen) {
    return fail("--web.config.file is an option of monitor --listen");
  }
  const bool historyOptions =
      !o.since.empty() || !o.until.empty() || !o.stations.empty() || o.csv || o.stationTable;
  if (historyOptions && o.command != Command::kHistory) {
    return fail("--since, --until, --station, --csv and --stations are options of history");
  }
  if (o.csv && o.json) return fail("--csv and --json cannot be used together");

  r.ok = true;
  return r;
}

std::string HelpText(Command command) {
  std::string text;
  switch (command) {
    case Command::kNone:
      text =
          "usage: corvactl [-i IFACE]... [--adapter N] [--json] [--capture FILE.pcap] COMMAND\n"
          "\n"
          "Configures and watches a powerline network from the command line, with the\n"
          "same engine and the same files as corvatool (see Files below).\n"
          "\n"
          "Commands:\n"
          "  devices                  list the local powerline devices\n"
          "  scan                     scan the network: stations, data rates, link quality\n"
          "  monitor [--listen [ADDR:]PORT]\n"
          "                           keep scanning; print the stations after every scan\n"
          "                           and every monitor cycle, until interrupted; with\n"
          "                           --listen also serve them to Prometheus\n"
          "  set-password [--default] set the local device's network password\n"
          "  remote list              list the registered remote devices\n"
          "  remote add               register a remote device by its device password\n"
          "  remote remove ENTRY...   drop registered remote devices\n"
          "  remote set-all           set the network password on every remote device\n"
          "  history                  the rates of earlier scans (needs no adapter)\n"
          "  interfaces               every network interface, and whether it is probed\n"
          "  help [COMMAND]           show the help of a command\n"
          "\n";
      text += kGlobalOptionsHelp;
      text += "\n";
      text += kPasswordHelp;
      text += "\n";
      text += kFilesHelp;
      text += "\n";
      text += kExitHelp;
      return text;
    case Command::kDevices:
      text =
          "usage: corvactl [GLOBAL OPTIONS] devices\n"
          "\n"
          "Runs the start-up (every adapter is probed for a local powerline device) and\n"
          "lists each adapter that has a compatible device: adapter number, interface,\n"
          "device MAC address and kind. '*' marks the adapter the other commands use.\n";
      break;
    case Command::kScan:
      text =
          "usage: corvactl [GLOBAL OPTIONS] scan\n"
          "\n"
          "Runs the start-up and one scan of the powerline network (at most 10 seconds),\n"
          "then lists every station with its MAC address and estimated data rate in\n"
          "Mbit/s ('*': not rated yet), in descending order of MAC address, and the link\n"
          "quality: its text, the bar position (0 to 100) and the unclamped position,\n"
          "and the mean rate. Exits 1 when the local device did not answer the scan's\n"
          "statistics request (the stations found are listed all the same).\n";
      break;
    case Command::kMonitor:
      text =
          "usage: corvactl [GLOBAL OPTIONS] monitor [--listen [ADDR:]PORT [--web.config.file "
          "FILE]]\n"
          "\n"
          "Runs the start-up and keeps the network monitor running: a first scan, then\n"
          "the monitor's cycle of about 50 seconds. Prints the station list and the link\n"
          "quality at the end of every scan and every monitor cycle (with --json: one\n"
          "JSON object per line) until interrupted (SIGINT, SIGTERM or SIGHUP; exits 0;\n"
          "exits 10 when the network helper ends). Changes of state also go to stderr,\n"
          "one line each (with <N> priority prefixes under systemd).\n"
          "Adapters may come and go meanwhile: when the local device's interface goes\n"
          "down or away a \"gone\" report says that it cannot be reached (no cycle\n"
          "reports follow while it is gone); when a device answers again on an adapter\n"
          "that came up, a \"back\" report. Without any device at the start it warns\n"
          "once and waits for one.\n"
          "  --listen [ADDR:]PORT  also serve the monitor's state over HTTP at\n"
          "                        http://ADDR:PORT/metrics in Prometheus's text format;\n"
          "                        ADDR defaults to 127.0.0.1 (another address only when\n"
          "                        given; IPv6 in brackets), PORT to 9877. Give it\n"
          "                        several times to serve on several addresses;\n"
          "                        \"--listen systemd\" serves on the sockets systemd\n"
          "                        passes (socket activation). A port in use is an\n"
          "                        error (exit status 2).\n"
          "  --web.config.file FILE  TLS, client certificates, basic-auth users (bcrypt\n"
          "                        hashes) and extra headers for the endpoint, in the\n"
          "                        YAML format of the Prometheus exporters; a wrong file\n"
          "                        is an error (exit status 2). Without it, an address\n"
          "                        other than loopback serves anyone who reaches it.\n"
          "                        The file and the certificates it names are re-read\n"
          "                        when they change and on SIGHUP.\n";
      break;
    case Command::kSetPassword:
      text =
          "usage: corvactl [GLOBAL OPTIONS] set-password [--default]\n"
          "\n"
          "Sets the network password of the local powerline device: asks for the new\n"
          "password (twice on a terminal), stores it in wizard.data and sends the\n"
          "network key derived from it to the local device, then reads the device's\n"
          "stored parameters back. Exits 0 only when they hold the new key; 9 when the\n"
          "key was sent but not confirmed (wizard.data then holds the new password and\n"
          "the device may hold either key: run set-password again), 1 when the key\n"
          "could not be sent or the local device's parameters were never read.\n"
          "  --default   restore the factory default password instead (asks nothing)\n"
          "\n";
      text += kPasswordHelp;
      break;
    case Command::kRemote:
      text =
          "usage: corvactl [GLOBAL OPTIONS] remote list [--show-passwords]\n"
          "       corvactl [GLOBAL OPTIONS] remote add\n"
          "       corvactl [GLOBAL OPTIONS] remote remove ENTRY...\n"
          "       corvactl [GLOBAL OPTIONS] remote set-all [--new-password]\n"
          "\n"
          "The remote device table of the current adapter (32 entries, numbered 0 to\n"
          "31). 'corvactl help remote SUBCOMMAND' tells more.\n";
      break;
    case Command::kRemoteList:
      text =
          "usage: corvactl [GLOBAL OPTIONS] remote list [--show-passwords]\n"
          "\n"
          "Lists the registered remote devices: entry number, MAC address and the result\n"
          "of the last 'set-all' on it (OK or FAIL).\n"
          "  --show-passwords   also show each device password\n";
      break;
    case Command::kRemoteAdd:
      text =
          "usage: corvactl [GLOBAL OPTIONS] remote add\n"
          "\n"
          "Asks for a device password (printed on the remote device), finds the device\n"
          "that answers under it, registers it in the first free entry, then runs\n"
          "'remote set-all' with the stored network password. Prints the new entry and\n"
          "the set-all result per device. Only the device that answers once the local\n"
          "device confirmed it holds the temporary key is taken. Exits 1 when no device\n"
          "answered or a device failed in the set-all, 2 when the password is refused,\n"
          "already registered or the table is full, 8 when the local device did not\n"
          "confirm its own keys put back.\n"
          "\n";
      text += kPasswordHelp;
      break;
    case Command::kRemoteRemove:
      text =
          "usage: corvactl [GLOBAL OPTIONS] remote remove ENTRY...\n"
          "\n"
          "Drops the given entries (numbers as 'remote list' shows them) from the remote\n"
          "device table and saves wizard.data. An entry that is not in use is an error,\n"
          "and then nothing is removed.\n";
      break;
    case Command::kRemoteSetAll:
      text =
          "usage: corvactl [GLOBAL OPTIONS] remote set-all [--new-password]\n"
          "\n"
          "Sets the network password on the local device and then on every registered\n"
          "remote device, one after the other, and prints OK or FAIL per device. Uses\n"
          "the stored network password. A device is OK only when it answered a station\n"
          "query after the local device's own keys were put back and confirmed.\n"
          "  --new-password   ask for a new network password (twice on a terminal) and\n"
          "                   set that one instead\n"
          "Exits 1 when any device failed, 9 when the local device did not confirm its\n"
          "own keys put back (then no device can be confirmed: all FAIL).\n"
          "\n";
      text += kPasswordHelp;
      break;
    case Command::kHistory:
      text =
          "usage: corvactl [GLOBAL OPTIONS] history [--since DURATION] [--until TIME]\n"
          "                [--station MAC]... [--json | --csv]\n"
          "       corvactl [GLOBAL OPTIONS] history --stations [--since DURATION] ...\n"
          "\n"
          "Shows the rates that earlier scans and monitor cycles recorded in\n"
          "history.sqlite, without opening any adapter. In text, one line per station:\n"
          "its MAC address, a sparkline of its rate over the span (a blank where it was\n"
          "absent or not rated) and the minimum, mean and maximum rate in Mbit/s.\n"
          "  --since DURATION  the span ends at --until and is this long: 90s, 30m,\n"
          "                    12h, 7d or 2w (default 1d)\n"
          "  --until TIME      end of the span: 2026-12-16T18:00:00Z (UTC), the same\n"
          "                    without Z (local time), 2026-12-16, or now (default)\n"
          "  --station MAC     only this station; repeat for more\n"
          "  --json            one JSON object per record (shape: corvactl(1))\n"
          "  --csv             one CSV row per station and record, with a header row\n"
          "  --stations        the table of every station ever seen: first and last\n"
          "                    seen, minimum / mean / maximum rate over the span and\n"
          "                    how often it answered (% of the scans)\n"
          "With no history yet the result is empty and the exit status 0.\n";
      break;
    case Command::kInterfaces:
      text =
          "usage: corvactl [GLOBAL OPTIONS] interfaces\n"
          "\n"
          "Lists every network interface with its kind, whether it is up and has a\n"
          "carrier, and whether the start-up probes it for a powerline device and why\n"
          "(not): by default the physical Ethernet ports, those of a bridge or a bond\n"
          "included, then other Ethernet interfaces; bridge and bond masters, VLAN,\n"
          "macvlan and ipvlan sub-interfaces, tunnels, tun/tap, wireless, loopback,\n"
          "interfaces without carrier and container links (a veth whose peer is in\n"
          "another network namespace) are skipped unless named. Opens no adapter and\n"
          "sends nothing. Exits 8 when a named interface cannot be used.\n";
      break;
  }
  text += "\n";
  text += kGlobalOptionsHelp;
  text += "\n";
  text += kFilesHelp;
  text += "\n";
  text += kExitHelp;
  return text;
}

}  // namespace corva::cli
