#include "cli/completion.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace corva::cli {
namespace {

// Appends `word` to a list of words separated by spaces. (Appended piece by
// piece: GCC 12 at -O3 reports a false -Wrestrict inside std::string for a
// literal prepended to a temporary string.)
void AddWord(std::string* list, std::string_view word) {
  if (!list->empty()) list->push_back(' ');
  list->append(word);
}

// Appends every part to `s`, without temporary strings.
template <typename... Parts>
void Append(std::string& s, const Parts&... parts) {
  (s.append(std::string_view(parts)), ...);
}

// The first words of the commands ("devices ... remote history ..."), each once.
std::string TopWords() {
  std::vector<std::string_view> seen;
  std::string out;
  for (const CommandSpec& c : CommandTable()) {
    const std::string_view top = c.name.substr(0, c.name.find(' '));
    if (std::find(seen.begin(), seen.end(), top) != seen.end()) continue;
    seen.push_back(top);
    AddWord(&out, top);
  }
  return out;
}

std::vector<const CommandSpec*> RemoteCommands() {
  std::vector<const CommandSpec*> out;
  for (const CommandSpec& c : CommandTable()) {
    if (c.name.starts_with("remote ")) out.push_back(&c);
  }
  return out;
}

std::string_view SubWord(const CommandSpec& c) {
  return c.name.substr(c.name.find(' ') + 1);
}

// "-i --interface": every form of the option.
std::string Forms(const OptionSpec& o) {
  std::string forms;
  if (o.shortName != 0) {
    forms += '-';
    forms += o.shortName;
    forms += ' ';
  }
  forms += o.name;
  return forms;
}

// The start of an option's or command's text, for the one-line descriptions
// of zsh and fish: up to the first "; ", " (" or ". ", at most kBriefLength
// characters (cut at a space), without the characters that would need
// quoting there.
constexpr size_t kBriefLength = 60;
std::string Brief(std::string_view help) {
  size_t end = help.size();
  for (const std::string_view stop : {"; ", " (", ". "}) end = std::min(end, help.find(stop));
  std::string_view text = help.substr(0, end);
  if (text.size() > kBriefLength) {
    text = text.substr(0, text.rfind(' ', kBriefLength));
  }
  std::string out;
  for (const char c : text) {
    if (c != '\'' && c != '"' && c != '[' && c != ']' && c != '\\') out += c;
  }
  while (!out.empty() && (out.back() == ',' || out.back() == ':')) out.pop_back();
  return out;
}

std::string BashValueWords(ValueKind kind) {
  switch (kind) {
    case ValueKind::kInterface:
      return "COMPREPLY=($(compgen -W \"$(ls /sys/class/net 2>/dev/null)\" -- \"$cur\"))";
    case ValueKind::kAdapter:
      return "COMPREPLY=($(compgen -W \"$(seq 0 " + std::to_string(kAdapterLimit - 1) +
             ")\" -- \"$cur\"))";
    case ValueKind::kFile:
      return "COMPREPLY=($(compgen -f -- \"$cur\"))";
    case ValueKind::kDirectory:
      return "COMPREPLY=($(compgen -d -- \"$cur\"))";
    case ValueKind::kDuration:
      return "COMPREPLY=($(compgen -W \"1h 1d 7d 30d 365d\" -- \"$cur\"))";
    case ValueKind::kListen:
    case ValueKind::kText:
    case ValueKind::kNone:
      break;
  }
  return "";
}

}  // namespace

