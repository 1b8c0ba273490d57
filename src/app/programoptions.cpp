/*
 * Splits the command line into the program's own options and the remaining words, and produces the
 * usage, version and bash completion texts. Parsing, help and completion read the same option
 * table, so a new row reaches all three without further edits here. Errors are collected in the
 * parse result instead of being thrown, so a caller has to look at its error text before acting on
 * the options.
 */
#include "app/programoptions.h"

#include <algorithm>

namespace vexa::app {
namespace {

// The match is exact, including case. The pointer leads into the constant table, so it stays
// valid; null means the word is no row.
const ProgramOption* FindOption(std::string_view word) {
  const auto found = std::find_if(std::begin(kProgramOptions), std::end(kProgramOptions),
                                  [word](const ProgramOption& option) { return option.name == word; });
  return found == std::end(kProgramOptions) ? nullptr : found;
}

constexpr std::size_t kHelpColumn = 20;
constexpr std::size_t kLineWidth = 79;

// A help text cut into lines that fit beside the option names.
std::string Wrapped(std::string_view help) {
  // Breaks the text at blanks. The column starts at 20 because the option name already fills the
  // first line up to there, and column == kHelpColumn marks a line that has no word yet.
  std::string text;
  std::size_t column = kHelpColumn;
  while (!help.empty()) {
    const std::size_t end = help.find(' ');
    const std::string_view word = help.substr(0, end);
    help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    // The 1 is the blank before the word: at column 74 a four-letter word ends at 79 and fits, a
    // five-letter one goes to the next line. The first word of a line is not wrapped, so an
    // overlong word cannot cause endless empty lines.
    if (column > kHelpColumn && column + 1 + word.size() > kLineWidth) {
      text += "\n" + std::string(kHelpColumn, ' ');
      column = kHelpColumn;
    } else if (column > kHelpColumn) {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
  }
  return text;
}

}  // namespace

bool ProgramArguments::Has(std::string_view name) const {
  return std::any_of(options.begin(), options.end(), [name](const Given& given) { return given.name == name; });
}

// The first occurrence wins when an option is repeated. An option that takes no word yields an
// empty string, which differs from nullopt for one that was not given.
std::optional<std::string> ProgramArguments::Value(std::string_view name) const {
  for (const auto& given : options) {
    if (given.name == name) return given.value;
  }
  return std::nullopt;
}

ProgramArguments ParseProgramArguments(const std::vector<std::string>& words) {
  ProgramArguments parsed;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!word.starts_with("--")) {
      if (!parsed.commandLine.empty()) parsed.commandLine += ' ';
      parsed.commandLine += word;
      parsed.words.push_back(word);
      continue;
    }
    const ProgramOption* option = FindOption(word);
    if (!option) {
      // The first error is kept and parsing goes on, so later mistakes do not replace it.
      if (parsed.error.empty()) parsed.error = "unknown option " + word;
      continue;
    }
    // The name is taken from the table, not from the word, so the view stays valid after the
    // caller's words are gone.
    ProgramArguments::Given given{option->name, {}};
    if (!option->argument.empty()) {
      if (i + 1 == words.size()) {
        if (parsed.error.empty()) parsed.error = word + " needs " + std::string(option->argument);
        continue;
      }
      // Advancing i consumes the argument, so it does not also end up among the other words.
      given.value = words[++i];
    }
    parsed.options.push_back(std::move(given));
  }
  return parsed;
}

std::string UsageText() {
  std::string text =
      "Usage: vexaback [OPTION]... [/SAGERUN | /A | /SAGESET]\n"
      "  or:  vexaback --verify | --generations [DIR]...\n"
      "  or:  vexaback --restore [--overwrite] BACKUP_DIR TARGET_DIR [PATTERN]...\n"
      "Backs up drives into per-directory ZIP archives, as the stored jobs say.\n"
      "\n"
      "Options:\n";
  for (const auto& option : kProgramOptions) {
    std::string head = "  " + std::string(option.name);
    if (!option.argument.empty()) head += " " + std::string(option.argument);
    // Leaves at least two blanks after the name and pads short ones to the help column: "
    // --on-mount DIR" has 16 characters, so max(18, 20) gives 20.
    head.resize(std::max<std::size_t>(head.size() + 2, kHelpColumn), ' ');
    text += head + Wrapped(option.help) + "\n";
  }
  text +=
      "\n"
      "Start switches (letters in any case):\n"
      "  /SAGERUN, /A      start all jobs after a countdown (unattended run)\n"
      "  /SAGESET          edit the settings of scheduled runs (the console shows\n"
      "                    where they are kept)\n"
      "\n"
      "Exit status: 0 completed, 1 errors found, 2 no run, run aborted or usage error.\n"
      "\n"
      "Full documentation: man vexaback, and the user guide\n"
      "(/usr/share/doc/vexaback/user-guide.md when installed).\n";
  return text;
}

std::string VersionText(std::string_view version) {
  return "vexaback (VexaBack) " + std::string(version) +
         "\n"
         "Drive-to-drive backup into one standard ZIP archive per directory.\n"
         "Written by the VexaBack developers.\n";
}

std::string BashCompletionScript() {
  std::string options, withArgument;
  for (const auto& option : kProgramOptions) {
    options += (options.empty() ? "" : " ") + std::string(option.name);
    if (!option.argument.empty()) withArgument += (withArgument.empty() ? "" : "|") + std::string(option.name);
  }
  std::string switches;
  for (const auto& name : kStartSwitches) switches += (switches.empty() ? "" : " ") + std::string(name);
  std::string script =
      "# bash completion for vexaback -*- shell-script -*-\n"
      "# Made from the program's option table at build time.\n"
      "\n"
      "_vexaback()\n"
      "{\n"
      "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
      "    COMPREPLY=()\n";
  // After an option that takes a word, the script returns with COMPREPLY empty, and "-o default"
  // then offers file names. Without such options the case block would have an empty pattern, so it
  // is left out.
  if (!withArgument.empty()) {
    script += "    case ${COMP_WORDS[COMP_CWORD-1]} in\n        " + withArgument +
              ") return ;;  # a file name: bash's own completion\n    esac\n";
  }
  script +=
      "    case $cur in\n"
      "        -*) mapfile -t COMPREPLY < <(compgen -W '" + options + "' -- \"$cur\") ;;\n"
      "        /*) mapfile -t COMPREPLY < <(compgen -W '" + switches + "' -- \"$cur\") ;;\n"
      "    esac\n"
      "}\n"
      "# Where no option or switch fits, bash completes file names.\n"
      "complete -o default -F _vexaback vexaback\n";
  return script;
}

}  // namespace vexa::app
