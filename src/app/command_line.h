// Parsing the command line into CommandLineOptions.
//
// The parser never fails: unknown options, missing values and unknown
// first-party or window-mode values are logged (ERROR, CMDLINE) and leave the
// option at its previous value.
#pragma once

#include <string>
#include <vector>

#include "app/command_line_options.h"

// `text` is the command-line text without the program name; null or empty
// parses nothing. It is split with the CommandLineToArgvW rules and every
// argument, the first included, is walked.
void ParseCommandLine(const wchar_t* text, CommandLineOptions& options);

// Walks already split arguments (argv[1..] on Linux).
void ParseCommandLineArguments(const std::vector<std::wstring>& args, CommandLineOptions& options);

// What a person asks the program for instead of a run.
enum class InformationRequest {
  kNone,
  kHelp,     // "--help" or "-h"
  kVersion,  // "--version" or "-V"
};

// Looks for the requests before anything else happens (the log is not open
// yet). The arguments are walked as ParseCommandLineArguments walks them,
// so the value of a value option ("-workingdir --help") is no request; the
// words are matched exactly, case included. The first request wins.
InformationRequest FindInformationRequest(const std::vector<std::wstring>& args);
