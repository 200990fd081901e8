// A named section of an ELF file: how the host launcher carries what a
// Windows output carries as a resource (its run options, ".quillonrun").
// Plain C++.
#pragma once

#include "bytereader.h"
#include "input.h"

#include <cstdint>
#include <string>

namespace quillon {

// The bytes of section `name` of the little-endian ELF file `input`:
// `found` is false when the file is no such ELF file or has no such section.
// Tables that do not fit in the file are Malformed, tables above 16 MiB
// LimitExceeded.
Error findElfSection(Input &input, const std::string &name, bool &found, std::uint64_t &offset,
                     std::uint64_t &size);

} // namespace quillon