std::string BashCompletion() {
  std::string s =
      "# bash completion for corvactl, made from its option table  -*- shell-script -*-\n"
      "\n"
      "_corvactl() {\n"
      "  local cur prev words cword\n"
      "  _init_completion 2>/dev/null || {\n"
      "    cur=${COMP_WORDS[COMP_CWORD]}\n"
      "    prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
      "    words=(\"${COMP_WORDS[@]}\")\n"
      "    cword=$COMP_CWORD\n"
      "  }\n"
      "\n"
      "  case $prev in\n";
  std::string valued;  // every option that takes a value, for the word scan below
  for (const OptionSpec& o : OptionTable()) {
    if (o.value == ValueKind::kNone) continue;
    std::string forms = Forms(o);
    if (!valued.empty()) valued += " | ";
    for (size_t p = forms.find(' '); p != std::string::npos; p = forms.find(' ', p + 3)) {
      forms.replace(p, 1, " | ");
    }
    valued += forms;
    const std::string words = BashValueWords(o.value);
    s += "    " + forms + ")\n";
    if (!words.empty()) s += "      " + words + "\n";
    s += "      return\n      ;;\n";
  }
  s += "  esac\n"
       "\n"
       "  # The command words given so far (options and their values skipped).\n"
       "  local i command=\"\" sub=\"\"\n"
       "  for ((i = 1; i < cword; i++)); do\n"
       "    case ${words[i]} in\n"
       "      " +
       valued +
       ") ((i++)) ;;\n"
       "      -*) ;;\n"
       "      *)\n"
       "        if [[ -z $command ]]; then\n"
       "          command=${words[i]}\n"
       "        elif [[ $command == remote && -z $sub ]]; then\n"
       "          sub=${words[i]}\n"
       "        fi\n"
       "        ;;\n"
       "    esac\n"
       "  done\n"
       "\n";
  std::string global;
  for (const OptionSpec& o : OptionTable()) {
    if (o.command == Command::kNone) AddWord(&global, Forms(o));
  }
  s += "  local global=\"" + global +
       "\"\n"
       "  if [[ $cur == -* ]]; then\n"
       "    local extra=\"\"\n"
       "    case \"$command $sub\" in\n";
  for (const CommandSpec& c : CommandTable()) {
    std::string extra;
    for (const OptionSpec& o : OptionTable()) {
      if (o.command == c.command) AddWord(&extra, Forms(o));
    }
    if (extra.empty()) continue;
    std::string key(c.name);
    if (key.find(' ') == std::string::npos) key += ' ';
    Append(s, "      \"", key, "\") extra=\"", extra, "\" ;;\n");
  }
  std::string remote;
  for (const CommandSpec* c : RemoteCommands()) {
    AddWord(&remote, SubWord(*c));
  }
  s += "    esac\n"
       "    COMPREPLY=($(compgen -W \"$global $extra\" -- \"$cur\"))\n"
       "    return\n"
       "  fi\n"
       "\n"
       "  case $command in\n"
       "    \"\")\n"
       "      COMPREPLY=($(compgen -W \"" +
       TopWords() +
       " help\" -- \"$cur\"))\n"
       "      ;;\n"
       "    help)\n"
       "      if [[ -z $sub && ${words[cword - 1]} == remote ]]; then\n"
       "        COMPREPLY=($(compgen -W \"" +
       remote +
       "\" -- \"$cur\"))\n"
       "      else\n"
       "        COMPREPLY=($(compgen -W \"" +
       TopWords() +
       " help\" -- \"$cur\"))\n"
       "      fi\n"
       "      ;;\n"
       "    remote)\n"
       "      if [[ -z $sub ]]; then\n"
       "        COMPREPLY=($(compgen -W \"" +
       remote +
       "\" -- \"$cur\"))\n"
       "      elif [[ $sub == remove ]]; then\n"
       "        COMPREPLY=($(compgen -W \"$(seq 0 " +
       std::to_string(kEntryLimit - 1) +
       ")\" -- \"$cur\"))\n"
       "      fi\n"
       "      ;;\n"
       "  esac\n"
       "} && complete -F _corvactl corvactl\n";
  return s;
}

std::string ZshCompletion() {
  std::string s =
      "#compdef corvactl\n"
      "# zsh completion for corvactl, made from its option table.\n"
      "\n"
      "_corvactl() {\n"
      "  local curcontext=$curcontext state line ret=1\n"
      "  typeset -A opt_args\n"
      "  local -a args\n"
      "  args=(\n";
  const auto action = [](ValueKind kind) -> std::string {
    switch (kind) {
      case ValueKind::kInterface:
        return "_net_interfaces";
      case ValueKind::kAdapter: {
        std::string n = "(";
        for (int a = 0; a < kAdapterLimit; ++a) {
          if (a > 0) n.push_back(' ');
          n.append(std::to_string(a));
        }
        n.push_back(')');
        return n;
      }
      case ValueKind::kFile:
        return "_files";
      case ValueKind::kDirectory:
        return "_files -/";
      case ValueKind::kDuration:
        return "(1h 1d 7d 30d 365d)";
      case ValueKind::kListen:
      case ValueKind::kText:
      case ValueKind::kNone:
        break;
    }
    return " ";
  };
  for (const OptionSpec& o : OptionTable()) {
    const std::string brief = Brief(o.help);
    const std::string repeat = o.repeatable ? "*" : "";
    std::string value;
    if (o.value != ValueKind::kNone) {
      std::string name(o.valueName);
      for (char& c : name) {
        if (c == ':' || c == '[' || c == ']') c = ' ';
      }
      value = ':';
      value.append(name);
      value.push_back(':');
      value.append(action(o.value));
    }
    const std::string eq = o.value != ValueKind::kNone ? "=" : "";
    if (o.shortName != 0) {
      const std::string plus = o.value != ValueKind::kNone ? "+" : "";
      Append(s, "    '", repeat, "-", std::string(1, o.shortName), plus, "[", brief, "]", value,
             "'\n");
    }
    Append(s, "    '", repeat, o.name, eq, "[", brief, "]", value, "'\n");
  }
  s += "    '1:command:->command'\n"
       "    '*::argument:->argument'\n"
       "  )\n"
       "  _arguments -s -S $args && ret=0\n"
       "  case $state in\n"
       "    command)\n"
       "      local -a commands\n"
       "      commands=(\n";
  std::string lastTop;
  for (const CommandSpec& c : CommandTable()) {
    const std::string top(c.name.substr(0, c.name.find(' ')));
    if (top == lastTop) continue;
    lastTop = top;
    const std::string brief = top == "remote" ? "the remote device table" : Brief(c.summary);
    Append(s, "        '", top, ":", brief, "'\n");
  }
  s += "        'help:show the help of a command'\n"
       "      )\n"
       "      _describe -t commands 'corvactl command' commands && ret=0\n"
       "      ;;\n"
       "    argument)\n"
       "      case $line[1] in\n"
       "        remote)\n"
       "          if (( CURRENT == 2 )); then\n"
       "            local -a subcommands\n"
       "            subcommands=(\n";
  for (const CommandSpec* c : RemoteCommands()) {
    s += "              '" + std::string(SubWord(*c)) + ":" + Brief(c->summary) + "'\n";
  }
  s += "            )\n"
       "            _describe -t commands 'remote command' subcommands && ret=0\n"
       "          elif [[ $line[2] == remove ]]; then\n"
       "            _values -w 'entry' {0.." +
       std::to_string(kEntryLimit - 1) +
       "} && ret=0\n"
       "          fi\n"
       "          ;;\n"
       "        help)\n"
       "          local -a topics\n"
       "          topics=(" +
       TopWords() +
       ")\n"
       "          _describe -t commands 'command' topics && ret=0\n"
       "          ;;\n"
       "      esac\n"
       "      ;;\n"
       "  esac\n"
       "  return ret\n"
       "}\n"
       "\n"
       "_corvactl \"$@\"\n";
  return s;
}

