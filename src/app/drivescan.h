// Jobs made from the machine's drives, for a job list that is empty.
#pragma once

#include <string>
#include <vector>

namespace vexa::app {

/// The bare names ("C:") of the mapped drives that are removable, fixed, remote or
/// CD-ROM, in drive-letter order.
[[nodiscard]] std::vector<std::string> EnumerateDrives();

/// The same drives labelled for the job editor's lists: the letter, ':', two blanks and
/// what the drive is ("REMOVABLE DISK", the label of a fixed drive, "NETWORK ",
/// "CD-ROM "), then in brackets what else tells it apart here: its type where the text
/// does not say it, its label and the directory the letter maps to.
[[nodiscard]] std::vector<std::string> EnumerateLabelledDrives();

/// Pairs every drive with the second one, A: and B: left out: with C:, D:, E: the jobs
/// are C:→D:, D:→C:, E:→D:, D:→E:, each without an additional path. Fewer than two
/// drives give no job.
[[nodiscard]] std::vector<std::string> ScanDrives(const std::vector<std::string>& driveNames);
[[nodiscard]] inline std::vector<std::string> ScanDrives() {
  return ScanDrives(EnumerateDrives());
}

}  // namespace vexa::app
