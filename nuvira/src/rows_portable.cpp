// The plain C++ rows (kernels_portable.h) for every CPU.
#include "kernels_portable.h"
#include "row_loop.h"

namespace nuvira {

constinit const RowFamily portable_rows = row_family<PortableKernels>();

}  // namespace nuvira
