// What the program says when asked instead of run: the usage with the
// deployment settings and the places of its files ("--help"), and the
// version with the build's identity ("--version").
#pragma once

#include <string>

#include "app/command_line.h"

// The usage: options, deployment settings (built-in value and the
// environment's), where the log, the history and the crash data go.
std::string HelpText();

// The version, then the build: its type, the commit ("vexcmt" section), the
// changelist, branch and repository of the "buildinf" section, the build's
// time and host, and whether the program trusts the test keys.
std::string VersionText();

// Writes the text `request` asks for to standard output and nothing else:
// no log, no file, no crash handler, no network. False when there is no
// standard output to write to (a Windows program started without one).
bool AnswerInformationRequest(InformationRequest request);
