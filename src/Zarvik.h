// The program run: the colour and option passes over ZARVIK and the command
// line, the title, the area arguments, the pass over every selected area and
// the summary.
#pragma once

#include "AreaList.h"
#include "LinkPass.h"
#include "Settings.h"

using WordHandler = void (*)(const char* word);

// Set once the area definitions have been loaded, so that they are read at
// most once per run.
extern bool definitions_loaded;
void ensure_area_definitions_loaded();

// Calls on_word for each word of text. Words are separated by blanks, tabs,
// carriage returns and line feeds; vertical tab and form feed are skipped
// between words but belong to a word once it has started. The word handed to
// on_word is valid only during the call.
void split_words(const char* text, WordHandler on_word);

// The whole run; the result is the process exit code.
int zarvik_main(int argc, char** argv);
