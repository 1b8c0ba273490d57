/*
 * Installs and removes what starts a backup outside the timers: a login check, and a run when a
 * destination drive is mounted. SwitchDesktopUnits picks TurnOn or TurnOff. TurnOn asks systemd
 * first and writes either the service template with enabled instances or the watcher's autostart
 * entry, removing the other entry where systemd answers. TurnOff finds enabled instances by their
 * links on disk, so it needs no list of mount points. Helpers append one line per failure to a
 * shared string, and an empty string at the end means success.
 */
#include "scheduler/desktopunits.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/childprocess.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "scheduler/unittext.h"

namespace vexa::scheduler {
namespace {

using platform::kErrorSuccess;

// First line of the template and of both autostart entries; '#' starts a comment in either format.
constexpr std::string_view kHeader = "# Made by the VexaBack scheduling agent; `vexaback --disable-agent` removes it.\n";
// Must stay equal to kMountTemplate up to and including the '@': MountUnitInstance builds names
// with it, and EnabledInstances recognises the links to remove by it.
constexpr std::string_view kInstancePrefix = "vexaback-on-mount@";

// '-' is left out because it stands for '/' in a unit name, so a real one has to be escaped. A dot
// is refused only as the first character.
bool IsUnitNameCharacter(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
         (c == '.' && !first);
}

// The configuration folder a run must see to find the settings of an interactive one.
std::string ConfigHomeSetting() {
  // A relative value counts as unset, as the XDG rules ask, and the template then gets no
  // Environment line.
  const std::string value = platform::GetEnvironmentVariable("XDG_CONFIG_HOME");
  return value.starts_with('/') ? value : "";
}

// Runs `systemctl --user` with the arguments. On failure it appends one line with the whole
// command and the reason: the system's error if the process could not run, else what systemctl
// wrote to standard error.
bool Systemctl(const std::vector<std::string>& arguments, std::string& failures) {
  std::vector<std::string> argv = {"systemctl", "--user"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::ProcessResult result;
  const auto error = platform::RunProcess(argv, "", result);
  if (!error.Failed() && result.exitCode == 0) return true;
  std::string command;
  for (const auto& word : argv) command += (command.empty() ? "" : " ") + word;
  failures += command + ": " +
              (error.Failed() ? platform::DescribeError(error) : std::string(platform::Trim(result.errors))) + "\n";
  return false;
}

// Asks the user's manager for a property, so a systemctl that is installed but reaches no user
// instance counts as no systemd.
bool SystemdAnswers() {
  platform::ProcessResult result;
  return !platform::RunProcess({"systemctl", "--user", "show", "--property=Version"}, "", result).Failed() &&
         result.exitCode == 0;
}

// Reports a failure in `failures` rather than returning it, so a caller that must stop has to look
// at that string.
void Write(const std::string& file, const std::string& text, std::string& failures) {
  if (const auto error = platform::WriteFileAtomically(file, text); error.Failed())
    failures += file + ": " + platform::DescribeError(error) + "\n";
}

// Expects a path with a slash in it: "/a/b" gives "/a".
std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

// An autostart entry's Exec value running `words`, each quoted; empty when one holds a
// control character, which an entry cannot say.
std::string ExecLine(const std::vector<std::string>& words) {
  // Two layers of escaping are undone when the entry is read: first that of the entry's string
  // values, then that of the quoted Exec argument. Each layer halves the backslashes, so a literal
  // one needs four.
  std::string line;
  for (const std::string& word : words) {
    std::string quoted = "\"";
    for (char c : word) {
      // The cast keeps the bytes of UTF-8 letters, negative where char is signed, from passing for
      // control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "";
      if (c == '"' || c == '`' || c == '$') quoted += "\\\\";  // the Exec quoting's backslash, itself escaped
      // Three here and the character itself below make the four. A '%' is doubled instead, as a
      // single one would start a field code such as %f.
      if (c == '\\') quoted += "\\\\\\";
      quoted += c == '%' ? std::string("%%") : std::string(1, c);
    }
    line += (line.empty() ? "" : " ") + quoted + "\"";
  }
  return line;
}

// The enabled instances: systemd's links in the mount units' ".wants" folders. Their
// names hold backslashes (systemd's escapes), which a Windows-style pattern cannot say.
std::vector<std::string> EnabledInstances(const std::string& unitDirectory, std::vector<std::string>& links) {
  namespace fs = std::filesystem;
  std::vector<std::string> instances;
  // A folder that cannot be opened, such as one that does not exist, gives an empty range, so the
  // result is simply empty.
  std::error_code error;
  for (const auto& folder : fs::directory_iterator(unitDirectory, error)) {
    const std::string folderName = folder.path().filename().string();
    if (!folderName.ends_with(".mount.wants")) continue;
    std::error_code inner;
    for (const auto& link : fs::directory_iterator(folder.path(), inner)) {
      const std::string name = link.path().filename().string();
      if (!name.starts_with(kInstancePrefix)) continue;
      links.push_back(link.path().string());
      // `links` gets each link found, while an instance linked from several folders is named once,
      // so it is disabled once.
      if (std::find(instances.begin(), instances.end(), name) == instances.end()) instances.push_back(name);
    }
  }
  return instances;
}

// A file that is already gone is no failure, so turning off twice reports nothing. An empty path
// means there is no such entry.
void RemoveEntry(const std::string& file, std::string& failures) {
  if (file.empty()) return;
  const auto error = platform::DeleteFile(file);
  if (error.Failed() && error != platform::kErrorFileNotFound && error != platform::kErrorPathNotFound)
    failures += file + ": " + platform::DescribeError(error) + "\n";
  (void)platform::RemoveDirectory(Folder(file));  // only when nothing else is there
}

// Without systemd, the watcher started at login runs the backups; it ends by itself when
// its entry goes.
void WriteMountWatcherEntry(const DesktopUnits& units, std::string& failures) {
  platform::FileStatus status;
  // Checked before writing, since an entry for a missing helper would fail at login, where this
  // message could not be given.
  if (units.watcherFile.empty() || units.watcherPath.empty() ||
      platform::QueryFileStatus(units.watcherPath, status).Failed()) {
    failures += "no systemd user instance answers and the drive watcher is not installed" +
                (units.watcherPath.empty() ? "" : " (" + platform::EscapeControlCharacters(units.watcherPath) + ")") +
                ": the backup does not start when its drive is plugged in\n";
    return;
  }
  const std::string entry = MountWatcherEntry(units);
  if (entry.empty()) {
    failures += "the drive watcher cannot be started for a path with a control character: the backup does not "
                "start when its drive is plugged in\n";
    return;
  }
  (void)platform::CreateDirectories(Folder(units.watcherFile), 0700);  // a failure shows when it is written
  Write(units.watcherFile, entry, failures);
}

// Works from what is on disk, not from `units.mountPoints`, which may have changed since the units
// were made.
std::string TurnOff(const DesktopUnits& units) {
  std::string failures;
  RemoveEntry(units.watcherFile, failures);
  RemoveEntry(units.autostartFile, failures);
  if (units.unitDirectory.empty()) return failures;
  std::vector<std::string> links;
  const std::vector<std::string> instances = EnabledInstances(units.unitDirectory, links);
  const std::string templateFile = units.unitDirectory + "/" + std::string(kMountTemplate);
  platform::FileStatus status;
  const bool present = !platform::QueryFileStatus(templateFile, status).Failed();
  // With neither template nor links there is nothing to undo, and systemctl is not called at all.
  if (!present && instances.empty()) return failures;
  const bool systemd = SystemdAnswers();
  for (const auto& instance : instances) {
    // Comes before the template is deleted, while systemd can still read the unit's [Install]
    // section.
    if (systemd) (void)Systemctl({"disable", instance}, failures);
  }
  // Takes away the links `disable` did not, which is all of them when systemd does not answer.
  for (const auto& link : links) {
    std::error_code error;  // the names hold backslashes: removed as POSIX paths
    // remove() returns false without an error when the link is already gone, the normal case after
    // `disable`. It removes the link itself, not its target.
    if (!std::filesystem::remove(link, error) && error)
      failures += link + ": " + error.message() + "\n";
    std::filesystem::remove(Folder(link), error);  // only when nothing else is there
  }
  (void)platform::DeleteFile(templateFile);
  // Makes the running manager forget the deleted template.
  if (systemd) (void)Systemctl({"daemon-reload"}, failures);
  (void)platform::RemoveDirectory(units.unitDirectory);
  (void)platform::RemoveDirectory(Folder(units.unitDirectory));
  return failures;
}

std::string TurnOn(const DesktopUnits& units) {
  std::string failures;
  // The login check does not depend on mount points or systemd, so it is handled before either is
  // looked at.
  if (!units.autostartFile.empty()) {
    const std::string entry = AutostartEntry(units.programPath);
    if (entry.empty()) {
      failures += "the login check cannot start " + platform::EscapeControlCharacters(units.programPath) + "\n";
    } else {
      (void)platform::CreateDirectories(Folder(units.autostartFile), 0700);  // a failure shows when it is written
      Write(units.autostartFile, entry, failures);
    }
  }
  if (units.unitDirectory.empty() || units.mountPoints.empty()) {
    // Without mount points nothing is left to watch, and a watcher entry from an earlier run has
    // to go.
    RemoveEntry(units.watcherFile, failures);
    return failures;
  }
  if (!SystemdAnswers()) {
    WriteMountWatcherEntry(units, failures);
    return failures;
  }
  // systemd takes over here; a watcher left from a time without it would start the same backup a
  // second time.
  RemoveEntry(units.watcherFile, failures);
  (void)platform::CreateDirectories(units.unitDirectory, 0700);
  Write(units.unitDirectory + "/" + std::string(kMountTemplate), MountServiceTemplate(units.programPath), failures);
  // The manager must have read the new template before instances of it are enabled, so a failure
  // ends the work here.
  if (!failures.empty() || !Systemctl({"daemon-reload"}, failures)) return failures;
  // One refused mount point does not keep the others from being enabled; each failure adds its own
  // line.
  for (const auto& mountPoint : units.mountPoints) (void)Systemctl({"enable", MountUnitInstance(mountPoint)}, failures);
  return failures;
}

}  // namespace

// Follows systemd's path escaping, since the result must equal the name of the mount's own unit:
// "/media/alice/MY-DISK" becomes "media-alice-MY\x2dDISK".
std::string EscapedUnitPath(std::string_view path) {
  std::string trimmed;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Drops leading slashes and repeated ones, so "//media///usb/" is treated as "media/usb".
    if (path[i] == '/' && (trimmed.empty() || trimmed.back() == '/')) continue;
    trimmed += path[i];
  }
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  // The root folder, or an empty path, has nothing left to name; systemd calls it "-".
  if (trimmed.empty()) return "-";
  std::string out;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c == '/') {
      out += '-';
    } else if (IsUnitNameCharacter(c, i == 0)) {
      out += c;
    } else {
      char escape[8];
      // Works byte by byte, so "é" in UTF-8 becomes "\xc3\xa9". Without the cast a negative char
      // would print as eight hex digits.
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
      out += escape;
    }
  }
  return out;
}

