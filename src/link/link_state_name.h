// The names on disk of an area's link state file and of the link index file
// beside it. An existing link state file is found in whatever case it has.
// A new one takes the case of the base's own files, so that it sits well
// beside them: linux.ger.sqd gets linux.ger.zvk and ECHO.SQD gets ECHO.ZVK
// (a JAM base: after its .jhr); a *.MSG folder of 1.msg files gets zarvik,
// one of 1.MSG files ZARVIK.
#pragma once

#include <sys/types.h>

#include <string>

#include "msgbase/msgbase.h"

// path + ".ZVK" for a base named by its path without extension, path +
// "\ZARVIK." for a *.MSG folder, as the area list holds the path.
std::string link_state_file_name(const std::string& path, AreaKind kind);
// The name a new link state file gets beside a base's .sqd or .jhr file, as
// found on disk: its extension ZVK in the case of the base file's.
std::string state_file_beside(const std::string& base_file);
// The link state file as found on disk, or as it is to be created. paths is
// the run's cache of folders (may be null). *missing, when given: a base's
// link state file was found in no case, and the name is the one a new file
// gets.
std::string link_state_path(const std::string& area_path, AreaKind kind,
                            DosPathCache* paths = nullptr, bool* missing = nullptr);
// The link index file that goes with the link state file at this path (as
// found on disk or as it will be created): its extension ZVK, or none,
// becomes ZVI, in the case of the name.
std::string link_index_file_name(const std::string& state_path);

// The owner and group of the base's files (a Squish base's .sqd, a JAM
// base's .jhr, a *.MSG folder). false when there is no such file.
bool base_owner(const std::string& area_path, AreaKind kind, uid_t* owner, gid_t* group,
                DosPathCache* paths = nullptr);
