// libcurl's error texts in the wide form the telemetry log lines print.
#pragma once

#include <curl/curl.h>

#include <string>

std::wstring CurlErrorText(CURLcode code);