// "/media/usb" gives "vexaback-on-mount@media-usb.service"; systemd fills the template's %i with
// the part after the '@'.
std::string MountUnitInstance(std::string_view mountPoint) {
  return std::string(kInstancePrefix) + EscapedUnitPath(mountPoint) + ".service";
}

// %i is the escaped name, right for "%i.mount", and %f the path made from it again: "media-usb"
// gives "/media/usb". Requisite makes the run fail at once when the drive is not mounted, instead
// of mounting it, and needs After to judge this in the right order.
std::string MountServiceTemplate(std::string_view programPath) {
  std::string text = std::string(kHeader) +
                     "[Unit]\nDescription=VexaBack backup onto %f when its drive is mounted\n"
                     "Requisite=%i.mount\nAfter=%i.mount\n\n"
                     "[Service]\nType=oneshot\nUnsetEnvironment=DISPLAY WAYLAND_DISPLAY\n";
  // The user's manager need not have the variable that the interactive program saw, so it is
  // written into the unit.
  if (const std::string configHome = ConfigHomeSetting(); !configHome.empty())
    text += "Environment=" + SystemdQuoted("XDG_CONFIG_HOME=" + configHome) + "\n";
  // The start command waits until this one ends, which gives the delay.
  text += "ExecStartPre=/bin/sleep " + std::to_string(kMountDelaySeconds) + "\n";
  text += "ExecStart=" + SystemdQuoted(programPath) + " \"--on-mount\" \"%f\"\n";
  // WantedBy puts the links of `enable` into "<mount>.mount.wants", the folders EnabledInstances
  // searches.
  return text + "\n[Install]\nWantedBy=%i.mount\n";
}

