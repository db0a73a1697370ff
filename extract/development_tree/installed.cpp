// An installed program: no source checkout, no build folder. Linked into it before the
// libraries, so the checkout's definition is never pulled in and no path of the machine it was
// built on is left in it.
#include "extract/development_tree.h"

namespace varnel::extract {

DevelopmentTree development_tree() { return {}; }

}  // namespace varnel::extract
