// The names the program gives its own files in a destination tree, declared once for
// the backup that writes them and the restore and verify that read them.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace vexa::backup {

inline constexpr std::string_view kArchiveName = "$backup.zip";  // a directory's files
inline constexpr std::string_view kListName = "$backup.dir";     // a directory's list file
/// At the root of a tree whose full run has not completed.
inline constexpr std::string_view kRunMarkerName = "$backup.run";
/// At the root of a tree (treelock.h): the lock record of the run working on it, the
/// owner record it becomes, and a stale lock record on its way out.
inline constexpr std::string_view kLockRecordName = "$backup.lck";
inline constexpr std::string_view kOwnerRecordName = "$backup.own";
inline constexpr std::string_view kStaleRecordName = "$backup.lck.old";

/// A source file of one of these names is never copied over the program's own file: it
/// is logged and kept apart, and restore never takes the program's file for a copy.
inline constexpr std::array kOwnNames = {kArchiveName,    kListName,        kRunMarkerName,
                                         kLockRecordName, kOwnerRecordName, kStaleRecordName};

[[nodiscard]] constexpr bool IsOwnName(std::string_view name) {
  return std::find(kOwnNames.begin(), kOwnNames.end(), name) != kOwnNames.end();
}

/// The temporary names of the engine ("_Za12345") and of files replaced through a
/// temporary file (".vexaback-<pid>-<n>-<t>"): what an interrupted run leaves behind.
[[nodiscard]] bool IsLeftoverName(std::string_view name);

}  // namespace vexa::backup
