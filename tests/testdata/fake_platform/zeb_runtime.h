/* The fake platform library's header, under a file name of its own, as a
 * device's platform may name its header; its declarations are those of the
 * stand-in, which declares the five calls as the platform does. */
#ifndef ZEB_RUNTIME_H
#define ZEB_RUNTIME_H

#include "../../../platform/zeb.h"

#endif
