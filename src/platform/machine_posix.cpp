// POSIX only: host name, machine and boot ids, processes as /proc tells them.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/machine.h"
#include "platform/text.h"

namespace vexa::platform {
namespace {

// A file that cannot be opened leaves `line` empty, so callers see "" instead of an error.
std::string FirstLineOf(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return std::string(Trim(line));
}

}  // namespace

MachineIdentity ThisMachine() {
  MachineIdentity machine;
  // The zeroed last byte is withheld from gethostname, which need not terminate a name it cuts
  // short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) == 0) machine.hostName = name;
  machine.machineId = FirstLineOf("/etc/machine-id");
  if (machine.machineId.empty()) machine.machineId = FirstLineOf("/var/lib/dbus/machine-id");
  return machine;
}

std::string BootId() {
  return FirstLineOf("/proc/sys/kernel/random/boot_id");
}

long CurrentProcessId() {
  return static_cast<long>(::getpid());
}

std::uint64_t ProcessStartTicks(long pid) {
  if (pid <= 0) return 0;
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or ")", so fields are
  // counted from the last ")". In "7 (a) b) S 1" the rest begins at "S", field 3. A process that
  // does not exist gives an empty text and ends at the 0 below.
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 > stat.size()) return 0;
  std::istringstream fields(stat.substr(nameEnd + 2));
  std::string field;
  for (int index = 3; fields >> field; ++index) {  // field 3 is the state
    if (index == 3 && field == "Z") return 0;        // ended, not yet reaped
    // Field 22 is the start time in clock ticks.
    if (index == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

}  // namespace vexa::platform
