// A program of the build folder: it falls back to the checkout and the build folder it was
// built from.
#include "extract/development_tree.h"

namespace varnel::extract {

DevelopmentTree development_tree() { return {VARNEL_SOURCE_DIR, VARNEL_BUILD_DIR}; }

}  // namespace varnel::extract
