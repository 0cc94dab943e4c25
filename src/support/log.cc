#include "support/log.h"

// Constructed when the module is loaded, destroyed when it is unloaded.
CMivLog g_Log;
