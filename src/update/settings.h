// Build settings of the self-update subsystem, fixed when the executable is built.
#pragma once

#include <string>
#include <vector>

namespace tandril::update {

// The update host allowlist (one entry in a release build: the maker's update host).
const std::vector<std::string>& BuildAllowedHosts();

// The organisation name (2.5.4.10) of the certificate that signs the installers.
const std::string& ExpectedPublisher();

}  // namespace tandril::update
