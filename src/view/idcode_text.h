#pragma once

#include <QString>

#include <cstdint>

namespace kx::view {

// How the window names an IDCODE. The maker's name comes from the analyzer
// once its IDCODE decoder is there; this is the one place it plugs in.
QString idcodeText(std::uint32_t idcode);

} // namespace kx::view
