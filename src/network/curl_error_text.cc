/*
 * Converts libcurl's narrow error text for a result code to wide characters.
 */
#include "network/curl_error_text.h"

#include "log/text.h"

std::wstring CurlErrorText(CURLcode code) { return ToWide(curl_easy_strerror(code)); }
