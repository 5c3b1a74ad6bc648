#include "platform/Platform.h"

namespace Platform {

// The order matters: the standard descriptors are taken before anything else
// can open a file and land on their numbers.
void prepareProcess()
{
    holdClosedStandardStreams();
    ignoreBrokenPipe();
    raiseOpenFileLimit();
}

} // namespace Platform
