// The name on disk of an area's link state file. An existing file is found
// in whatever case it has. A new one takes the case of the base's own files,
// so that it sits well beside them: linux.ger.sqd gets linux.ger.zvk and
// ECHO.SQD gets ECHO.ZVK (a JAM base: after its .jhr); a *.MSG folder of
// 1.msg files gets zarvik, one of 1.MSG files ZARVIK. is_squish as for
// link_state_file_name: a base named without extension, else a folder.
#pragma once

#include <string>

std::string link_state_path(const std::string& area_path, int is_squish);
