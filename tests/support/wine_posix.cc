/*
 * Answers false as a constant, without probing anything at run time.
 */
#include "support/wine.h"

bool RunningUnderWine() { return false; }
