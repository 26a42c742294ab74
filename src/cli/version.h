// The program's name and version, as the title, the log file and the help
// show them.
#pragma once

inline constexpr char kProgramVersion[] = "V1.24";
