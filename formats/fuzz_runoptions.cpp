// libFuzzer target: the run options record. Whatever decodes encodes back to
// the same bytes.
#include "runoptions.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 4096)
        return 0;
    quillon::RunOptions options;
    if (quillon::decodeRunOptions(data, size, options).ok()) {
        const std::vector<std::uint8_t> again = quillon::encodeRunOptions(options);
        if (again != std::vector<std::uint8_t>(data, data + size))
            std::abort();
    }
    return 0;
}
