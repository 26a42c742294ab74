// The run in this process on a console that says it is a terminal, with
// standard output and error going to one file, as both reach one screen.
// What the terminal gets is what the run draws there: colours, "Reading...",
// the counter and its backspaces. (Built programs in the end-to-end tests
// write to pipes, where none of that appears.)
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/Zarvik.h"

struct TerminalRun {
  int code = -1;
  std::string screen;  // standard output and error, in the order written
};

inline std::string whole_file(FILE* file) {
  fflush(file);
  rewind(file);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

// The clock stands still, so the counter is drawn at the first number of a
// walk and at its end only.
inline TerminalRun run_on_terminal(const std::vector<std::string>& arguments,
                                   const std::optional<std::string>& environment = std::nullopt) {
  FILE* screen = tmpfile();
  if (!screen) abort();
  Console console;
  console.out = console.err = screen;
  console.on_terminal = console.err_on_terminal = true;
  std::vector<std::string> words = {"zarvik"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  TerminalRun run;
  run.code = zarvik_run(int(words.size()), argv.data(), environment ? environment->c_str() : nullptr,
                        console, [] { return int64_t(100); });
  run.screen = whole_file(screen);
  fclose(screen);
  return run;
}
