// Which machine and which process this is, as a record that other machines read tells it.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::platform {

/// A machine as the records it leaves on shared storage name it.
struct MachineIdentity {
  std::string hostName;   // gethostname
  std::string machineId;  // /etc/machine-id: stays the same across boots and renames
};

/// This machine: its host name and machine id ("" where the system keeps none).
[[nodiscard]] MachineIdentity ThisMachine();

/// This boot of the system (/proc/sys/kernel/random/boot_id), "" when unknown.
[[nodiscard]] std::string BootId();

/// The process id of the caller.
[[nodiscard]] long CurrentProcessId();

/// When the process `pid` started, in clock ticks since boot (/proc/<pid>/stat); 0 when
/// no such process runs. With the boot id it tells a process from a later one that got
/// its number again.
[[nodiscard]] std::uint64_t ProcessStartTicks(long pid);

}  // namespace vexa::platform
