// The program's command line: `quorvel [FILE]`, `--help`, `--version`.
#pragma once

#include <os2def.h>

#define CMDLINE_RUN (-1) // no answer yet: start the program

// Reads the arguments. Returns CMDLINE_RUN with the song file to open (or
// NULL) in *ppszFile, or the exit status when the command line is answered
// without starting: 0 after --help or --version, 2 (with one line on
// standard error) for what the program does not understand.
int ParseCommandLine(int argc, char** argv, PCSZ* ppszFile);
