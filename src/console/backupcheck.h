// Checking, listing and restoring backups from the command line ("--verify",
// "--generations", "--list", "--restore").
#pragma once

#include <string>
#include <vector>

#include "app/startup.h"

namespace vexa::console {

/// Checks the backup trees `directories` (every job's when empty) and prints each damage
/// and a summary; progress on a terminal. Exit code 1 when anything is damaged, else 0
/// when a tree had something to check, 2 when none had (no job, no backup yet, empty).
[[nodiscard]] int RunVerify(const std::vector<std::string>& directories, const std::vector<app::JobTree>& jobs);

/// Lists each tree of `directories` (every job's when empty) with its earlier generations
/// beside it: last written, archives, size, complete or unfinished. Exit code 0, 1 when
/// a tree has no backup at all, 2 when there is nothing to list.
[[nodiscard]] int RunGenerations(const std::vector<std::string>& directories, const std::vector<app::JobTree>& jobs);

/// "--list DIR [PATTERN]": one line per backed-up file below DIR whose name matches
/// PATTERN: its path below DIR, size, modification time (and, with `generations`, the
/// generation: "current" or its stamp; every generation beside DIR, newest first),
/// separated by tabs, names escaped as in the log. What cannot be read goes to standard
/// error. Exit code 0, 1 when something could not be read, 2 on a usage error.
[[nodiscard]] int RunList(const std::vector<std::string>& words, bool generations);

/// "--restore BACKUP_DIR TARGET_DIR [PATTERN...]": prints what was not restored or kept
/// and a summary. Exit code 0, 1 when anything could not be restored, 2 on a usage error.
[[nodiscard]] int RunRestore(const std::vector<std::string>& words, bool overwrite);

}  // namespace vexa::console
