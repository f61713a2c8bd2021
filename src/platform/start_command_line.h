// The command line that has the Windows command interpreter hand a target to its
// default handler: "program" /C start "" "target".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ta {

// False for a target that start_command_line refuses.
[[nodiscard]] bool can_be_quoted_for_start(std::string_view target);

// The command line for `program` (the interpreter's full path) and `target` (UTF-8).
// The target is always quoted, so that it reaches `start` as one argument. A target
// holding a double quote, a CR, an LF or a NUL could end the quoting or the command
// and is refused: nothing is returned.
[[nodiscard]] std::optional<std::u16string> start_command_line(std::u16string_view program, std::string_view target);

}  // namespace ta
