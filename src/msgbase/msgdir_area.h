// *.MSG backend: FTS-0001 message directories.
#pragma once

#include <string>

#include "msgbase/msgbase.h"

// Opens the directory (matched case-insensitively). type is kAreaMsgNetmail or
// kAreaMsgEcho. null when the directory does not exist.
AreaHandle* msgdir_open_area(const std::string& directory, int type);
