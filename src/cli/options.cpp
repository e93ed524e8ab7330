#include "cli/options.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <algorithm>
#include <charconv>

#include "cli/exit_status.h"
#include "keys/passwords.h"

namespace corva::cli {
namespace {

// clang-format off
constexpr OptionSpec kOptions[] = {
    {"--interface", 'i', ValueKind::kInterface, "IFACE", Command::kNone, true,
     "use only this network interface, whatever its kind (tunnels never); repeat for more. "
     "Without -i, the 'interfaces =' line of corvalink.conf, else the physical Ethernet ports "
     "(see 'corvactl interfaces')"},
    {"--adapter", 0, ValueKind::kAdapter, "N", Command::kNone, false,
     "work on adapter N (see 'corvactl devices'); default: the lowest-numbered adapter with a "
     "powerline device"},
    {"--json", 0, ValueKind::kNone, "", Command::kNone, false,
     "print JSON instead of text (shape: corvactl(1))"},
    {"--capture", 0, ValueKind::kFile, "FILE.pcap", Command::kNone, false,
     "also write every management frame sent and received to FILE.pcap (pcap format, readable "
     "by tcpdump); '-' writes it to standard output, and what would go there goes to standard "
     "error"},
    {"--data-dir", 0, ValueKind::kDirectory, "DIR", Command::kNone, false,
     "keep every file (wizard.data, plc.log, corvalink.conf, history.sqlite) in DIR; also "
     "CORVALINK_DATA_DIR=DIR"},
    {"--help", 'h', ValueKind::kNone, "", Command::kNone, false, "show this help"},
    {"--version", 0, ValueKind::kNone, "", Command::kNone, false, "print the version and exit"},
    {"--listen", 0, ValueKind::kListen, "[ADDR:]PORT", Command::kMonitor, true,
     "also serve the monitor's state over HTTP at http://ADDR:PORT/metrics in Prometheus's text "
     "format; ADDR defaults to 127.0.0.1 (another address only when given; IPv6 in brackets), "
     "PORT to 9877. Give it several times to serve on several addresses; \"--listen systemd\" "
     "serves on the sockets systemd passes (socket activation). A port in use is an error (exit "
     "status 2)."},
    {"--web.config.file", 0, ValueKind::kFile, "FILE", Command::kMonitor, false,
     "TLS, client certificates, basic-auth users (bcrypt hashes) and extra headers for the "
     "endpoint, in the YAML format of the Prometheus exporters; a wrong file is an error (exit "
     "status 2). Without it, an address other than loopback serves anyone who reaches it. The "
     "file and the certificates it names are re-read when they change and on SIGHUP."},
    {"--default", 0, ValueKind::kNone, "", Command::kSetPassword, false,
     "restore the factory default password instead (asks nothing)"},
    {"--show-passwords", 0, ValueKind::kNone, "", Command::kRemoteList, false,
     "also show each device password"},
    {"--new-password", 0, ValueKind::kNone, "", Command::kRemoteSetAll, false,
     "ask for a new network password (twice on a terminal) and set that one instead"},
    {"--since", 0, ValueKind::kDuration, "DURATION", Command::kHistory, false,
     "the span ends at --until and is this long: 90s, 30m, 12h, 7d or 2w (default 1d)"},
    {"--until", 0, ValueKind::kText, "TIME", Command::kHistory, false,
     "end of the span: 2026-12-16T18:00:00Z (UTC), the same without Z (local time), 2026-12-16, "
     "or now (default)"},
    {"--station", 0, ValueKind::kText, "MAC", Command::kHistory, true,
     "only this station; repeat for more"},
    {"--csv", 0, ValueKind::kNone, "", Command::kHistory, false,
     "one CSV row per station and record, with a header row"},
    {"--stations", 0, ValueKind::kNone, "", Command::kHistory, false,
     "the table of every station ever seen: first and last seen, minimum / mean / maximum rate "
     "over the span and how often it answered (% of the scans)"},
};

constexpr CommandSpec kCommands[] = {
    {Command::kDevices, "devices", "devices", "list the local powerline devices"},
    {Command::kScan, "scan", "scan", "scan the network: stations, data rates, link quality"},
    {Command::kMonitor, "monitor", "monitor [--listen [ADDR:]PORT]",
     "keep scanning; print the stations after every scan and every monitor cycle, until "
     "interrupted; with --listen also serve them to Prometheus"},
    {Command::kSetPassword, "set-password", "set-password [--default]",
     "set the local device's network password"},
    {Command::kRemoteList, "remote list", "remote list", "list the registered remote devices"},
    {Command::kRemoteAdd, "remote add", "remote add",
     "register a remote device by its device password"},
    {Command::kRemoteRemove, "remote remove", "remote remove ENTRY...",
     "drop registered remote devices"},
    {Command::kRemoteSetAll, "remote set-all", "remote set-all",
     "set the network password on every remote device"},
    {Command::kHistory, "history", "history", "the rates of earlier scans (needs no adapter)"},
    {Command::kInterfaces, "interfaces", "interfaces",
     "every network interface, and whether it is probed"},
};
// clang-format on

constexpr size_t kHelpWidth = 79;
constexpr size_t kOptionColumn = 25;   // where an option's text starts
constexpr size_t kCommandColumn = 27;  // where a command's summary starts
constexpr int kFirstLongValue = 256;   // getopt_long's value of a long-only option: this + index

// `text` wrapped to kHelpWidth after `head`, its lines from `column` on; the
// text starts on a line of its own when the head reaches the column.
std::string Wrapped(std::string_view head, std::string_view text, size_t column) {
  std::string out(head);
  size_t lineStart = 0;
  if (out.size() + 2 > column) {
    out += "\n";
    lineStart = out.size();
  }
  out.append(column - (out.size() - lineStart), ' ');
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(pos, end - pos);
    if (!first && out.size() - lineStart + 1 + word.size() > kHelpWidth) {
      out += "\n";
      lineStart = out.size();
      out.append(column, ' ');
    } else if (!first) {
      out += ' ';
    }
    out += word;
    first = false;
    pos = end + 1;
  }
  out += "\n";
  return out;
}

// "-i, --interface IFACE", "--json".
std::string OptionHead(const OptionSpec& o) {
  std::string head = "  ";
  if (o.shortName != 0) {
    head += '-';
    head += o.shortName;
    head += ", ";
  }
  head += o.name;
  if (!o.valueName.empty()) {
    head += ' ';
    head += o.valueName;
  }
  return head;
}

// The lines of the options of `command` (kNone: the global ones).
std::string OptionsHelp(Command command) {
  std::string text;
  for (const OptionSpec& o : kOptions) {
    if (o.command == command) text += Wrapped(OptionHead(o), o.help, kOptionColumn);
  }
  return text;
}

std::string GlobalOptionsHelp() {
  return "Global options (anywhere on the line):\n" + OptionsHelp(Command::kNone);
}

std::string ExitHelp() {
  std::string text = "Exit status:\n";
  for (const ExitStatusEntry& e : kExitStatuses) {
    std::string head = std::to_string(e.status);
    for (const int more : {e.also, e.third}) {
      if (more >= 0) head += ", " + std::to_string(more);
    }
    if (head.size() < 3) head.insert(0, 3 - head.size(), ' ');
    text += Wrapped(head, e.meaning, head.size() > 3 ? head.size() + 2 : 5);
  }
  return text;
}

constexpr std::string_view kFilesHelp =
    "Files (shared with corvatool):\n"
    "  $XDG_CONFIG_HOME/corvalink/wizard.data      settings (~/.config/corvalink)\n"
    "  $XDG_CONFIG_HOME/corvalink/corvalink.conf   factory default password, history\n"
    "  $XDG_STATE_HOME/corvalink/plc.log           key event log (~/.local/state/corvalink)\n"
    "  $XDG_STATE_HOME/corvalink/history.sqlite    rate history\n"
    "With --data-dir DIR or CORVALINK_DATA_DIR=DIR, all of them are in DIR.\n";

std::string PasswordHelp() {
  return "Passwords are never taken from the command line: they are asked on the\n"
         "terminal without echo, or read as one line from standard input when it is\n"
         "not a terminal. A password has " +
         std::to_string(keys::kMinPassword) + " to " + std::to_string(keys::kMaxPassword) +
         " characters from space to 0x7F.\n";
}

// Accepts decimal numbers from 0 to limit - 1 and writes *value only on success, so a default set
// by the caller survives a failure. With a limit of 16, "15" passes and "16" does not.
bool ParseNumber(std::string_view text, int limit, int* value) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // from_chars skips no spaces and takes no plus sign. It stops at the first character that does
  // not fit, so ptr != end is what refuses "12x", ec catches a number too large for an int, and v
  // < 0 refuses "-1".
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
// The words that may follow "remote". A new one also needs a case in CommandName and in HelpText,
// and its name in the two error messages that list the subcommands.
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
  // The two extra characters are the quotes, so the appends below need no second allocation.
  out.reserve(s.size() + 2);
  out.push_back('\'');
  out.append(s);
  out.push_back('\'');
  return out;
}

}  // namespace

