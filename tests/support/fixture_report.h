// What a test fixture says when it cannot start: the reason and the logs of
// the server it tried to run, so the failing test shows why.
#pragma once

#include <string>
#include <utility>
#include <vector>

// "<fixture>: <why>" followed by each log as "--- <label> (<path>)" and its
// text ("(empty)" or "(missing)" when there is none).
std::string FixtureReport(const std::string& fixture, const std::string& why,
                          const std::vector<std::pair<std::string, std::string>>& logs);

// Writes `report` to the standard error stream, which the test runner shows
// with a failing test, and returns it.
const std::string& PrintFixtureFailure(const std::string& report);
