#include "cli/Zarvik.h"

int main(int argc, char** argv) { return zarvik_main(argc, argv); }
