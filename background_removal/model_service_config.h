#pragma once
// Where the runtime files are downloaded from: the maker's web service origin, a build setting
// that in a test build the variable "BRINDLECOVE_SERVICE_ORIGIN" of the stand-in machine's
// environment overrides, so tests and the stand-in web service can use loopback.
#include <string>
#include <string_view>

namespace background_removal {

inline constexpr std::string_view kServiceOriginVariable =
    "BRINDLECOVE_SERVICE_ORIGIN";  // see platform/service_origin.h

// The origin without a trailing "/" ("https://brindlecove.example").
std::string model_service_origin();
// The origin followed by "/updates/models/" and the file name.
std::string model_download_url(std::string_view file_name);

}  // namespace background_removal