std::string AutostartEntry(std::string_view programPath) {
  const std::string program = ExecLine({std::string(programPath)});
  // Only the path needs quoting; the option is added below as plain text.
  if (program.empty()) return "";
  return std::string(kHeader) +
         "[Desktop Entry]\nType=Application\nName=VexaBack overdue check\n"
         "Comment=Warns when a backup job has not completed for too long\n"
         "Exec=" + program + " --check-overdue\nNoDisplay=true\nX-GNOME-Autostart-Delay=60\n";
}

std::string MountWatcherEntry(const DesktopUnits& units) {
  // The order is the watcher's argument order. The mount points come last because their number
  // varies, and the entry's own path is passed so that the watcher can notice its removal.
  std::vector<std::string> words = {units.watcherPath, "--watch-mounts", units.watcherFile,
                                    std::to_string(kMountDelaySeconds), units.programPath};
  words.insert(words.end(), units.mountPoints.begin(), units.mountPoints.end());
  const std::string exec = ExecLine(words);
  if (exec.empty()) return "";
  return std::string(kHeader) +
         "[Desktop Entry]\nType=Application\nName=VexaBack drive watcher\n"
         "Comment=Starts the backup when its destination drive is plugged in\n"
         "Exec=" + exec + "\nNoDisplay=true\n";
}

std::string SwitchDesktopUnits(const DesktopUnits& units, bool on) { return on ? TurnOn(units) : TurnOff(units); }

}  // namespace vexa::scheduler
