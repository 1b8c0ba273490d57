// The program's own command-line options: words beginning with "--", taken off the
// command line before the start mode is classified. Every such option is a row of
// kProgramOptions; a "--" word that is no row is a usage error (exit code 2).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::app {

struct ProgramOption {
  std::string_view name;      // "--console"
  std::string_view argument;  // the name of the word it takes after it ("ARCHIVE"), "" for none
  std::string_view help;      // one line of the usage text
};

// clang-format off
inline constexpr ProgramOption kProgramOptions[] = {
    {"--console", "", "use the console front end even when a display is available"},
    {"--yes",     "", "in a run nobody can answer, let a full backup write a new tree, the previous one kept until it is complete (otherwise the previous tree is updated)"},
    {"--take-over", "", "let this machine take over a backup tree that another machine wrote, or whose lock record another machine left behind (stale)"},
    {"--help",    "", "show this text and exit"},
    {"--version", "", "show the version and exit"},
    {"--verify",  "", "check the backup directories named after the options (default: every job's), then exit"},
    {"--generations", "", "list the backup directories named after the options (default: every job's) with their earlier generations, then exit"},
    {"--list",    "", "print the backed-up files below DIR, optionally only those matching PATTERN (with --generations: of every generation), then exit"},
    {"--browse",  "", "open the window that shows what the backup in DIR (default: the jobs' backups) holds"},
    {"--restore", "", "restore BACKUP_DIR into TARGET_DIR, optionally only the files matching PATTERNs, then exit"},
    {"--overwrite", "", "with --restore: also replace files in TARGET_DIR that are newer than the backup"},
    {"--enable-agent",  "", "let the scheduling agent run VexaBack unattended at 08:00 and 12:00 every day, and exit"},
    {"--disable-agent", "", "remove everything the scheduling agent scheduled, turn it off, and exit"},
    {"--catch-up", "", "run, once, each crontab task of the scheduling agent whose time passed while the machine was off, and exit (cron runs this)"},
    {"--on-mount", "DIR", "run unattended the jobs whose destination lies on the medium mounted at DIR (the agent's mount units run this), at most once a day with MountRunOncePerDay"},
    {"--check-overdue", "", "warn (also as a desktop notification) about jobs that have not completed for more than OverdueDays days, and exit"},
};
// clang-format on

/// The command line split into our own options and the rest.
struct ProgramArguments {
  struct Given {
    std::string_view name;  // as in kProgramOptions
    std::string value;      // the word after it, for an option that takes one
  };
  std::vector<Given> options;
  std::string commandLine;  // the other words joined by blanks, for ClassifyCommandLine
  std::vector<std::string> words;  // the other words as given (the directories of --verify and --restore)
  std::string error;        // a usage error ("unknown option --x"); empty when none

  [[nodiscard]] bool Has(std::string_view name) const;
  [[nodiscard]] std::optional<std::string> Value(std::string_view name) const;
};

/// Splits the words after the program name.
[[nodiscard]] ProgramArguments ParseProgramArguments(const std::vector<std::string>& words);

/// The start mode's switches of the seed's command line, shown and completed beside our options.
inline constexpr std::string_view kStartSwitches[] = {"/SAGERUN", "/A", "/SAGESET"};

/// The usage text (`--help`), with one line per option of kProgramOptions.
[[nodiscard]] std::string UsageText();

/// The text of `--version`: "vexaback (VexaBack) <version>" and what the program is.
[[nodiscard]] std::string VersionText(std::string_view version);

/// A bash completion script for the program: our options, the start switches, and
/// file names for everything else.
[[nodiscard]] std::string BashCompletionScript();

}  // namespace vexa::app
