/*
 * Builds and reads the task record as a plain byte array, splitting numbers into bytes and joining
 * them again by shifts, lowest byte first, so the layout does not depend on the machine's byte
 * order or alignment. Make fills a zeroed record at fixed offsets, while FromBytes copies an
 * existing one whole for the readers to pick apart. Offsets are not checked, so callers must keep
 * a whole field inside the record.
 */
#include "scheduler/systemagenttask.h"

#include <algorithm>
#include <cstring>

namespace vexa::scheduler {

bool SystemAgentTask::Make(std::string_view commandLine, std::string_view friendlyName, SystemAgentTask& task) {
  // The command line has 812 - 289 = 523 bytes, so at most 522 characters and a zero; the name has
  // 556, so at most 555. An embedded zero would cut the text short when read back. On false,
  // `task` is left untouched.
  if (commandLine.size() >= kFriendlyNameOffset - kCommandLineOffset ||
      friendlyName.size() >= kTaskRecordSize - kFriendlyNameOffset || commandLine.find('\0') != std::string_view::npos ||
      friendlyName.find('\0') != std::string_view::npos)
    return false;
  // The zeroed record supplies the terminating zeros, which the two memcpy calls below do not
  // write.
  task = SystemAgentTask{};
  task.SetNumber(0, kTaskRecordSize);
  task.SetNumber(kCreatorTagOffset, kCreatorTag);
  // Only the hour is set: the date fields stay kAnyTime, which makes the time match every day.
  SystemTime first;
  first.hour = 8;
  task.SetTime(kFirstTimeOffset, first);
  SystemTime second;
  second.hour = 12;
  task.SetTime(kSecondTimeOffset, second);
  task.SetNumber(kStartupInfoOffset, kStartupInfoSize);
  task.SetNumber(276, 2);
  task.bytes_[282] = 1;
  std::memcpy(task.bytes_.data() + kCommandLineOffset, commandLine.data(), commandLine.size());
  std::memcpy(task.bytes_.data() + kFriendlyNameOffset, friendlyName.data(), friendlyName.size());
  return true;
}

SystemAgentTask SystemAgentTask::FromBytes(const std::uint8_t* record) {
  SystemAgentTask task;
  std::memcpy(task.bytes_.data(), record, kTaskRecordSize);
  return task;
}

std::uint32_t SystemAgentTask::Number(std::size_t offset) const {
  // Each byte is widened to unsigned before shifting; as a promoted int, 0x80 or more shifted by
  // 24 would reach the sign bit.
  return static_cast<std::uint32_t>(bytes_[offset]) | static_cast<std::uint32_t>(bytes_[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes_[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes_[offset + 3]) << 24;
}

void SystemAgentTask::SetNumber(std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void SystemAgentTask::SetNumber16(std::size_t offset, std::uint16_t value) {
  bytes_[offset] = static_cast<std::uint8_t>(value);
  bytes_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::string SystemAgentTask::Text(std::size_t begin, std::size_t end) const {
  const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(begin);
  // Without a zero in the field, the text ends at the field's end and never runs into the next
  // one.
  const auto last = std::find(first, bytes_.begin() + static_cast<std::ptrdiff_t>(end), 0);
  return std::string(first, last);
}

SystemTime SystemAgentTask::TimeAt(std::size_t offset) const {
  std::uint16_t fields[8];
  for (int i = 0; i < 8; ++i) fields[i] = static_cast<std::uint16_t>(bytes_[offset + 2 * i] | bytes_[offset + 2 * i + 1] << 8);
  return {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]};
}

void SystemAgentTask::SetTime(std::size_t offset, const SystemTime& time) {
  const std::uint16_t fields[8] = {time.year, time.month,  time.dayOfWeek, time.day,
                                   time.hour, time.minute, time.second,    time.milliseconds};
  // Eight 16-bit fields take 16 bytes, so the first time fills 44 to 59 and the second starts
  // right after it at 60.
  for (int i = 0; i < 8; ++i) SetNumber16(offset + 2 * i, fields[i]);
}

}  // namespace vexa::scheduler
