// Helpers shared by the tests: scratch folders, fixture copies, whole-file
// reads and writes, and running the built programs.
#pragma once

#include <string>

// A new empty folder under the system's temporary folder, removed at exit.
std::string make_scratch_dir();
// Path of a file below ../shared/fixtures.
std::string fixture_path(const std::string& relative);
// Copies a file or a folder tree; the copies are writable.
void copy_tree(const std::string& from, const std::string& to);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// Path of a program built alongside the tests (zvarea, zarvik).
std::string built_program(const std::string& name);
// Runs a shell command, returns its exit code (or -1); standard output goes
// to *output when it is not null.
int run_command(const std::string& command, std::string* output);
