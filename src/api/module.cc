// The shared library: the core linked into one module. The exported entry points are
// defined in this folder.
#include "zamotrade/zamotrade.h"