std::span<const OptionSpec> OptionTable() {
  return kOptions;
}

std::span<const CommandSpec> CommandTable() {
  return kCommands;
}

std::string UsageText() {
  std::string line = "usage: corvactl";
  std::string text;
  const auto add = [&](const std::string& item) {
    if (line.size() + 1 + item.size() > kHelpWidth) {
      text += line + "\n";
      line = std::string(std::string_view("usage: corvactl").size(), ' ');
    }
    line += ' ';
    line += item;
  };
  for (const OptionSpec& o : kOptions) {
    if (o.command != Command::kNone || o.name == "--help" || o.name == "--version") continue;
    std::string item = "[";
    item += o.shortName != 0 ? std::string{'-', o.shortName} : std::string(o.name);
    if (!o.valueName.empty()) {
      item += ' ';
      item += o.valueName;
    }
    if (o.name == "--capture") item += "|-";
    item += "]";
    if (o.repeatable) item += "...";
    add(item);
  }
  add("COMMAND");
  add("[ARGS]");
  text += line + "\n";
  text += "       corvactl [COMMAND] -h|--help\n";
  text += "       corvactl --version\n";
  return text;
}

bool ParseListenAddress(std::string_view text, std::string* address, int* port,
                        std::string* error) {
  // One above the highest port, since ParseNumber excludes its limit.
  constexpr int kPortLimit = 65536;
  std::string_view host;
  std::string_view portText;
  // Returns false so that each check can report and leave in one statement; the message repeats
  // the whole value as it was typed.
  const auto bad = [&](const std::string& why) {
    *error = "--listen " + Quoted(text) + ": " + why;
    return false;
  };
  // Needed up front: an empty value would otherwise pass every later check and stand for the
  // default address and port.
  if (text.empty()) return bad("give a port, ADDR:PORT or an address");
  // The brackets are what separates an IPv6 address, full of colons itself, from the port.
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return bad("no ']' after the IPv6 address");
    // The second argument is a length: in "[::1]:80" the bracket closes at index 4, so 3
    // characters from index 1 give "::1".
    host = text.substr(1, close - 1);
    // When ']' is the last character this starts exactly at the end of the text, which substr
    // allows, and the empty rest means the default port.
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return bad("expected ':PORT' after ']'");
      portText = rest.substr(1);
      if (portText.empty()) return bad("no port after ':'");
    }
    // The parsed address is not used, only whether it parses. Empty brackets fail here, so the
    // fallback to the default address at the end does not apply to them.
    in6_addr a6{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &a6) != 1) {
      return bad("not a numeric IPv6 address");
    }
  } else {
    // The last colon is taken, so an IPv6 address without brackets is split as well: "::1" becomes
    // host ":" and port "1". The IPv4 check then refuses it with the hint about brackets.
    const size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      portText = text.substr(colon + 1);
      // ":9100" is refused and not completed with the default address, because many programs read
      // that form as every address while the default here is loopback.
      if (host.empty()) {
        return bad("give the address to listen on, e.g. 0.0.0.0:" +
                   std::to_string(kDefaultListenPort) + " for every IPv4 address");
      }
      if (portText.empty()) return bad("no port after ':'");
    } else if (!text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // Digits alone are a port and not an address.
      portText = text;
    } else {
      host = text;
    }
    // inet_pton reads numeric addresses only, so this one name is replaced before the check; any
    // other host name is refused and no lookup is made.
    if (host == "localhost") host = kDefaultListenAddress;
    in_addr a4{};
    // The host is empty here only when a bare port was given, and then the default address is
    // filled in below.
    if (!host.empty() && inet_pton(AF_INET, std::string(host).c_str(), &a4) != 1) {
      return bad("not a numeric IPv4 address (write an IPv6 address in brackets)");
    }
  }
  // Stays in force when no port was given, since ParseNumber is then not called.
  int p = kDefaultListenPort;
  // ParseNumber lets 0 through, so it is tested separately. The endpoint would take port 0 as any
  // free port, and a scraper could not know which one to ask.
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

  auto fail = [&r](std::string message) {
    r.ok = false;
    r.error = std::move(message);
    return r;
  };

  // getopt_long reads a C argument vector; it is made of copies, so that the
  // views of the values stay valid.
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.emplace_back("corvactl");
  for (const std::string_view a : args) storage.emplace_back(a);
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  // "-": the command words come back in order (value 1), whatever
  // POSIXLY_CORRECT says; ":": a missing value is told apart.
  std::string shortOptions = "-:";
  std::vector<option> longOptions;
  for (size_t k = 0; k < std::size(kOptions); ++k) {
    const OptionSpec& spec = kOptions[k];
    const int hasArg = spec.value == ValueKind::kNone ? no_argument : required_argument;
    const int val = spec.shortName != 0 ? spec.shortName : kFirstLongValue + static_cast<int>(k);
    // The names are literals, so the text after "--" ends with a NUL.
    longOptions.push_back(option{spec.name.data() + 2, hasArg, nullptr, val});
    if (spec.shortName != 0) {
      shortOptions += spec.shortName;
      if (hasArg == required_argument) shortOptions += ':';
    }
  }
  longOptions.push_back(option{nullptr, 0, nullptr, 0});
  const auto specOf = [&](int val) -> const OptionSpec* {
    if (val >= kFirstLongValue && val < kFirstLongValue + static_cast<int>(std::size(kOptions))) {
      return &kOptions[val - kFirstLongValue];
    }
    for (const OptionSpec& spec : kOptions) {
      if (val != 0 && spec.shortName == val) return &spec;
    }
    return nullptr;
  };
  // The option as given, without "=VALUE".
  const auto givenName = [&]() {
    const std::string_view given = argv[static_cast<size_t>(optind - 1)];
    return std::string(given.substr(0, given.find('=')));
  };

  optind = 0;  // a fresh scan (glibc)
  opterr = 0;  // the messages are ours
  for (;;) {
    const int c = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (c == -1) break;
    if (c == 1) {
      words.emplace_back(optarg);
      continue;
    }
    if (c == ':') {
      // "-i" may close a group of short options ("-hi"): named alone then.
      const bool isLong = std::string_view(argv[static_cast<size_t>(optind - 1)]).starts_with("--");
      return fail("option " + (isLong ? givenName() : std::string{'-', static_cast<char>(optopt)}) +
                  " needs a value");
    }
    if (c == '?') {
      const std::string_view given = argv[static_cast<size_t>(optind - 1)];
      if (optopt != 0 && given.starts_with("--") && specOf(optopt) != nullptr) {
        return fail("option " + std::string(specOf(optopt)->name) + " takes no value");
      }
      if (optopt != 0) return fail("unknown option " + Quoted(std::string{'-', char(optopt)}));
      // An unknown long option, or the start of several.
      const std::string name = givenName();
      std::string matches;
      for (const OptionSpec& spec : kOptions) {
        if (spec.name.starts_with(name))
          matches += (matches.empty() ? "" : ", ") + std::string(spec.name);
      }
      if (matches.find(',') != std::string::npos) {
        return fail("ambiguous option " + Quoted(name) + " (" + matches + ")");
      }
      return fail("unknown option " + Quoted(given));
    }
    const OptionSpec* spec = specOf(c);
    if (spec == nullptr)
      return fail("unknown option " + Quoted(argv[static_cast<size_t>(optind - 1)]));
    const std::string_view name = spec->name;
    const std::string_view value =
        optarg != nullptr ? std::string_view(optarg) : std::string_view();

    if (name == "--interface") {
      if (value.empty() || value.size() > static_cast<size_t>(kMaxInterfaceName) ||
          value.find(',') != std::string_view::npos || value.find('/') != std::string_view::npos) {
        return fail("invalid interface name " + Quoted(value));
      }
      o.interfaces.emplace_back(value);
    } else if (name == "--adapter") {
      if (!ParseNumber(value, kAdapterLimit, &o.adapter)) {
        return fail("--adapter needs an adapter number from 0 to " +
                    std::to_string(kAdapterLimit - 1) + ", not " + Quoted(value));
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
    } else if (name == "--help") {
      o.help = true;
    } else if (name == "--version") {
      o.version = true;
    } else if (name == "--default") {
      o.restoreDefault = true;
    } else if (name == "--show-passwords") {
      o.showPasswords = true;
    } else if (name == "--new-password") {
      o.newPassword = true;
    }
  }
  // After "--": every word is a command word or an operand.
  for (int k = optind; k < argc; ++k) words.emplace_back(argv[static_cast<size_t>(k)]);

  // Command words.
  size_t next = 0;
  if (next < words.size() && words[next] == "help") {
    helpWord = true;
    ++next;
    // "help help": the program's help, which tells what help does.
    if (next < words.size() && words[next] == "help") ++next;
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
        return fail("entry numbers are 0 to " + std::to_string(kEntryLimit - 1) + ", not " +
                    Quoted(words[next]));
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
  // The global options about adapters mean nothing to the commands that open
  // none: said rather than ignored.
  if (o.command == Command::kHistory || o.command == Command::kInterfaces) {
    const std::string command(CommandName(o.command));
    const std::string why =
        command == "history" ? ": it reads only the history file" : ": it opens no adapter";
    if (!o.interfaces.empty() && o.command == Command::kHistory) {
      return fail("-i is not an option of history" + why);
    }
    if (o.adapter >= 0) return fail("--adapter is not an option of " + command + why);
    if (!o.capture.empty()) return fail("--capture is not an option of " + command + why);
  }

  r.ok = true;
  return r;
}

std::string HelpText(Command command) {
  std::string text;
  switch (command) {
    case Command::kNone:
      text = UsageText();
      text +=
          "\n"
          "Configures and watches a powerline network from the command line, with the\n"
          "same engine and the same files as corvatool (see Files below).\n"
          "\n"
          "Commands:\n";
      for (const CommandSpec& c : kCommands) {
        text += Wrapped("  " + std::string(c.synopsis), c.summary, kCommandColumn);
      }
      text += Wrapped("  help [COMMAND]", "show the help of a command", kCommandColumn);
      text += "\n";
      text += GlobalOptionsHelp();
      text += "\n";
      text += PasswordHelp();
      text += "\n";
      text += kFilesHelp;
      text += "\n";
      text += ExitHelp();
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
          "once and waits for one.\n";
      text += OptionsHelp(Command::kMonitor);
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
          "could not be sent or the local device's parameters were never read.\n";
      text += OptionsHelp(Command::kSetPassword);
      text += "\n";
      text += PasswordHelp();
      break;
    case Command::kRemote:
      text =
          "usage: corvactl [GLOBAL OPTIONS] remote list [--show-passwords]\n"
          "       corvactl [GLOBAL OPTIONS] remote add\n"
          "       corvactl [GLOBAL OPTIONS] remote remove ENTRY...\n"
          "       corvactl [GLOBAL OPTIONS] remote set-all [--new-password]\n"
          "\n"
          "The remote device table of the current adapter (" +
          std::to_string(kEntryLimit) + " entries, numbered 0 to\n" +
          std::to_string(kEntryLimit - 1) + "). 'corvactl help remote SUBCOMMAND' tells more.\n";
      break;
    case Command::kRemoteList:
      text =
          "usage: corvactl [GLOBAL OPTIONS] remote list [--show-passwords]\n"
          "\n"
          "Lists the registered remote devices: entry number, MAC address and the result\n"
          "of the last 'set-all' on it (OK or FAIL).\n";
      text += OptionsHelp(Command::kRemoteList);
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
          "already registered or the table is full, 9 when the local device did not\n"
          "confirm its own keys put back.\n"
          "\n";
      text += PasswordHelp();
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
          "Exits 1 when any device failed, 9 when the local device did not confirm its\n"
          "own keys put back (then no device can be confirmed: all FAIL).\n";
      text += OptionsHelp(Command::kRemoteSetAll);
      text += "\n";
      text += PasswordHelp();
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
          "absent or not rated) and the minimum, mean and maximum rate in Mbit/s; with\n"
          "--json one JSON object per record (shape: corvactl(1)). A span without\n"
          "records prints its header and \"no records\"; with no history yet the exit\n"
          "status is 0 all the same. The global options -i, --adapter and --capture\n"
          "concern adapters and are refused here.\n";
      text += OptionsHelp(Command::kHistory);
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
  text += GlobalOptionsHelp();
  text += "\n";
  text += kFilesHelp;
  text += "\n";
  text += ExitHelp();
  return text;
}

}  // namespace corva::cli
