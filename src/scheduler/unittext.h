// Words in the text of systemd units, shared by the agent library and the program.
#pragma once

#include <string>
#include <string_view>

namespace vexa::scheduler {

/// A word for systemd's command lines and settings: quoted, C escapes, '%' and '$' doubled.
[[nodiscard]] std::string SystemdQuoted(std::string_view word);

}  // namespace vexa::scheduler
