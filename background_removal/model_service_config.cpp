/*
 * Forms a file's download address by appending a fixed folder and the unescaped file name to the
 * service origin.
 */
#include "background_removal/model_service_config.h"

#include "platform/service_origin.h"

namespace background_removal {

std::string model_service_origin() {
  return platform::service_origin();
}

std::string model_download_url(std::string_view file_name) {
  return model_service_origin() + "/updates/models/" + std::string(file_name);
}

}  // namespace background_removal