std::string FishCompletion() {
  std::string s =
      "# fish completions for corvactl, made from its option table.\n"
      "\n"
      "complete -c corvactl -f\n";
  const std::string top = TopWords();
  std::string remote;
  for (const CommandSpec* c : RemoteCommands()) {
    AddWord(&remote, SubWord(*c));
  }
  // The commands, while none is given.
  s += "complete -c corvactl -n 'not __fish_seen_subcommand_from " + top +
       " help' -a 'help' -d 'show the help of a command'\n";
  std::string lastTop;
  for (const CommandSpec& c : CommandTable()) {
    const std::string word(c.name.substr(0, c.name.find(' ')));
    if (word == lastTop) continue;
    lastTop = word;
    const std::string brief = word == "remote" ? "the remote device table" : Brief(c.summary);
    Append(s, "complete -c corvactl -n 'not __fish_seen_subcommand_from ", top, " help' -a '", word,
           "' -d '", brief, "'\n");
  }
  for (const CommandSpec* c : RemoteCommands()) {
    s += "complete -c corvactl -n '__fish_seen_subcommand_from remote; and not "
         "__fish_seen_subcommand_from " +
         remote + "' -a '" + std::string(SubWord(*c)) + "' -d '" + Brief(c->summary) + "'\n";
  }
  s += "complete -c corvactl -n '__fish_seen_subcommand_from help' -a '" + top + "'\n";
  s += "complete -c corvactl -n '__fish_seen_subcommand_from remove' -a '(seq 0 " +
       std::to_string(kEntryLimit - 1) + ")'\n";
  for (const OptionSpec& o : OptionTable()) {
    std::string line = "complete -c corvactl";
    if (o.command != Command::kNone) {
      const std::string_view name = CommandName(o.command);
      const std::string_view last = name.substr(name.rfind(' ') + 1);
      line += " -n '__fish_seen_subcommand_from " + std::string(last) + "'";
    }
    if (o.shortName != 0) line += " -s " + std::string(1, o.shortName);
    line += " -l " + std::string(o.name.substr(2));
    switch (o.value) {
      case ValueKind::kNone:
        break;
      case ValueKind::kInterface:
        line += " -x -a '(__fish_print_interfaces)'";
        break;
      case ValueKind::kAdapter:
        line += " -x -a '(seq 0 " + std::to_string(kAdapterLimit - 1) + ")'";
        break;
      case ValueKind::kFile:
        line += " -r -F";
        break;
      case ValueKind::kDirectory:
        line += " -x -a '(__fish_complete_directories)'";
        break;
      case ValueKind::kDuration:
        line += " -x -a '1h 1d 7d 30d 365d'";
        break;
      case ValueKind::kListen:
      case ValueKind::kText:
        line += " -x";
        break;
    }
    line += " -d '" + Brief(o.help) + "'\n";
    s += line;
  }
  return s;
}

}  // namespace corva::cli
