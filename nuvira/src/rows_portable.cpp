// The plain C++ rows (kernels_portable.h, resize_portable.h) for every CPU.
#include "kernels_portable.h"
#include "resize_portable.h"
#include "row_loop.h"

namespace nuvira {

constinit const RowFamily portable_rows =
    with_resize_rows(row_family<PortableKernels>(), portable_resize_rows);

}  // namespace nuvira
