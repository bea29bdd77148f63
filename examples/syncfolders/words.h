#pragma once

#include <cstdint>
#include <string>

namespace syncfolders {

/// Why something failed, for a result code or the status of a report.
std::string inWords(uint32_t status);

} // namespace syncfolders
