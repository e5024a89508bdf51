#pragma once
// Points the program's web-service traffic at a stand-in on loopback: its origin, and the
// certificate a test run trusts for it. Both variables go when the object does.
#include <string>

#include "platform/env.h"
#include "platform/service_origin.h"

namespace platform {

class StandInServiceVariables {
 public:
  StandInServiceVariables(const std::string& origin, const std::string& certificate_file) {
    set_env(kServiceOriginVariable, origin);
    set_env(kServiceTestCertVariable, certificate_file);
  }
  ~StandInServiceVariables() {
    unset_env(kServiceOriginVariable);
    unset_env(kServiceTestCertVariable);
  }
  StandInServiceVariables(const StandInServiceVariables&) = delete;
  StandInServiceVariables& operator=(const StandInServiceVariables&) = delete;
};

}  // namespace platform
