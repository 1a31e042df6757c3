/* Version of the boardlink library. The build, the DLL's version resource and boardlink.h all
 * read it from here; change it only here. This file must stay readable by the resource compiler. */
#ifndef BOARDLINK_VERSION_H
#define BOARDLINK_VERSION_H

#define BOARDLINK_VERSION_MAJOR 1
#define BOARDLINK_VERSION_MINOR 1
#define BOARDLINK_VERSION_PATCH 0

#define BOARDLINK_VERSION_STR_(x) #x
#define BOARDLINK_VERSION_STR(a, b, c) BOARDLINK_VERSION_STR_(a) "." BOARDLINK_VERSION_STR_(b) "." BOARDLINK_VERSION_STR_(c)
#define BOARDLINK_VERSION_STRING \
    BOARDLINK_VERSION_STR(BOARDLINK_VERSION_MAJOR, BOARDLINK_VERSION_MINOR, BOARDLINK_VERSION_PATCH)

#endif
