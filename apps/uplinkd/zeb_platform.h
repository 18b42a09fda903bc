/* The platform runtime library's declarations. On the device they come from
 * the platform's own header, which the build names; elsewhere from the
 * stand-in's zeb.h. Internal to the modules: their public headers need none
 * of it. */
#ifndef UPLINKD_ZEB_PLATFORM_H
#define UPLINKD_ZEB_PLATFORM_H

#ifndef UPLINKD_PLATFORM_HEADER
#define UPLINKD_PLATFORM_HEADER "zeb.h"
#endif
#include UPLINKD_PLATFORM_HEADER

#endif
