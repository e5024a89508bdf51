#include "background_removal/model_service_config.h"

#include "platform/env.h"

#ifndef BC_SERVICE_ORIGIN
#define BC_SERVICE_ORIGIN "https://brindlecove.example"
#endif

namespace background_removal {

std::string model_service_origin() {
  std::string origin = BC_SERVICE_ORIGIN;
  if (auto v = platform::get_env(kServiceOriginVariable); v && !v->empty()) origin = *v;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

std::string model_download_url(std::string_view file_name) {
  return model_service_origin() + "/updates/models/" + std::string(file_name);
}

}  // namespace background_removal
